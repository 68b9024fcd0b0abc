/*
 * Turns three JSON answers about firmware upgrades into typed values, and refuses any that lack a
 * required field. Each fromJson runs its checks in a fixed order and throws JsonFormatError at the
 * first that fails, so a caller gets a filled value or one message. For the release description,
 * pickComponent first chooses one entry of "components", and the package fields are then looked up
 * in that entry before the top level. The small readers in the unnamed namespace treat absent,
 * wrongly typed and blank values alike.
 */
#include "firmware_ota_manifest.h"

#include "models/app_update_manifest.h"

#include <limits>

namespace {
// Never returning lets callers dereference an optional right after the check that calls this.
[[noreturn]] void fail(const char* message)
{
    throw JsonFormatError(QString::fromUtf8(message));
}

// A non-blank text, trimmed; none otherwise.
std::optional<QString> nonBlankText(const Json* value)
{
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> nonBlankText(const Json& object, std::string_view key)
{
    return nonBlankText(json_read::find(object, key));
}

// A JSON integer (never a real or a text) of at least 1.
std::optional<qint64> positiveInteger(const Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    // Unsigned must be tested first, since is_number_integer also holds for unsigned values and
    // reading a huge one as int64 would wrap. For example, 9223372036854775808 is one above the
    // qint64 maximum and gives none here.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number >= 1 && number <= std::uint64_t(std::numeric_limits<qint64>::max())) {
            return qint64(number);
        }
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        return number >= 1 ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

// The component's value when present and not null, else the top level's.
const Json* componentOrTop(const Json& component, const Json& top, std::string_view key)
{
    const Json* value = json_read::find(component, key);
    // Only a missing or null value falls back. A wrongly typed one, such as size "12", is returned
    // and fails the caller's check even if the top level holds a good number.
    if (value && !value->is_null()) {
        return value;
    }
    return json_read::find(top, key);
}
}  // namespace

// Makes two passes, so a name match anywhere in the list wins over an earlier entry: the name is
// compared trimmed and in lower case, and the first object is taken only when none matches.
// Entries that are not objects are skipped in both passes. The empty object returned otherwise
// makes each package field come from the top level.
Json FirmwareOtaManifest::pickComponent(const Json& json)
{
    const Json* components = json_read::find(json, "components");
    if (!components || !components->is_array()) {
        return Json::object();
    }
    for (const Json& entry : *components) {
        if (!entry.is_object()) {
            continue;
        }
        const Json* name = json_read::find(entry, "name");
        if (name && name->is_string()
            && QString::fromStdString(name->get<std::string>()).trimmed().toLower() == QLatin1String("vantorarm-rpi")) {
            return entry;
        }
    }
    for (const Json& entry : *components) {
        if (entry.is_object()) {
            return entry;
        }
    }
    return Json::object();
}

FirmwareOtaManifest FirmwareOtaManifest::fromJson(const Json& json)
{
    FirmwareOtaManifest manifest;
    // The channel is required at the top level but not kept.
    if (!nonBlankText(json, "channel")) {
        fail("OTA manifest 缺少 channel");
    }
    const std::optional<QString> version = nonBlankText(json, "version");
    if (!version) {
        fail("OTA manifest 缺少 version");
    }
    manifest.targetVersion = *version;
    // Keep this copy in a named variable: urlValue points into it and is read again when the error
    // text is built.
    const Json component = pickComponent(json);
    const std::optional<QString> arch = nonBlankText(componentOrTop(component, json, "arch"));
    if (!arch) {
        fail("OTA manifest 缺少 arch");
    }
    manifest.arch = *arch;
    const std::optional<QString> sha256 = nonBlankText(componentOrTop(component, json, "sha256"));
    if (!sha256) {
        fail("OTA manifest 缺少 sha256");
    }
    manifest.sha256 = sha256->toLower();
    const std::optional<qint64> size = positiveInteger(componentOrTop(component, json, "size"));
    if (!size) {
        fail("OTA manifest 缺少合法 size");
    }
    manifest.size = *size;
    const Json* urlValue = componentOrTop(component, json, "url");
    const std::optional<QString> url = nonBlankText(urlValue);
    if (!url) {
        fail("OTA manifest 缺少 url");
    }
    manifest.url = QUrl(*url, QUrl::StrictMode);
    // Strict parsing still accepts relative addresses, so the scheme is tested too: "/fw/a.bin" is
    // valid but has no scheme and is refused.
    if (!manifest.url.isValid() || manifest.url.scheme().isEmpty()) {
        throw JsonFormatError(QStringLiteral("OTA manifest url 无效: ")
                              + QString::fromStdString(urlValue->get<std::string>()));
    }
    manifest.releaseNotes = parseReleaseNotes(json);
    std::optional<QString> bootstrap = nonBlankText(json, "minBootstrapVersion");
    // The second spelling is tried when the first is absent, not a text, or blank.
    if (!bootstrap) {
        bootstrap = nonBlankText(json, "min_bootstrap_version");
    }
    if (!bootstrap) {
        fail("OTA manifest 缺少 minBootstrapVersion");
    }
    manifest.minBootstrapVersion = *bootstrap;
    return manifest;
}

DeviceOtaInfo DeviceOtaInfo::fromJson(const Json& json)
{
    DeviceOtaInfo info;
    const std::optional<QString> version = nonBlankText(json, "sw_version");
    if (!version) {
        fail("设备缺少 sw_version");
    }
    info.swVersion = *version;
    if (!nonBlankText(json, "bootstrap_version")) {
        fail("设备缺少 bootstrap_version");
    }
    if (!nonBlankText(json, "ota_state")) {
        fail("设备缺少 ota_state");
    }
    const Json* port = json_read::find(json, "ota_http_port");
    std::optional<qint64> portNumber = positiveInteger(port);
    // The port may also come as a text: " 8080 " is trimmed and parsed to 8080. A parsed text can
    // still be zero or negative, hence the second test against 1 below.
    if (!portNumber && port && port->is_string()) {
        portNumber = json_read::parseInt(QString::fromStdString(port->get<std::string>()).trimmed().toStdString());
    }
    if (!portNumber || *portNumber < 1) {
        fail("设备缺少合法 ota_http_port");
    }
    return info;
}

bool DeviceOtaStatus::isFinal() const
{
    // The comparison is exact and case-sensitive; any other state counts as an upgrade still
    // running.
    return state == QLatin1String("success") || state == QLatin1String("failed")
           || state == QLatin1String("rolled_back");
}

DeviceOtaStatus DeviceOtaStatus::fromJson(const Json& json)
{
    DeviceOtaStatus status;
    const std::optional<QString> state = nonBlankText(json, "state");
    if (!state) {
        fail("设备缺少 OTA state");
    }
    status.state = *state;
    const std::optional<QString> version = nonBlankText(json, "currentVersion");
    if (!version) {
        fail("设备缺少 currentVersion");
    }
    status.currentVersion = *version;
    // A null error means no error, the same as a missing key.
    if (const Json* error = json_read::find(json, "error"); error && !error->is_null()) {
        status.error = json_read::toAnyText(*error);
    }
    return status;
}
