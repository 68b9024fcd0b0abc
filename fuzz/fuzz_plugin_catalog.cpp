// Any catalog body is read without harm, and the archive entry filter never lets a name out of
// its folder. The body is the whole input; each of its lines is also an entry name.
#include "fuzz_support.h"
#include "models/workstation_plugin_manifest.h"
#include "utils/plugin_archive.h"

#include <cstdlib>

namespace {
void readCatalog(QByteArrayView body)
{
    try {
        const WorkstationPluginCatalog catalog = WorkstationPluginCatalog::fromJsonString(QString::fromUtf8(body));
        for (const WorkstationPluginManifest& manifest : catalog.plugins) {
            for (const char* arch : {"x64", "arm64", "AMD64", ""}) {
                if (auto package = manifest.resolveForPlatform(QString::fromLatin1(arch));
                    package && !package->url && !package->localDirectory) {
                    std::abort();
                }
            }
            try {
                (void)manifest.isCompatibleWithGuiVersion(QStringLiteral("1.0.0"));
            } catch (const JsonFormatError&) {
            }
        }
    } catch (const JsonFormatError&) {
    } catch (const nlohmann::json::exception&) {
    }
}

void checkEntryName(const QString& name)
{
    const std::optional<QString> relative = plugin_archive::relativeEntryPath(name);
    if (!relative) {
        return;
    }
    if (relative->isEmpty() || relative->startsWith(QLatin1Char('/'))) {
        std::abort();
    }
    for (const QString& part : relative->split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            std::abort();
        }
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
    readCatalog(body);
    for (const QString& line : QString::fromUtf8(body).split(QLatin1Char('\n'))) {
        checkEntryName(line);
    }
    return 0;
}
