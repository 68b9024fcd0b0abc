/*
 * Installs, rolls back and uninstalls versioned plug-in folders and keeps the registry in step
 * with them. An install is a coroutine that fills a hidden staging folder, by local copy or
 * through downloadAndExtract, and then has placeStagedVersion rename it to the version folder and
 * record it. Long disk steps run on worker threads, and after waiting the install code checks the
 * shared _alive flag, because the installer may have been destroyed meanwhile. A rollback only
 * points the registry at another folder, while an uninstall drops the record before it deletes the
 * files.
 */
#include "workstation_plugin_installer.h"

#include "communication/http_exchange.h"
#include "services/workstation_plugin_folders.h"
#include "services/workstation_plugin_registry_file.h"
#include "utils/atomic_file.h"
#include "utils/bounded_file.h"
#include "utils/log_text.h"
#include "utils/precise_wait.h"
#include "utils/safe_tree.h"
#include "utils/sha256.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
const QString pluginJsonName = QStringLiteral("plugin.json");
// 8 MiB, the limit handed to the bounded read of plugin.json.
constexpr qint64 kMaxPluginJsonBytes = 8 << 20;

// A random 64-bit number in base 36, at most 13 digits and letters. It keeps two installs of the
// same plug-in from choosing the same staging or aside folder.
QString randomSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

// Sub-folders of `dir` listed without following links; links count as neither file nor folder.
struct Listing {
    QStringList files;
    QStringList dirs;
};

Listing listOneLevel(const QString& dir)
{
    Listing listing;
    // Hidden and system entries are listed too, so a stray ".cache" file beside a folder counts as
    // content and singleBundleFolder then finds no single folder.
    const QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir + QLatin1Char('/') + name;
        if (safe_tree::isSymLink(path)) {
            continue;
        }
        (safe_tree::isRealDir(path) ? listing.dirs : listing.files) << name;
    }
    return listing;
}

bool hasPluginJson(const QString& dir)
{
    // isFile follows links, so a plugin.json that links to a regular file counts as present.
    return QFileInfo(dir + QLatin1Char('/') + pluginJsonName).isFile();
}

// The single sub-folder holding plugin.json when the folder holds nothing else; else none.
std::optional<QString> singleBundleFolder(const QString& dir)
{
    const Listing listing = listOneLevel(dir);
    // "pkg/plugin.json" alone gives "pkg". With a README beside "pkg" the result is none, while a
    // link beside it changes nothing because listOneLevel leaves links out.
    if (listing.files.isEmpty() && listing.dirs.size() == 1
        && hasPluginJson(dir + QLatin1Char('/') + listing.dirs[0])) {
        return dir + QLatin1Char('/') + listing.dirs[0];
    }
    return std::nullopt;
}

// The unpacking library reports in English; the card names the kind of damage in Chinese
// (the library's words go to the log). Our own reasons are Chinese already.
QString damageReason(const QString& detail)
{
    // One character outside ASCII is enough to pass the text through whole. An empty text counts
    // as ASCII, matches none of the words below and ends with the general reason.
    const bool ascii = std::all_of(detail.begin(), detail.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii && !detail.isEmpty()) {
        return detail;
    }
    const QString lower = detail.toLower();
    // The first match wins: a text with both "truncated" and "crc" is reported as incomplete data,
    // not as a checksum mismatch.
    if (lower.contains(QLatin1String("truncat")) || lower.contains(QLatin1String("premature"))
        || lower.contains(QLatin1String("unexpected end"))) {
        return QStringLiteral("数据不完整");
    }
    if (lower.contains(QLatin1String("decompression failed"))) {
        return QStringLiteral("压缩数据已损坏");
    }
    if (lower.contains(QLatin1String("crc")) || lower.contains(QLatin1String("checksum"))) {
        return QStringLiteral("数据校验不符");
    }
    if (lower.contains(QLatin1String("unrecognized archive format"))) {
        return QStringLiteral("不是可识别的压缩包");
    }
    return QStringLiteral("内容无法解包");
}

// True for the same two layouts that normalizeExtractedBundleLayout can handle: plugin.json at the
// top, or inside a single sub-folder.
bool archiveExtractionHasPluginJson(const QString& dir)
{
    return hasPluginJson(dir) || singleBundleFolder(dir).has_value();
}

// rename needs both paths on one file system and fails when the target is a folder with content,
// so callers clear or move the target first.
void renameOrFail(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throw std::runtime_error("rename " + from.toStdString() + ": " + std::strerror(errno));
    }
}

using DiskStep = std::function<void()>;

// Runs a step that touches the disk on the installer's pool, so the event loop keeps running;
// the step's exception is rethrown here, on the caller's thread.
QCoro::Task<void> runOnDiskPool(QThreadPool* pool, DiskStep step)
{
    // The exception travels back as an ordinary result, because QtConcurrent would otherwise
    // replace a type it does not know with QUnhandledException. An empty pointer means success.
    // The worker owns the step and whatever it captured.
    QFuture<std::exception_ptr> work = QtConcurrent::run(pool, [step = std::move(step)]() -> std::exception_ptr {
        try {
            step();
            return {};
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr error = co_await work;
    if (error) {
        std::rethrow_exception(error);
    }
}

// The entry of a version folder's plugin.json, or the fallback package's when it has none.
WorkstationPluginEntry readInstalledEntry(const QString& pluginJson, const WorkstationPluginPackageInfo& fallback)
{
    const bounded_file::ReadResult read = bounded_file::read(pluginJson, {.maxBytes = kMaxPluginJsonBytes});
    if (!read.ok()) {
        throwPluginManagerError(QStringLiteral("无法读取 plugin.json"));
    }
    const QByteArray& bytes = read.bytes;
    // The view borrows the bytes of `read`, which must live until parsing is done.
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    // The nesting is checked on the raw text, so a document that fails the check never reaches the
    // parser.
    if (!json_read::nestingWithin(view, 64)) {
        throw JsonFormatError(QStringLiteral("plugin.json 格式错误"));
    }
    const Json json = Json::parse(view);
    if (const Json* entry = json.is_object() ? json_read::find(json, "entry") : nullptr; entry && entry->is_object()) {
        return WorkstationPluginEntry::fromJson(*entry);
    }
    return fallback.entry;
}

// A package whose files sit in one top folder is flattened by renames only: moving the inner
// folder out and back costs nothing however large (or sparse) its files are.
void normalizeExtractedBundleLayout(const QString& folder)
{
    if (hasPluginJson(folder)) {
        return;
    }
    // With neither layout present the folder stays as it is, and placeStagedVersion later writes a
    // plugin.json from the manifest.
    const std::optional<QString> inner = singleBundleFolder(folder);
    if (!inner) {
        return;
    }
    const QFileInfo info(folder);
    // A sibling of the folder, so the renames stay within one parent: ".staging-ab" gives
    // "..staging-ab-flatten".
    const QString temporary = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral("-flatten");
    // A leftover with content under this name would make the rename below fail.
    safe_tree::removeTree(temporary);
    renameOrFail(*inner, temporary);
    // What is left are the links beside the inner folder, which the layout ignores.
    if (!safe_tree::removeTree(folder)) {
        safe_tree::removeTree(temporary);
        throw std::runtime_error("无法整理插件目录");
    }
    renameOrFail(temporary, folder);
    // Links that were fine one level down may point outside after moving up.
    plugin_archive::removeEscapingLinks(folder);
}
}  // namespace

// The folders, the registry and the HTTP exchange are kept by reference and must outlive this
// object; the timings and limits are copied.
WorkstationPluginInstaller::WorkstationPluginInstaller(const WorkstationPluginFolders& folders,
                                                       const WorkstationPluginRegistryFile& registry,
                                                       HttpExchange& http, WorkstationPluginManagerTimings timings,
                                                       WorkstationPluginManagerLimits limits)
    : _folders(folders),
      _registry(registry),
      _http(http),
      _timings(timings),
      _limits(limits)
{
}

// The flag is cleared before the wait, so a coroutine that resumes afterwards sees that the
// installer is gone. Coroutines hold their own shared pointer to the flag and can read it after
// this object's memory is released.
WorkstationPluginInstaller::~WorkstationPluginInstaller()
{
    *_alive = false;
    _diskPool.waitForDone();
}

QCoro::Task<InstalledWorkstationPluginRecord> WorkstationPluginInstaller::install(WorkstationPluginManifest manifest,
                                                                                  WorkstationPluginPackageInfo package)
{
    // Copied into the coroutine's frame: after a co_await `this` may be gone, so the flag has to
    // be tested before a member is used again.
    const std::shared_ptr<bool> alive = _alive;
    const QString id = manifest.pluginId;
    // Staging lies inside the plug-in's own folder, so moving it into place is a plain rename. The
    // leading dot keeps rollback from taking it for a version.
    const QString staging = _folders.pluginDir(id) + QStringLiteral("/.staging-") + randomSuffix();
    // The folders this install makes, so that a failed one leaves the tree as it found it.
    auto made = std::make_shared<QStringList>();
    // Steps are named before they are awaited: a temporary inside a co_await expression is
    // not reliably destroyed once by this compiler.
    DiskStep prepare = [this, id, staging, made] {
        // The lock covers only the making of folders, not the copy or download that follows, so
        // other installs are not held up by a slow package.
        const QMutexLocker locker(&_folders.lock());
        _folders.ensurePluginDir(id, made.get());
        // mkdir fails when the folder already exists, so a staging folder that passes here is new
        // and belongs to this install alone.
        if (::mkdir(QFile::encodeName(staging).constData(), 0755) != 0) {
            throw std::runtime_error("无法创建安装目录");
        }
    };
    // Captures no `this`, so it can still run after the installer is destroyed. Staging goes first
    // because it lies inside the folders that may have been made for it.
    auto cleanUp = [staging, made] {
        safe_tree::removeTree(staging);
        safe_tree::removeMadeDirs(*made);
    };
    // Shared with the worker step, which fills it in; the coroutine reads it only after that step
    // has been awaited.
    auto installed = std::make_shared<InstalledWorkstationPluginRecord>();
    // C++ does not allow co_await inside a catch handler, so the error is kept here and the
    // clean-up is awaited after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await runOnDiskPool(&_diskPool, std::move(prepare));
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        if (package.isLocalDirectory()) {
            const QString source = *package.localDirectory;
            if (!QFileInfo(source).isDir()) {
                throwPluginManagerError(QStringLiteral("本地能力包目录不存在: ") + source);
            }
            // The source is copied, not moved, so the developer's folder stays in place and later
            // changes to it do not reach the installed version.
            DiskStep copy = [source, staging] { safe_tree::copyDirectory(source, staging); };
            co_await runOnDiskPool(&_diskPool, std::move(copy));
        } else if (!package.url) {
            throwPluginManagerError(QStringLiteral("不支持的能力包来源"));
        } else {
            co_await downloadAndExtract(package, staging);
        }
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        // The manifest and package are captured by value, so the worker does not depend on the
        // coroutine's own copies.
        DiskStep place = [this, manifest, package, staging, installed, made] {
            *installed = placeStagedVersion(manifest, package, staging, made.get());
        };
        co_await runOnDiskPool(&_diskPool, std::move(place));
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (*alive) {
            // Shared folders are made and removed under one lock, so a concurrent install never
            // loses the folder it has just found or made.
            DiskStep clean = [this, cleanUp] {
                const QMutexLocker locker(&_folders.lock());
                cleanUp();
            };
            co_await runOnDiskPool(&_diskPool, std::move(clean));
        } else {
            cleanUp();  // the installer is gone, and the folders' lock may be too
        }
        // The caller gets the error that stopped the install, after the clean-up is done.
        std::rethrow_exception(failure);
    }
    co_return *installed;
}

// Runs on the disk pool: completes the staged folder, moves it into place and records it.
InstalledWorkstationPluginRecord
WorkstationPluginInstaller::placeStagedVersion(const WorkstationPluginManifest& manifest,
                                               const WorkstationPluginPackageInfo& package, const QString& staging,
                                               QStringList* made) const
{
    const QString id = manifest.pluginId;
    const QString pluginDir = _folders.pluginDir(id);
    const QString versionDir = pluginDir + QLatin1Char('/') + manifest.version;
    const QString pluginJson = staging + QLatin1Char('/') + pluginJsonName;
    // A plugin.json shipped in the package is kept as it is; only a missing one is made from the
    // manifest and the package's entry.
    if (!safe_tree::exists(pluginJson)) {
        Json json = Json::object();
        json["pluginId"] = manifest.pluginId.toStdString();
        json["name"] = manifest.name.toStdString();
        json["version"] = manifest.version.toStdString();
        json["entry"] = package.entry.toJson();
        // A true result from replace means that writing failed.
        if (atomic_file::replace(pluginJson, QByteArray::fromStdString(json.dump(2)) + '\n')) {
            throw std::runtime_error("无法写入 plugin.json");
        }
    }
    // Read before anything is moved: a plugin.json that cannot be used ends the install while an
    // existing version folder is still untouched.
    const WorkstationPluginEntry entry = readInstalledEntry(pluginJson, package);
    // Into place: a same version is moved aside first and deleted after.
    QString aside;
    // A folder with content cannot be renamed over. Installing 1.2.0 again first turns the old
    // "1.2.0" into ".replaced-" plus a suffix, a dot name that rollback skips.
    if (safe_tree::exists(versionDir)) {
        aside = pluginDir + QStringLiteral("/.replaced-") + randomSuffix();
        renameOrFail(versionDir, aside);
    }
    // Does nothing when no version was moved aside. It uses plain ::rename instead of
    // renameOrFail, so a failure here does not take the place of the error being rethrown.
    auto putBack = [&] {
        if (!aside.isEmpty()) {
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(versionDir).constData());
        }
    };
    try {
        renameOrFail(staging, versionDir);
    } catch (...) {
        putBack();
        throw;
    }
    InstalledWorkstationPluginRecord record;
    record.pluginId = id;
    record.version = manifest.version;
    record.installDir = versionDir;
    record.entry = entry;
    record.installedAt = utcNow();
    record.sourceLabel =
        package.isLocalDirectory() ? QStringLiteral("local-directory") : QStringLiteral("remote-archive");
    try {
        // This has to follow the rename, because "${bundleRoot}" must resolve to the final version
        // folder and not to staging.
        ensureEntryCommandExecutable(entry, versionDir, _folders.stateDir(id));
        // The record is written once the folder is in place, so a failure in an earlier step
        // leaves the registry unchanged. Folders made for the registry file are added to `made`,
        // so a failed install can remove them too.
        _registry.update([&](WorkstationPluginRegistry& registry) { putRecord(registry, id, record); }, made);
    } catch (...) {
        // Not recorded: the new folder goes back to staging (the caller removes it) and the
        // one it was to replace returns.
        ::rename(QFile::encodeName(versionDir).constData(), QFile::encodeName(staging).constData());
        putBack();
        throw;
    }
    // The replaced folder is deleted only after the registry has been written, since until then
    // putBack may need it.
    if (!aside.isEmpty()) {
        safe_tree::removeTree(aside);
    }
    return record;
}

// Sets the owner's execute bit on the file the entry starts. With no working directory, "bin/run"
// means bin/run in the version folder, and a mode of 0644 becomes 0744.
void WorkstationPluginInstaller::ensureEntryCommandExecutable(const WorkstationPluginEntry& entry,
                                                              const QString& bundleRoot, const QString& stateRoot) const
{
    const QString command = WorkstationPluginFolders::resolveTemplatePath(entry.command, bundleRoot, stateRoot);
    // Tested on the resolved text, so "${bundleRoot}/run" already has its slashes here.
    if (!command.contains(QLatin1Char('/'))) {
        return;  // a program from the search path ("python3") is not ours to change
    }
    const QString workingDirectory = WorkstationPluginFolders::resolveTemplatePath(
        entry.workingDirectory.value_or(bundleRoot), bundleRoot, stateRoot);
    // An absolute command ignores the working directory; a relative one is joined to it.
    const QString path = QFileInfo(QDir(workingDirectory), command).absoluteFilePath();
    // Links are resolved before the check below, so a link in the bundle that leads to a file
    // elsewhere does not get that file changed. A missing file gives an empty path.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString bundle = QFileInfo(bundleRoot).canonicalFilePath();
    // Only a file of the bundle itself is made executable.
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !safe_tree::isStrictChildPath(bundle, canonical)) {
        return;
    }
    // The bit is added to the current mode, so the other permissions stay. When stat fails the
    // mode is left alone and the install goes on.
    struct stat st {};
    if (::stat(QFile::encodeName(canonical).constData(), &st) == 0) {
        ::chmod(QFile::encodeName(canonical).constData(), st.st_mode | S_IXUSR);
    }
}
// Downloads the archive into memory, checks its digest, unpacks it into `folder` and flattens the
// layout. The arguments are taken by value because the coroutine uses them after it has been
// suspended.
QCoro::Task<void> WorkstationPluginInstaller::downloadAndExtract(WorkstationPluginPackageInfo package, QString folder)
{
    const std::shared_ptr<bool> alive = _alive;
    HttpLimits limits;
    limits.inactivity = _timings.downloadInactivity;
    limits.maxBodyBytes = _limits.maxDownloadBytes;
    // The URL must be set; install makes sure of that before it calls.
    const QUrl url = *package.url;
    QByteArray body;
    try {
        HttpHeaders headers;
        HttpResponse response = co_await _http.get(url, std::move(headers), limits);
        if (response.status != 200) {
            throwPluginManagerError(QStringLiteral("插件包下载失败: HTTP ") + QString::number(response.status));
        }
        body = std::move(response.body);
    } catch (const HttpError& error) {
        // A bad status can arrive as a reply or as an HttpError, and both give the same message.
        // Error kinds not handled here go on to the caller unchanged.
        if (error.kind() == HttpErrorKind::httpStatus) {
            throwPluginManagerError(QStringLiteral("插件包下载失败: HTTP ") + QString::number(error.statusCode()));
        }
        if (error.kind() == HttpErrorKind::tooBig) {
            // The shift turns bytes into whole units of 1,048,576: 209715200 is shown as 200.
            throwPluginManagerError(QStringLiteral("插件包过大（超过 %1 MB）").arg(_limits.maxDownloadBytes >> 20));
        }
        throw;
    }
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    // A package without a digest is never unpacked, and it ends with the same message as a
    // mismatch.
    if (!package.sha256) {
        throwPluginManagerError(QStringLiteral("插件包校验失败"));
    }
    const QString expected = *package.sha256;
    // The archive kind comes from the URL's path alone, without its query, in lower case:
    // "/p/Arm.ZIP" is looked up as "/p/arm.zip". An unknown kind gives none and is reported after
    // the digest check.
    const std::optional<plugin_archive::Kind> kind = plugin_archive::kindOfPath(url.path().toLower());
    const plugin_archive::Limits archiveLimits = _limits.archive;
    // The digest and the decoding of a large package run off the UI thread; the bytes are
    // shared with the worker, not copied.
    struct Outcome {
        bool digestMatches = false;
        std::optional<plugin_archive::Result> extraction;
    };
    // This job runs on Qt's global pool, which the destructor does not wait for, so it must
    // capture values only and never `this`.
    QFuture<Outcome> work = QtConcurrent::run([body, expected, kind, folder, archiveLimits]() {
        Outcome outcome;
        // The comparison is exact, so the letter case of the expected digest matters.
        outcome.digestMatches = sha256Hex(body) == expected.toLatin1();
        if (outcome.digestMatches && kind) {
            outcome.extraction = plugin_archive::extract(body, *kind, folder, archiveLimits);
        }
        return outcome;
    });
    // Drops the coroutine's share of the bytes; the worker's copy keeps them alive for as long as
    // the job needs them.
    body.clear();
    const Outcome outcome = co_await work;
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    // Tested before the extraction, which is also empty after a mismatch. Past this point an empty
    // extraction can only mean an unknown archive kind.
    if (!outcome.digestMatches) {
        throwPluginManagerError(QStringLiteral("插件包校验失败"));
    }
    if (!outcome.extraction) {
        throwPluginManagerError(QStringLiteral("暂不支持的插件包格式"));
    }
    using O = plugin_archive::Result::Outcome;
    // The failing cases have no break: they rely on throwPluginManagerError not returning.
    switch (outcome.extraction->outcome) {
    case O::ok:
        break;
    case O::tooLarge:
        throwPluginManagerError(QStringLiteral("插件包过大"));
    case O::damaged:
        qDebug().noquote() << QStringLiteral("【能力中心】插件包已损坏: ") + logText(outcome.extraction->detail);
        throwPluginManagerError(QStringLiteral("插件包已损坏: ") + damageReason(outcome.extraction->detail));
    case O::fileError:
        throwPluginManagerError(QStringLiteral("插件包解压失败: ") + outcome.extraction->detail);
    case O::badName:
        throwPluginManagerError(QStringLiteral("插件包中的文件名无效"));
    }
    co_await waitForArchiveExtractionToSettle(folder);
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    DiskStep flatten = [folder] { normalizeExtractedBundleLayout(folder); };
    co_await runOnDiskPool(&_diskPool, std::move(flatten));
    if (!*alive) {
        throw HttpError(HttpErrorKind::cancelled);
    }
}

// Looks before it sleeps, so a folder that is ready costs no wait. Running out of time is not an
// error: the method returns as usual and the caller goes on with what is there. With a settle time
// of 300 ms and a poll of 100 ms it sleeps about three times.
QCoro::Task<void> WorkstationPluginInstaller::waitForArchiveExtractionToSettle(QString folder)
{
    // Both timings are read before the first wait, so the loop needs no member after it resumes.
    const auto deadline = std::chrono::steady_clock::now() + _timings.settle;
    const auto poll = _timings.settlePoll;
    while (!archiveExtractionHasPluginJson(folder) && std::chrono::steady_clock::now() < deadline) {
        co_await precise_wait::sleepFor(poll);
    }
}

// The record goes first: if deleting the files fails, a folder without a record is left, not a
// record that names a missing folder.
QCoro::Task<void> WorkstationPluginInstaller::uninstall(QString pluginId)
{
    bool had = false;
    _registry.update([&](WorkstationPluginRegistry& registry) {
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if (it->first == pluginId) {
                registry.erase(it);
                had = true;
                // Erasing makes the iterator unusable, so the loop must end here.
                break;
            }
        }
    });
    const QString dir = _folders.pluginDir(pluginId);
    // Without a record the folder is left alone, even if one exists under this id. Both levels
    // must be real folders, because a link at either one would lead the removal elsewhere.
    if (had && safe_tree::isRealDir(_folders.pluginsRoot()) && safe_tree::isRealDir(dir)) {
        DiskStep remove = [dir] { safe_tree::removeTree(dir); };
        co_await runOnDiskPool(&_diskPool, std::move(remove));
    }
}

// No folder is moved or deleted here. While folder times stay the same, a second call can return
// to the version just left: with 1.0 older than 1.1, it goes from 1.1 to 1.0 and then back to 1.1.
std::optional<InstalledWorkstationPluginRecord> WorkstationPluginInstaller::rollback(const QString& pluginId)
{
    const WorkstationPluginRegistry registry = _registry.load();
    // Points into `registry`, which has to stay alive and unchanged while `current` is used.
    const InstalledWorkstationPluginRecord* current = findRecord(registry, pluginId);
    if (!current) {
        throwPluginManagerError(QStringLiteral("插件尚未安装"));
    }
    const QString dir = _folders.pluginDir(pluginId);
    if (!safe_tree::isRealDir(_folders.pluginsRoot()) || !safe_tree::isRealDir(dir)) {
        return std::nullopt;
    }
    struct Candidate {
        QString name;
        qint64 mtime;
    };
    std::vector<Candidate> candidates;
    for (const QString& name : listOneLevel(dir).dirs) {
        // Dot-folders are staging and flatten leftovers, never versions.
        if (name.startsWith(QLatin1Char('.')) || name == current->version
            || !WorkstationPluginFolders::isValidName(name)) {
            continue;
        }
        candidates.push_back({name, QFileInfo(dir + QLatin1Char('/') + name).lastModified().toMSecsSinceEpoch()});
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Newest first; equal times are settled by name in descending text order, which places "1.9.0"
    // ahead of "1.10.0".
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
    });
    const QString chosen = dir + QLatin1Char('/') + candidates.front().name;
    // Only the first candidate is considered: without a plugin.json the rollback throws and does
    // not try the next one.
    if (!hasPluginJson(chosen)) {
        throwPluginManagerError(QStringLiteral("回滚版本缺少 plugin.json"));
    }
    // Built from the current record, and used only if the chosen plugin.json has no "entry"
    // object.
    WorkstationPluginPackageInfo fallback = current->copyWith(chosen).entryToPackageInfo();
    InstalledWorkstationPluginRecord record;
    record.pluginId = pluginId;
    record.version = candidates.front().name;
    record.installDir = chosen;
    record.entry = readInstalledEntry(chosen + QLatin1Char('/') + pluginJsonName, fallback);
    record.installedAt = utcNow();
    record.sourceLabel = QStringLiteral("rollback");
    // Everything that can reject the chosen version has run by now, so the registry is unchanged
    // after such an error. The record is put into the registry passed to the callback, not into
    // the copy loaded above, which may be out of date.
    _registry.update([&](WorkstationPluginRegistry& fresh) { putRecord(fresh, pluginId, record); });
    return record;
}
