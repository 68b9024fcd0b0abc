// Any settings file is read without harm; what was read, once saved, reads back the same. Each
// input is written as each of the three files in turn.
#include "fuzz_support.h"
#include "services/robot_alias_service.h"
#include "services/robot_device_config_service.h"
#include "services/robot_quick_access_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
// Leaves the folder holding exactly one file with the given content. Hidden files are listed too,
// because whatever an earlier save wrote would otherwise remain for the next load; subfolders are
// not touched.
void replaceFolder(const QString& dir, const QString& fileName, QByteArrayView content)
{
    QDir folder(dir);
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden)) {
        folder.remove(entry);
    }
    QFile file(folder.filePath(fileName));
    // A short write counts as a failure as well as an error, since half a file would test a
    // different input. The file is closed when it goes out of scope on return, so the bytes are
    // flushed before the caller loads them.
    if (!file.open(QIODevice::WriteOnly) || file.write(content.data(), content.size()) != content.size()) {
        std::abort();
    }
}

// Compares two loads with each other, not with the raw content: a malformed file may load as
// something much smaller, and only that loaded value has to survive saving and loading. The loaded
// type needs an operator==.
template <typename Load, typename Save>
void roundTrip(const QString& dir, const QString& fileName, QByteArrayView content, Load load, Save save)
{
    replaceFolder(dir, fileName, content);
    const auto first = load();
    save(first);
    const auto second = load();
    if (!(second == first)) {
        std::abort();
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
    // One folder serves every input of the process, so each round trip must start with
    // replaceFolder.
    static QTemporaryDir dir;
    const QString path = dir.path();
    const QByteArrayView content = fuzz_support::bytes(data, size);

    RobotQuickAccessService quickAccess(path);
    roundTrip(path, QStringLiteral("robot_quick_access.json"), content,
              [&] {
                  RobotQuickAccessState state = quickAccess.loadState();
                  state.favoriteSerials.sort();  // saved in order, read in file order
                  return state;
              },
              [&](const RobotQuickAccessState& state) { quickAccess.saveState(state); });

    RobotAliasService aliases(path);
    roundTrip(path, QStringLiteral("robot_aliases.json"), content, [&] { return aliases.loadAliases(); },
              [&](const QMap<QString, QString>& map) { aliases.saveAliases(map); });

    RobotDeviceConfigService configs(path);
    roundTrip(path, QStringLiteral("robot_device_configs.json"), content, [&] { return configs.loadConfigs(); },
              [&](const QMap<QString, DeviceConfig>& map) { configs.saveConfigs(map); });
    return 0;
}
