/*
 * Loads the plug-in registry from one JSON object and writes it back whole. A change goes through
 * update(), which loads, lets the caller edit the in-memory list and saves, all under the folders'
 * lock. If loading or the edit throws, saving is not reached and the file stays as it was. Entries
 * whose key is not a valid name are left out of the list, yet carried over from the old file on
 * saving.
 */
#include "workstation_plugin_registry_file.h"

#include "services/workstation_plugin_folders.h"
#include "utils/atomic_file.h"
#include "utils/bounded_file.h"
#include "utils/safe_tree.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>

namespace {
// 8 << 20 is 8,388,608 bytes, or 8 MiB.
constexpr qint64 kMaxRegistryBytes = 8 << 20;

// The registry is never read through a link; one that is not a regular file, or too large,
// is refused like a damaged one.
bounded_file::ReadResult readRegistryFile(const QString& path)
{
    return bounded_file::read(path, {.maxBytes = kMaxRegistryBytes, .noFollow = true});
}

QString registryReadFailure(const bounded_file::ReadResult& read)
{
    using Outcome = bounded_file::ReadResult::Outcome;
    switch (read.outcome) {
    case Outcome::notRegular:
        return QStringLiteral("不是普通文件");
    case Outcome::tooLarge:
        return QStringLiteral("文件过大");
    default:
        return read.reason;
    }
}
}  // namespace

// The pointer refers into the vector: adding an entry may reallocate it, so use or copy the record
// before changing the registry.
const InstalledWorkstationPluginRecord* findRecord(const WorkstationPluginRegistry& registry, const QString& id)
{
    for (const auto& [key, value] : registry) {
        if (key == id) {
            return &value;
        }
    }
    return nullptr;
}

void putRecord(WorkstationPluginRegistry& registry, const QString& id, const InstalledWorkstationPluginRecord& record)
{
    for (auto& [key, value] : registry) {
        if (key == id) {
            value = record;
            return;
        }
    }
    registry.emplace_back(id, record);
}

// Takes no lock itself; update() calls it with the lock already held.
WorkstationPluginRegistry WorkstationPluginRegistryFile::load() const
{
    WorkstationPluginRegistry registry;
    const bounded_file::ReadResult read = readRegistryFile(_folders.registryFile());
    using Outcome = bounded_file::ReadResult::Outcome;
    if (read.outcome == Outcome::missing) {
        return registry;
    }
    if (!read.ok()) {
        throw std::runtime_error("无法读取插件注册表: " + registryReadFailure(read).toStdString());
    }
    const QByteArray& bytes = read.bytes;
    // A blank file counts as an empty registry; the parser would throw on it.
    if (bytes.trimmed().isEmpty()) {
        return registry;
    }
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    // Depth is checked before parsing, so a too deeply nested file is refused without its tree
    // being built.
    if (!json_read::nestingWithin(view, 64)) {
        throw JsonFormatError(QStringLiteral("插件注册表格式错误"));
    }
    const Json json = Json::parse(view);
    // Valid JSON of another kind, such as `[]`, also yields an empty registry.
    if (!json.is_object()) {
        return registry;
    }
    const IsoDateTime now = utcNow();
    for (const auto& [key, value] : json.items()) {
        const QString id = QString::fromStdString(key);
        if (!WorkstationPluginFolders::isValidName(id)) {
            qDebug() << "【能力中心】跳过无效的插件注册项:" << id;
            continue;
        }
        (void)value.get_ref<const Json::object_t&>();
        // get_ref() throws for a value that is not an object, so one such entry under a valid name
        // fails the whole load, and with it an update before anything is written.
        registry.emplace_back(id, InstalledWorkstationPluginRecord::fromJson(value, now));
    }
    return registry;
}

void WorkstationPluginRegistryFile::update(const std::function<void(WorkstationPluginRegistry&)>& change,
                                           QStringList* made) const
{
    // Installs record themselves from the disk pool; the read-change-write stays one step.
    const QMutexLocker locker(&_folders.lock());
    WorkstationPluginRegistry registry = load();
    change(registry);
    save(registry, made);
}

// Expects the caller to hold the folders' lock, since it reads the old file and then replaces it.
void WorkstationPluginRegistryFile::save(const WorkstationPluginRegistry& registry, QStringList* made) const
{
    _folders.ensureRoot(made);
    const QString path = _folders.registryFile();
    if (!safe_tree::makeDir(QFileInfo(path).path(), 0700, made)) {
        throw std::runtime_error("无法创建插件注册表目录");
    }
    Json json = Json::object();
    // Keys the reader skipped stay as they were.
    if (const bounded_file::ReadResult old = readRegistryFile(path); old.ok()) {
        const std::string_view view(old.bytes.constData(), size_t(old.bytes.size()));
        if (json_read::nestingWithin(view, 64)) {
            if (const std::optional<Json> previous = json_read::parse(view); previous && previous->is_object()) {
                for (const auto& [key, value] : previous->items()) {
                    // Only invalid names are copied. A valid key that is in the old file but not
                    // in `registry` was removed by the change and must not come back.
                    if (!WorkstationPluginFolders::isValidName(QString::fromStdString(key))) {
                        json[key] = value;
                    }
                }
            }
        }
    }
    for (const auto& [id, record] : registry) {
        json[id.toStdString()] = record.toJson();
    }
    if (const std::optional<atomic_file::Failure> failure =
            atomic_file::replace(path, QByteArray::fromStdString(json.dump(2)) + '\n')) {
        throw std::runtime_error("无法写入插件注册表: " + failure->reason.toStdString());
    }
}
