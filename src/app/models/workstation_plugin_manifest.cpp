/*
 * Reads the plugin catalog from JSON text and answers which package fits a platform and whether a
 * plugin suits a GUI version. Reading runs downwards from WorkstationPluginCatalog::fromJsonString
 * through manifest, platform channel and package to the entry, and an exception at any level ends
 * the whole read. Required values throw when missing, while most optional ones are dropped when
 * they have the wrong kind. Choosing a package goes from resolveForPlatform to resolveForArch and
 * does not look at versions, so a caller has to ask isCompatibleWithGuiVersion separately.
 */
#include "workstation_plugin_manifest.h"

#include "models/app_update_manifest.h"
#include "models/arch_variants.h"
#include "utils/semantic_version.h"

namespace plugin_read {

// Text of blanks only counts as missing, and so does a value that is not a string: "  " and 5 both
// give none. What is returned is trimmed and never empty.
std::optional<QString> optionalText(const Json& object, const char* key)
{
    const Json* value = json_read::find(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value->get_ref<const std::string&>()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The path is used only in the error text, so that a nested field can be reported as
// "entry.command" while the lookup uses "command".
QString requiredText(const Json& object, const char* key, const QString& path)
{
    std::optional<QString> text = optionalText(object, key);
    if (!text) {
        throw JsonFormatError(path + QStringLiteral(" 缺失"));
    }
    return *text;
}

// A value that is not a string gives none instead of failing the object it belongs to.
std::optional<IsoDateTime> optionalTime(const Json& object, const char* key)
{
    const Json* value = json_read::find(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return IsoDateTime::parse(value->get_ref<const std::string&>());
}

// Rebuilds the time from its microseconds since the epoch, so the text depends on the instant and
// not on how the time was first written.
QString utcTimeText(const IsoDateTime& time)
{
    return IsoDateTime::fromMicrosSinceEpoch(time.microsSinceEpoch(), true).toIso();
}

}  // namespace plugin_read

namespace {

QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

// For top-level fields, where the key alone is enough to name the field in the error.
QString requiredText(const Json& object, const char* key)
{
    return plugin_read::requiredText(object, key, QString::fromLatin1(key));
}

// An address with a scheme, else none.
std::optional<QUrl> address(const QString& text)
{
    // Strict mode makes malformed text invalid instead of repairing it. The scheme is tested as
    // well because a relative address such as "files/a.zip" is a valid QUrl.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// Ties a category to its JSON value and its display label. The JSON value is plain ASCII and read
// as Latin-1; the label holds Chinese text and must be read as UTF-8.
struct CategoryRow {
    WorkstationPluginCategory category;
    const char* jsonValue;
    const char* label;
};

// Both directions of the conversion use this table, so a new category needs a row here: without
// one it is written out as the first row, and its JSON value is rejected on reading.
constexpr CategoryRow categoryTable[] = {
    {WorkstationPluginCategory::coreWorkstation, "core_workstation", "工作台功能"},
    {WorkstationPluginCategory::nativeHelper, "native_helper", "工具"},
    {WorkstationPluginCategory::optionalBackend, "optional_backend", "增强功能"},
};

const CategoryRow& rowOf(WorkstationPluginCategory category)
{
    for (const CategoryRow& row : categoryTable) {
        if (row.category == category) {
            return row;
        }
    }
    // Reached only for a category without a row; a reference has to be returned, so the first row
    // stands in.
    return categoryTable[0];
}

// Turns an unreadable version into an exception, so the comparison below never works with a
// missing value.
SemanticVersion parseVersion(const QString& version)
{
    std::optional<SemanticVersion> parsed = SemanticVersion::parse(version);
    if (!parsed) {
        throw JsonFormatError(QStringLiteral("版本号格式错误: ") + version);
    }
    return *parsed;
}
}  // namespace

QString workstationPluginCategoryJsonValue(WorkstationPluginCategory category)
{
    return QString::fromLatin1(rowOf(category).jsonValue);
}

QString workstationPluginCategoryLabel(WorkstationPluginCategory category)
{
    return QString::fromUtf8(rowOf(category).label);
}

WorkstationPluginCategory workstationPluginCategoryFromJsonValue(const QString& value)
{
    // Blanks around the value are ignored but case is not: " native_helper " matches,
    // "Native_Helper" throws. The error shows the value untrimmed, as it came.
    const QString trimmed = value.trimmed();
    for (const CategoryRow& row : categoryTable) {
        if (trimmed == QLatin1String(row.jsonValue)) {
            return row.category;
        }
    }
    throw JsonFormatError(QStringLiteral("未知插件分类: ") + value);
}

// Only the command and the health address are mandatory. The environment, arguments, working
// directory and timeout are read leniently: unusable items are left out without an error.
WorkstationPluginEntry WorkstationPluginEntry::fromJson(const Json& json)
{
    WorkstationPluginEntry entry;
    entry.command = plugin_read::requiredText(json, "command", QStringLiteral("entry.command"));
    const QString health = plugin_read::requiredText(json, "healthUrl", QStringLiteral("entry.healthUrl"));
    const std::optional<QUrl> healthUrl = address(health);
    if (!healthUrl) {
        throw JsonFormatError(QStringLiteral("healthUrl 无效: ") + health);
    }
    entry.healthUrl = *healthUrl;
    if (const Json* environment = json_read::find(json, "environment"); environment && environment->is_object()) {
        for (const auto& [key, value] : environment->items()) {
            const QString name = fromStd(key);
            // Values need not be strings, since toAnyText is asked for a text form. A pair with an
            // empty name or an empty value is dropped, so an entry cannot set a variable to
            // nothing.
            const QString valueText = json_read::toAnyText(value).value_or(QString());
            if (!name.isEmpty() && !valueText.isEmpty()) {
                entry.environment.emplace_back(name, valueText);
            }
        }
    }
    if (const Json* args = json_read::find(json, "args"); args && args->is_array()) {
        for (const Json& item : *args) {
            // Non-string items are skipped, not converted: ["--port", 8080] keeps only "--port".
            // Each argument is trimmed, and blank ones disappear.
            if (item.is_string()) {
                const QString arg = fromStd(item.get<std::string>()).trimmed();
                if (!arg.isEmpty()) {
                    entry.args << arg;
                }
            }
        }
    }
    entry.workingDirectory = plugin_read::optionalText(json, "workingDirectory");
    if (const Json* timeout = json_read::find(json, "startupTimeoutSeconds")) {
        std::optional<qint64> seconds;
        // Only a JSON integer or decimal integer text: 12.0 is a real and gives none.
        if (timeout->is_number_integer()) {
            seconds = json_read::toInt(*timeout);
        } else if (timeout->is_string()) {
            seconds = json_read::parseInt(timeout->get_ref<const std::string&>());
        }
        // Zero and negative times are treated as not given, so a stored timeout is at least 1.
        if (seconds && *seconds >= 1) {
            entry.startupTimeoutSeconds = seconds;
        }
    }
    return entry;
}

// Writes the keys that fromJson reads. "args" is written even when empty; the working directory,
// environment and timeout appear only when set, so reading the result back leaves them unset as
// before.
Json WorkstationPluginEntry::toJson() const
{
    Json json = Json::object();
    json["command"] = command.toStdString();
    Json list = Json::array();
    for (const QString& arg : args) {
        list.push_back(arg.toStdString());
    }
    json["args"] = std::move(list);
    json["healthUrl"] = healthUrl.toString().toStdString();
    if (workingDirectory) {
        json["workingDirectory"] = workingDirectory->toStdString();
    }
    if (!environment.empty()) {
        Json env = Json::object();
        for (const auto& [name, value] : environment) {
            env[name.toStdString()] = value.toStdString();
        }
        json["environment"] = std::move(env);
    }
    if (startupTimeoutSeconds) {
        json["startupTimeoutSeconds"] = *startupTimeoutSeconds;
    }
    return json;
}

// A package needs an entry and at least one source, an address or a local directory; both may be
// given.
WorkstationPluginPackageInfo WorkstationPluginPackageInfo::fromJson(const Json& json)
{
    WorkstationPluginPackageInfo package;
    const std::optional<QString> url = plugin_read::optionalText(json, "url");
    package.localDirectory = plugin_read::optionalText(json, "localDirectory");
    if (std::optional<QString> sha = plugin_read::optionalText(json, "sha256")) {
        package.sha256 = sha->toLower();
    }
    // Tested before the sources, so a package lacking both an entry and a source is reported for
    // its entry.
    const Json* entry = json_read::find(json, "entry");
    if (!entry || !entry->is_object()) {
        throw JsonFormatError(QStringLiteral("插件包缺少 entry"));
    }
    if (url) {
        package.url = address(*url);
        // An address that is given but unusable fails the package even when a local directory is
        // there; only a missing or blank one is passed over.
        if (!package.url) {
            throw JsonFormatError(QStringLiteral("插件包下载地址无效: ") + *url);
        }
    }
    if (!package.url && !package.localDirectory) {
        throw JsonFormatError(QStringLiteral("插件包必须提供 url 或 localDirectory"));
    }
    package.entry = WorkstationPluginEntry::fromJson(*entry);
    return package;
}

WorkstationPluginPlatformChannel WorkstationPluginPlatformChannel::fromJson(const Json& json)
{
    WorkstationPluginPlatformChannel channel;
    // The channel object doubles as its own default package when it has an "entry" key. The key's
    // presence decides, so "entry": null is not skipped but fails in the package reader.
    if (json.contains("entry")) {
        channel.defaultPackage = WorkstationPluginPackageInfo::fromJson(json);
    }
    // Missing and null variants are the same. Otherwise it must be an object whose members are all
    // objects; a single damaged variant fails the channel, including those for other
    // architectures.
    if (const Json* variants = json_read::find(json, "variants"); variants && !variants->is_null()) {
        if (!variants->is_object()) {
            throw JsonFormatError(QStringLiteral("平台插件 variants 格式错误"));
        }
        for (const auto& [key, value] : variants->items()) {
            if (!value.is_object()) {
                throw JsonFormatError(QStringLiteral("平台变体 ") + fromStd(key) + QStringLiteral(" 格式错误"));
            }
            channel.variants.emplace_back(fromStd(key), WorkstationPluginPackageInfo::fromJson(value));
        }
    }
    // An empty variants object is fine beside a default package, but alone it leaves nothing to
    // install and throws.
    if (!channel.defaultPackage && channel.variants.empty()) {
        throw JsonFormatError(QStringLiteral("平台插件缺少 entry 或 variants"));
    }
    return channel;
}

std::optional<WorkstationPluginPackageInfo> WorkstationPluginPlatformChannel::resolveForArch(const QString& arch) const
{
    // The normalizer goes along so that different spellings of an architecture can be compared as
    // keys; the default package is passed for the case where no variant fits.
    return resolveArchVariant(variants, defaultPackage, arch, &PlatformUpdateChannel::normalizeArchKey);
}

WorkstationPluginManifest WorkstationPluginManifest::fromJson(const Json& json)
{
    WorkstationPluginManifest manifest;
    manifest.pluginId = requiredText(json, "pluginId");
    manifest.name = requiredText(json, "name");
    manifest.version = requiredText(json, "version");
    manifest.description = requiredText(json, "description");
    const QString category = requiredText(json, "category");
    const Json* platforms = json_read::find(json, "platforms");
    // Tested before the category is converted, so a manifest with both faults is reported for its
    // platforms. The plugin id is already read by then and can be named in the error.
    if (!platforms || !platforms->is_object() || platforms->empty()) {
        throw JsonFormatError(manifest.pluginId + QStringLiteral(" 缺少 platforms"));
    }
    manifest.category = workstationPluginCategoryFromJsonValue(category);
    manifest.summary = plugin_read::optionalText(json, "summary");
    manifest.minGuiVersion = plugin_read::optionalText(json, "minGuiVersion");
    manifest.maxGuiVersion = plugin_read::optionalText(json, "maxGuiVersion");
    if (const Json* notes = json_read::find(json, "releaseNotes"); notes && !notes->is_null()) {
        // Not kept, but anything other than a list is a damaged manifest (throws type_error).
        (void)notes->get_ref<const Json::array_t&>();
    }
    // A platform value that is not an object raises the JSON library's type_error at get_ref, not
    // a JsonFormatError. Platforms other than the host's are read as strictly as its own.
    for (const auto& [key, value] : platforms->items()) {
        (void)value.get_ref<const Json::object_t&>();
        manifest.platforms.emplace_back(fromStd(key), WorkstationPluginPlatformChannel::fromJson(value));
    }
    return manifest;
}

std::optional<WorkstationPluginPackageInfo> WorkstationPluginManifest::resolveForPlatform(const QString& arch) const
{
    const QString platform = hostPlatformName();
    for (const auto& [name, channel] : platforms) {
        // Names must match exactly, and the first match is final: if that channel has nothing for
        // the architecture, the answer is none.
        if (name == platform) {
            return channel.resolveForArch(arch);
        }
    }
    return std::nullopt;
}

bool WorkstationPluginManifest::isCompatibleWithGuiVersion(const QString& guiVersion) const
{
    const SemanticVersion gui = parseVersion(guiVersion);
    // Both bounds are parsed before either is compared, so a malformed maximum throws even when
    // the minimum already rules the version out.
    const std::optional<SemanticVersion> min =
        minGuiVersion ? std::optional<SemanticVersion>(parseVersion(*minGuiVersion)) : std::nullopt;
    const std::optional<SemanticVersion> max =
        maxGuiVersion ? std::optional<SemanticVersion>(parseVersion(*maxGuiVersion)) : std::nullopt;
    if (min && compareSemanticVersions(gui, *min) < 0) {
        return false;
    }
    return !(max && compareSemanticVersions(gui, *max) > 0);
}

WorkstationPluginCatalog WorkstationPluginCatalog::fromJson(const Json& json)
{
    WorkstationPluginCatalog catalog;
    catalog.generatedAt = plugin_read::optionalTime(json, "generatedAt");
    // The label is not kept, but one that is not a string raises type_error and fails the catalog.
    if (const Json* label = json_read::find(json, "sourceLabel")) {
        (void)label->get_ref<const std::string&>();
    }
    const Json* plugins = json_read::find(json, "plugins");
    if (!plugins || !plugins->is_array()) {
        throw JsonFormatError(QStringLiteral("插件 catalog 缺少 plugins"));
    }
    for (const Json& item : *plugins) {
        // Items that are not objects are skipped, but an object that fails to read as a manifest
        // fails the whole catalog, not just its own plugin.
        if (item.is_object()) {
            catalog.plugins << WorkstationPluginManifest::fromJson(item);
        }
    }
    return catalog;
}

WorkstationPluginCatalog WorkstationPluginCatalog::fromJsonString(const QString& text)
{
    // The view below points into this buffer, which therefore has to stay alive until the parse is
    // done.
    const QByteArray body = text.toUtf8();
    const std::string_view view(body.constData(), size_t(body.size()));
    // Deeper input could not be copied without recursing once per level.
    if (!json_read::nestingWithin(view, 64)) {
        throw JsonFormatError(QStringLiteral("插件 catalog 格式错误"));
    }
    // Malformed JSON leaves here as the library's own parse error, not as JsonFormatError, so a
    // caller has to expect both.
    const Json json = Json::parse(view);
    if (!json.is_object()) {
        throw JsonFormatError(QStringLiteral("插件 catalog 格式错误"));
    }
    return fromJson(json);
}
