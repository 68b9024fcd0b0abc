// Any manifest body is read without harm, and semantic versions order consistently. The body
// is the whole input; its first two lines are also read as versions.
#include "fuzz_support.h"
#include "models/app_update_manifest.h"
#include "services/app_update_service.h"
#include "utils/semantic_version.h"

#include <cstdlib>

namespace {
// Gives -1, 0 or 1: for 5 it is 1 - 0 = 1, for -3 it is 0 - 1 = -1. Comparison results can then be
// matched by direction, whatever their size.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

void checkVersions(const QString& a, const QString& b)
{
    const auto va = SemanticVersion::parse(a);
    const auto vb = SemanticVersion::parse(b);
    if (va && compareSemanticVersions(*va, *va) != 0) {
        std::abort();
    }
    // Swapping the operands must flip the direction: if a against b gives 1, b against a has to
    // give -1, and equal versions give 0 both ways. Only tested when both lines parse.
    if (va && vb && sign(compareSemanticVersions(*va, *vb)) != -sign(compareSemanticVersions(*vb, *va))) {
        std::abort();
    }
    // A build number may be reported only if the text has a plus sign to take it from.
    const auto [version, build] = splitVersion(a);
    if (build && !a.contains(QLatin1Char('+'))) {
        std::abort();
    }
    (void)version;
}

void readManifest(QByteArrayView body)
{
    const auto json = json_read::parse(std::string_view(body.data(), size_t(body.size())));
    if (!json || !json->is_object()) {
        return;
    }
    // Only JsonFormatError is an accepted way to refuse a manifest; any other exception escapes
    // and ends the run.
    try {
        const AppUpdateManifest manifest = AppUpdateManifest::fromJson(*json);
        for (const char* platform : {"linux", "macos", "windows"}) {
            if (const PlatformUpdateChannel* channel = manifest.channel(QString::fromLatin1(platform))) {
                for (const char* arch : {"x64", "arm64", "x86_64", "aarch64", ""}) {
                    // A missing size passes; only one that is present and negative aborts.
                    if (auto info = channel->resolveForArch(QString::fromLatin1(arch)); info && info->size && *info->size < 0) {
                        std::abort();
                    }
                }
            }
        }
        (void)AppUpdateService::isRemoteNewer(QStringLiteral("1.2.0"), 3, manifest.version, manifest.buildNumber);
    } catch (const JsonFormatError&) {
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
    const QByteArrayView body = fuzz_support::bytes(data, size);
    readManifest(body);
    // The list may hold a single line; value() then returns an empty string for the second, where
    // indexing would go out of range.
    const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
    checkVersions(lines.value(0), lines.value(1));
    return 0;
}
