// The firmware update documents: the maker's manifest and the arm's "/ota/info" and
// "/ota/status" replies, each read from the whole input as the client reads a reply body.
// A manifest that reads must give a package name that stays one plain file name.
#include "fuzz_support.h"
#include "communication/http_exchange.h"
#include "models/firmware_ota_manifest.h"
#include "services/firmware_ota_service.h"
#include "utils/semantic_version.h"

#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void readManifest(const Json& json)
{
    try {
        const FirmwareOtaManifest manifest = FirmwareOtaManifest::fromJson(json);
        check(manifest.size >= 1);
        check(manifest.sha256 == manifest.sha256.toLower());
        check(manifest.url.isValid() && !manifest.url.scheme().isEmpty());
        check(!manifest.targetVersion.isEmpty() && !manifest.minBootstrapVersion.isEmpty());
        const QString name = FirmwareOtaService::packageFileName(manifest.targetVersion);
        check(!name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name.size() <= 14 + 64 + 7);
        // Two versions that both read as semantic versions are never each newer than the other.
        const QString other = QStringLiteral("1.2.3");
        if (SemanticVersion::parse(manifest.targetVersion)) {
            check(!(FirmwareOtaService::isRemoteNewer(other, manifest.targetVersion)
                    && FirmwareOtaService::isRemoteNewer(manifest.targetVersion, other)));
        }
        check(!FirmwareOtaService::isRemoteNewer(manifest.targetVersion, manifest.targetVersion));
    } catch (const JsonFormatError&) {
    }
}

void readDeviceReplies(const Json& json)
{
    try {
        check(!DeviceOtaInfo::fromJson(json).swVersion.trimmed().isEmpty());
    } catch (const JsonFormatError&) {
    }
    try {
        const DeviceOtaStatus status = DeviceOtaStatus::fromJson(json);
        check(!status.state.isEmpty() && !status.currentVersion.isEmpty());
    } catch (const JsonFormatError&) {
    }
    // A refusal's reason, whatever its type, always has a text to show.
    if (const Json* reason = json_read::find(json, "reason")) {
        check(!FirmwareOtaService::humanizeReason(json_read::toAnyText(*reason)).isEmpty());
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpResponse response;
    response.status = 200;
    response.body = fuzz_support::bytes(data, size).toByteArray();
    Json json;
    try {
        json = response.jsonObject();
    } catch (const HttpError&) {
        return 0;
    }
    readManifest(json);
    readDeviceReplies(json);
    return 0;
}
