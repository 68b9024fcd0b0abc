/*
 * Turns the JSON update manifest into typed values and matches them to an architecture.
 * AppUpdateManifest::fromJson reads the version, date and notes, then parsePlatforms builds one
 * channel per platform, each holding a default download, variants by architecture, or both. A
 * caller picks a channel by platform name and asks it to resolve an architecture. Faults in the
 * version, a download address or the platform structure throw JsonFormatError, while a bad size,
 * note or build number is left out.
 */
#include "app_update_manifest.h"

#include "models/arch_variants.h"

#include <QSysInfo>

namespace {
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Matches by substring, so "Windows-x64" gives windows. A word that names no known platform gives
// nullopt, and parsePlatforms then skips that component.
std::optional<QString> platformFromArch(const QString& word)
{
    const QString w = word.trimmed().toLower();
    if (w.contains(QLatin1String("windows"))) {
        return QStringLiteral("windows");
    }
    if (w.contains(QLatin1String("linux"))) {
        return QStringLiteral("linux");
    }
    if (w.contains(QLatin1String("macos")) || w.contains(QLatin1String("darwin")) || w.contains(QLatin1String("osx"))) {
        return QStringLiteral("macos");
    }
    if (w.contains(QLatin1String("android"))) {
        return QStringLiteral("android");
    }
    if (w.contains(QLatin1String("ios"))) {
        return QStringLiteral("ios");
    }
    return std::nullopt;
}

// The first of "publishedAt" and "release_date" that is present and not null wins; it gives a
// time only when it is a date-time text.
std::optional<QDateTime> readPublishedAt(const Json& json)
{
    const Json* value = json_read::find(json, "publishedAt");
    if (!value) {
        value = json_read::find(json, "release_date");
    }
    return value ? json_read::toDateTime(*value) : std::nullopt;
}

// Keeps keys unique in a list that holds insertion order. A repeated key replaces the whole
// channel but keeps its place, so of two linux components the later one counts.
void setPlatform(std::vector<std::pair<QString, PlatformUpdateChannel>>& platforms, const QString& key,
                 PlatformUpdateChannel channel)
{
    for (auto& [k, c] : platforms) {
        if (k == key) {
            c = std::move(channel);
            return;
        }
    }
    platforms.emplace_back(key, std::move(channel));
}

std::vector<std::pair<QString, PlatformUpdateChannel>> parsePlatforms(const Json& json)
{
    std::vector<std::pair<QString, PlatformUpdateChannel>> platforms;
    // A platforms object takes precedence: components is read only when platforms is absent or not
    // an object.
    if (const Json* object = json_read::find(json, "platforms"); object && object->is_object()) {
        for (const auto& [key, value] : object->items()) {
            if (!value.is_object()) {
                throw JsonFormatError(QStringLiteral("平台 ") + text(key) + QStringLiteral(" 的更新信息格式错误"));
            }
            setPlatform(platforms, text(key), PlatformUpdateChannel::fromJson(value));
        }
        return platforms;
    }
    const Json* components = json_read::find(json, "components");
    if (!components || !components->is_array()) {
        throw JsonFormatError(QStringLiteral("更新清单缺少 platforms/components"));
    }
    const Json* topArch = json_read::find(json, "arch");
    for (const Json& entry : *components) {
        if (!entry.is_object()) {
            throw JsonFormatError(QStringLiteral("更新组件格式错误"));
        }
        const Json* arch = json_read::find(entry, "arch");
        // A component without its own arch takes the manifest's top-level one.
        if (!arch) {
            arch = topArch;
        }
        // Skipping comes before the download is parsed, so a component for an unknown platform may
        // lack a url without failing the whole manifest.
        if (!arch || !arch->is_string()) {
            continue;
        }
        const std::optional<QString> platform = platformFromArch(text(arch->get<std::string>()));
        if (!platform) {
            continue;
        }
        PlatformUpdateChannel channel;
        // A component fills only the default download, so its channel has no variants.
        channel.defaultInfo = PlatformUpdateInfo::fromJson(entry);
        setPlatform(platforms, *platform, std::move(channel));
    }
    if (platforms.empty()) {
        throw JsonFormatError(QStringLiteral("更新清单缺少可识别平台组件"));
    }
    return platforms;
}
}  // namespace

PlatformUpdateInfo PlatformUpdateInfo::fromJson(const Json& json)
{
    const Json* url = json_read::find(json, "url");
    if (!url || !url->is_string() || text(url->get<std::string>()).trimmed().isEmpty()) {
        throw JsonFormatError(QStringLiteral("更新链接缺失"));
    }
    const QString raw = text(url->get<std::string>());
    // Strict mode refuses malformed addresses instead of repairing them, hence the trim first. The
    // scheme test also turns away relative ones such as "files/setup.bin".
    const QUrl address(raw.trimmed(), QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty()) {
        throw JsonFormatError(QStringLiteral("更新链接无效: ") + raw);
    }
    PlatformUpdateInfo info;
    info.url = address;
    // The size is optional: a value of another type or below 1 is not stored, and the download
    // stays usable.
    if (const Json* size = json_read::find(json, "size")) {
        if (size->is_number_integer()) {
            // An unsigned value above INT64_MAX is capped, since a plain conversion would turn it
            // negative: 9223372036854775808 becomes 9223372036854775807.
            const qint64 value = size->is_number_unsigned() && size->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                                     ? INT64_MAX
                                     : size->get<std::int64_t>();
            if (value >= 1) {
                info.size = value;
            }
        } else if (size->is_string()) {
            // Numeric text follows the number's rule: no size below one byte.
            if (const auto value = json_read::parseInt(size->get<std::string>()); value && *value >= 1) {
                info.size = value;
            }
        }
    }
    return info;
}

PlatformUpdateChannel PlatformUpdateChannel::fromJson(const Json& json)
{
    PlatformUpdateChannel channel;
    // The test is for the key alone, so a url that is present but null or blank throws, even when
    // variants could serve.
    if (json.contains("url")) {
        channel.defaultInfo = PlatformUpdateInfo::fromJson(json);
    }
    if (const Json* variants = json_read::find(json, "variants"); variants && !variants->is_null()) {
        if (!variants->is_object()) {
            throw JsonFormatError(QStringLiteral("平台 variants 格式错误"));
        }
        for (const auto& [key, value] : variants->items()) {
            if (!value.is_object()) {
                throw JsonFormatError(QStringLiteral("平台变体 ") + text(key) + QStringLiteral(" 的更新信息格式错误"));
            }
            // Variant keys are stored as written; normalizeArchKey comes in when resolveForArch
            // does the lookup.
            channel.variants.emplace_back(text(key), PlatformUpdateInfo::fromJson(value));
        }
    }
    // After this check a parsed channel has at least one download to offer.
    if (!channel.defaultInfo && channel.variants.empty()) {
        throw JsonFormatError(QStringLiteral("平台更新信息缺少 url 或 variants"));
    }
    return channel;
}

std::optional<PlatformUpdateInfo> PlatformUpdateChannel::resolveForArch(const QString& arch) const
{
    return resolveArchVariant(variants, defaultInfo, arch, &PlatformUpdateChannel::normalizeArchKey);
}

// Brings the different names of one architecture to a single key: " AMD64 " and "x86_64" both give
// x64. A word outside the table comes back trimmed and lower-cased, so two spellings of it can
// still match; nullopt stays nullopt.
std::optional<QString> PlatformUpdateChannel::normalizeArchKey(const std::optional<QString>& arch)
{
    if (!arch) {
        return std::nullopt;
    }
    const QString key = arch->trimmed().toLower();
    static const QList<std::pair<QStringList, QString>> table{
        {{"x64", "amd64", "x86_64"}, "x64"},
        {{"arm64", "aarch64", "arm64-v8a"}, "arm64"},
        {{"x86", "ia32", "i386", "i686"}, "x86"},
        {{"arm", "armeabi-v7a"}, "arm"},
        {{"universal", "all", "any"}, "universal"},
    };
    for (const auto& [words, canonical] : table) {
        if (words.contains(key)) {
            return canonical;
        }
    }
    return key;
}

// Fixed at compile time, with the same words platformFromArch gives. Every target other than macOS
// and Windows counts as linux.
QString hostPlatformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QString hostArchKey()
{
    // This is the architecture the program was built for, not the machine's: an x86_64 build run
    // under emulation on an ARM computer still gives x64.
    return PlatformUpdateChannel::normalizeArchKey(QSysInfo::buildCpuArchitecture()).value_or(QString());
}

std::pair<QString, std::optional<qint64>> splitVersion(const QString& raw)
{
    const QString trimmed = raw.trimmed();
    const qsizetype i = trimmed.lastIndexOf(QLatin1Char('+'));
    // Covers no plus sign (-1), a leading one and a trailing one: "+27" and "1.4.0+" stay whole,
    // without a build number. "1.4.0+27" splits into "1.4.0" and 27.
    if (i <= 0 || i == trimmed.size() - 1) {
        return {trimmed, std::nullopt};
    }
    return {trimmed.left(i), json_read::parseInt(trimmed.mid(i + 1).toStdString())};
}

QStringList parseReleaseNotes(const Json& json)
{
    QStringList notes;
    // Shared by both sources, so a note found in releaseNotes and again in changelog is listed
    // once, at its first place.
    auto add = [&notes](const Json& value) {
        if (!value.is_string()) {
            return;
        }
        const QString note = text(value.get<std::string>()).trimmed();
        if (!note.isEmpty() && !notes.contains(note)) {
            notes << note;
        }
    };
    if (const Json* list = json_read::find(json, "releaseNotes"); list && list->is_array()) {
        for (const Json& entry : *list) {
            add(entry);
        }
    }
    if (const Json* changelog = json_read::find(json, "changelog")) {
        if (changelog->is_string()) {
            add(*changelog);
        } else if (changelog->is_object()) {
            // The Chinese text goes first and the English second, whatever the order in the
            // object; the loop below adds the other languages and must skip these two.
            if (changelog->contains("zh")) {
                add(changelog->at("zh"));
            }
            if (changelog->contains("en")) {
                add(changelog->at("en"));
            }
            for (const auto& [key, value] : changelog->items()) {
                if (key != "zh" && key != "en") {
                    add(value);
                }
            }
        }
    }
    return notes;
}

AppUpdateManifest AppUpdateManifest::fromJson(const Json& json)
{
    const Json* version = json_read::find(json, "version");
    if (!version || !version->is_string() || text(version->get<std::string>()).trimmed().isEmpty()) {
        throw JsonFormatError(QStringLiteral("更新清单缺少 version"));
    }
    AppUpdateManifest manifest;
    auto [base, build] = splitVersion(text(version->get<std::string>()));
    manifest.version = base;
    manifest.buildNumber = build;
    // An explicit buildNumber outranks the version's suffix, but only when it gives a number:
    // "2.1.0+5" with buildNumber "8" gives 8, with true it stays 5.
    if (const Json* number = json_read::find(json, "buildNumber")) {
        std::optional<qint64> explicitBuild;
        if (number->is_number_integer()) {
            explicitBuild = json_read::toInt(*number);
        } else if (number->is_string()) {
            explicitBuild = json_read::parseInt(number->get<std::string>());
        }
        if (explicitBuild) {
            manifest.buildNumber = explicitBuild;
        }
    }
    manifest.publishedAt = readPublishedAt(json);
    manifest.releaseNotes = parseReleaseNotes(json);
    // Throws when no usable platform data is found, so no half-filled manifest reaches the caller.
    manifest.platforms = parsePlatforms(json);
    return manifest;
}

// The match is exact, including case. The pointer leads into this manifest's own list, so it must
// not outlive the manifest or a change to platforms; null means the platform is not listed.
const PlatformUpdateChannel* AppUpdateManifest::channel(const QString& platform) const
{
    for (const auto& [key, channel] : platforms) {
        if (key == platform) {
            return &channel;
        }
    }
    return nullptr;
}
