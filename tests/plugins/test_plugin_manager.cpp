/*
 * Exercises WorkstationPluginManagerService against a real temporary folder and a local TLS server
 * that plays the plug-in catalog. A test builds a package, either a folder on disk or archive
 * bytes published through the catalog, turns it into a manifest, and runs the service's coroutine
 * to its end with runTask or failureOf. The outcome is then read from three places: the returned
 * record or error text, the registry file, and the files below the root. The catalog is started
 * once and shared by the tests, while the folder and the service are made anew for each one. A
 * sentinel file beside the root shows whether an operation reached outside it.
 */
#include "services/workstation_plugin_manager_service.h"
#include "support/fake_plugin_catalog.h"
#include "support/heap_peak.h"
#include "support/log_capture.h"
#include "support/plugin_archive_builder.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/safe_tree.h"
#include "utils/sha256.h"
#include "support/test_class.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
// A file that cannot be opened yields the marker "<missing>", so comparing it with expected
// content fails visibly instead of matching an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first and replaces earlier content. QVERIFY returns from this helper
// only, which is why it returns void; the test is marked failed, but its caller runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Disk space really used below `dir` (holes of sparse files excluded), links not followed.
qint64 allocatedBytes(const QString& dir)
{
    // QDir::System makes the iterator list fifos, devices and dangling links too, and without
    // FollowSymlinks it does not descend through links to folders. lstat measures a link itself
    // rather than its target.
    qint64 total = 0;
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0) {
            // st_blocks counts units of 512 bytes whatever the file system's block size. A file of
            // 1 GiB that is nearly all hole adds only its few written blocks, where st_size would
            // add the full 1 GiB.
            total += qint64(st.st_blocks) * 512;
        }
    }
    return total;
}

// Everything below `dir`, links not followed: path, kind, and a file's mode and content or a
// link's text.
QStringList treeOf(const QString& dir)
{
    // The result serves as a fingerprint: two calls compare equal when paths, kinds, file modes,
    // contents and link texts agree. Times are left out, and so are the modes of folders.
    QStringList tree;
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            continue;
        }
        // The path is taken relative to `dir` with its leading slash kept, so a file directly
        // below it gives a line such as "/a.txt 644 <hash>".
        QString line = path.mid(dir.size()) + QLatin1Char(' ');
        if (S_ISLNK(st.st_mode)) {
            line += "link " + safe_tree::readLink(path).value_or("?");
        } else if (S_ISDIR(st.st_mode)) {
            line += "dir";
        } else {
            // The mask 07777 keeps the set-id and sticky bits along with the permissions, and base
            // 8 prints them the usual way. The hash stands in for the content to keep failure
            // output short.
            line += QString::number(st.st_mode & 07777, 8) + ' ' + sha256Hex(readAll(path));
        }
        tree << line;
    }
    // QDirIterator promises no order, so unsorted lists of the same tree could differ.
    tree.sort();
    return tree;
}

// Runs the task to its end and turns the outcome into text: the exception's message when it
// throws, an empty string when it succeeds. Tests can therefore compare a refusal directly, or use
// isEmpty() for success. `limitMs` is passed on to runTask; the package ceiling test raises it for
// its large transfers.
template <class T>
QString failureOf(QCoro::Task<T> task, int limitMs = 20000)
{
    try {
        runTask(std::move(task), limitMs);
        return {};
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// The plugin.json the service writes for version 2.0.0 of localManifest when the package has none.
// installLocal parses the file and compares its dump() with this, so white space in the file does
// not count but the order of the keys does. The empty "args" appears although the manifest names
// none.
const char* const writtenPluginJson =
    "{\"pluginId\":\"p1\",\"name\":\"Plug\",\"version\":\"2.0.0\",\"entry\":{\"command\":\"bin/run\",\"args\":[],\"healthUrl\":\"http://127.0.0.1:1/h\"}}";

// A package's own plugin.json. It has no name or version, unlike the one written from a manifest,
// so a byte comparison tells whether the packaged file was kept.
const QByteArray pluginJson = R"({"pluginId":"p1","entry":{"command":"bin/run","healthUrl":"http://127.0.0.1:1/h"}})";
}  // namespace

// Each test gets a fresh root and service from init(), and the private helpers below give it
// manifests and package folders. The catalog outlives the single tests, so routes and packages set
// by one test remain on its server for the next.
class TestPluginManager : public QObject {
    Q_OBJECT

    FakePluginCatalog _catalog;
    // Must exist before the service is built, because options() takes the root path from it, and
    // must outlive the service.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<WorkstationPluginManagerService> _service;

    // Below "home", which init() creates through the sentinel, but the root folder itself is left
    // for the service to make.
    QString root() const { return _dir->filePath(QStringLiteral("home/.vantorarm")); }
    QString versionDir(const QString& version) const { return root() + "/plugins/p1/" + version; }
    // Lies next to the root, not in it. Several tests check that it still reads "keep" after
    // operations that could escape through links or ".." paths.
    QString sentinel() const { return _dir->filePath(QStringLiteral("home/sentinel/keep.txt")); }

    // Needs a started catalog, whose certificate the service must accept, and an existing _dir.
    // The GUI version 1.0.0 just meets localManifest's minGuiVersion, and the limit of 2000
    // entries is what the archives with 2100 files go over.
    WorkstationPluginManagerService::Options options() const
    {
        WorkstationPluginManagerService::Options o;
        o.rootDir = root();
        o.guiVersion = [] { return QStringLiteral("1.0.0"); };
        o.extraCaCertificates = {_catalog.certificate()};
        o.timings.settle = 200ms;
        o.limits.archive.maxEntries = 2000;
        return o;
    }

    // Builds the manifest through fromJson rather than by setting members. Its only platform is
    // the host's, so it is installable wherever the test runs; tests that need a refusal change
    // one member afterwards.
    WorkstationPluginManifest localManifest(const QString& version, const QString& folder) const
    {
        Json entry{{"command", "bin/run"}, {"healthUrl", "http://127.0.0.1:1/h"}};
        Json json{{"pluginId", "p1"},
                  {"name", "Plug"},
                  {"version", version.toStdString()},
                  {"category", "native_helper"},
                  {"description", "d"},
                  {"minGuiVersion", "1.0.0"},
                  {"platforms", {{hostPlatformName().toStdString(), {{"localDirectory", folder.toStdString()}, {"entry", entry}}}}}};
        return WorkstationPluginManifest::fromJson(json);
    }

    // Published in the catalog and read back from its listing, as the station would get it.
    WorkstationPluginManifest remoteManifest(const QString& version, const QString& path, const QByteArray& bytes,
                                             std::optional<QByteArray> digest = std::nullopt)
    {
        // An absent `digest` leaves the package's sha256 untouched, and remoteInstall expects such
        // a package to install. An empty array is different: it sets the digest to an empty
        // string, which is how the "no digest" cases are made.
        FakePluginCatalog::Package package;
        package.version = version;
        package.path = path;
        package.archive = bytes;
        if (digest) {
            package.sha256 = QString::fromLatin1(*digest);
        }
        // Publishing has to come first, since the manifest is read back from the catalog under the
        // fixed id "p1". Tests may still change the returned copy, for example its package URL.
        _catalog.publish(package);
        return _catalog.manifest(QStringLiteral("p1"));
    }

    // A local package folder with a script, a nested file and a link inside it.
    QString packageFolder(const QString& name, bool withPluginJson = true)
    {
        // The folder's name becomes the content of data/a.txt, so a test can tell which package an
        // installed version came from. writeFile gives bin/run no execute bit, yet installLocal
        // expects one on the installed copy, so it has to come from the install.
        const QString folder = _dir->filePath(name);
        writeFile(folder + "/bin/run", "#!/bin/sh\n");
        writeFile(folder + "/data/a.txt", name.toUtf8());
        if (withPluginJson) {
            writeFile(folder + "/plugin.json", pluginJson);
        }
        // The link text is relative, so it still resolves inside the package once the folder has
        // been copied elsewhere.
        QFile::link(QStringLiteral("data/a.txt"), folder + "/alias");
        return folder;
    }

private slots:
    // Qt runs this once, before the first init(), so the certificate that options() reads is there
    // by then.
    void initTestCase() { QVERIFY2(_catalog.start(testHost()), qPrintable(_catalog.errorText())); }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        writeFile(sentinel(), "keep");
        _service = std::make_unique<WorkstationPluginManagerService>(options());
    }

    void cleanup()
    {
        // The service goes first, so it is destroyed while the folder it works in still exists.
        _service.reset();
        _dir.reset();
    }

    // HOME wins over USERPROFILE, and the given working directory is the last resort: with both
    // empty, "/cwd" gives "/cwd/.vantorarm".
    void rootChoice_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("home") << "/h" << "/p" << "/h/.vantorarm";
        QTest::newRow("profile") << "" << "/p" << "/p/.vantorarm";
        QTest::newRow("neither") << "" << "" << "/cwd/.vantorarm";
    }

    void rootChoice()
    {
        QFETCH(QString, home);
        QFETCH(QString, profile);
        QFETCH(QString, expected);
        QProcessEnvironment environment;
        // An empty column leaves the variable unset instead of inserting it with an empty value.
        if (!home.isEmpty()) {
            environment.insert("HOME", home);
        }
        if (!profile.isEmpty()) {
            environment.insert("USERPROFILE", profile);
        }
        QCOMPARE(WorkstationPluginManagerService::defaultRootDir(environment, "/cwd"), expected);
        // Reading leaves a missing root missing.
        QVERIFY(runTask(_service->loadSnapshot()).registry.empty());
        QVERIFY(!QFileInfo::exists(root()));
    }

    // A damaged registry makes every operation fail and is never overwritten.
    void damagedRegistry_data()
    {
        // An empty message means that any failure will do, because the wording of a JSON error is
        // not fixed here.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("not json") << QByteArray("{\"p1\":") << "";
        QTest::newRow("no installDir") << QByteArray(R"({"p1":{"pluginId":"p1","version":"1","entry":{}}})")
                                       << "installDir 缺失";
        QTest::newRow("value not object") << QByteArray(R"({"p1":3})") << "";
    }

    void damagedRegistry()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        writeFile(_service->registryFilePath(), content);
        const QString failure = failureOf(_service->loadSnapshot());
        QVERIFY(!failure.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(failure, message);
        }
        // The package itself is sound, so only the damaged registry can make this install fail.
        // Neither it nor the uninstall may replace the content with a fresh registry, which would
        // lose the entries a user could still recover; the bytes are compared exactly.
        QVERIFY(!failureOf(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg")))).isEmpty());
        QVERIFY(!failureOf(_service->uninstallPlugin("p1")).isEmpty());
        QCOMPARE(readAll(_service->registryFilePath()), content);
    }

    // A registry that is not a regular file is refused at once, like a damaged one, and left
    // in place.
    void registryNotRegular_data()
    {
        // Opening a fifo for reading blocks until a writer comes, and /dev/zero never ends, so the
        // kind of file has to be known before any content is read.
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("directory") << "dir";
    }

    void registryNotRegular()
    {
        QFETCH(QString, kind);
        const QString path = _service->registryFilePath();
        // Nothing has been installed yet, so the folder that holds the registry must be made by
        // hand.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const QByteArray native = QFile::encodeName(path);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else if (kind == "link") {
            QVERIFY(QFile::link(sentinel(), path));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        // A link is refused even when it leads to an ordinary readable file, and all four kinds
        // give the same message.
        QCOMPARE(failureOf(_service->loadSnapshot()), QStringLiteral("无法读取插件注册表: 不是普通文件"));
        QVERIFY(!failureOf(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg")))).isEmpty());
        struct stat st {};
        // lstat looks at the link itself. stat would follow the "link" row to the sentinel and
        // report a regular file.
        QCOMPARE(::lstat(native.constData(), &st), 0);
        QVERIFY(!S_ISREG(st.st_mode));
        // Would differ if the install had written its registry through the link.
        QCOMPARE(readAll(sentinel()), QByteArray("keep"));
    }

    void registryEdges()
    {
        // Blank content counts as an empty registry, unlike the cut-off JSON in damagedRegistry,
        // which is an error.
        writeFile(_service->registryFilePath(), "  \n ");
        QVERIFY(runTask(_service->loadSnapshot()).registry.empty());
        // A key that cannot name a folder is skipped, kept on disk, and the others stay usable.
        runTask(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg"))));
        QByteArray bytes = readAll(_service->registryFilePath());
        // Works on the text and relies on the two-space indentation of the written file. If that
        // layout changed, nothing would be replaced and the check for "../evil" at the end would
        // fail.
        bytes.replace("{\n  \"p1\"", "{\n  \"../evil\": {\"x\": 1},\n  \"p1\"");
        writeFile(_service->registryFilePath(), bytes);
        const auto registry = _service->loadRegistry();
        QCOMPARE(registry.size(), size_t(1));
        // This install rewrites the registry file, so the skipped key survives only if it is
        // carried over from the old content.
        runTask(_service->installPlugin(localManifest("1.0.1", packageFolder("pkg2"))));
        QVERIFY(readAll(_service->registryFilePath()).contains("../evil"));
    }

    void invalidNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("version");
        QTest::newRow("dotdot id") << "../x" << "1.0.0";
        QTest::newRow("slash version") << "p1" << "1/../../x";
        QTest::newRow("dot version") << "p1" << ".staging";
        // 65 letters: each character is acceptable in a name, so only the length can be the reason
        // for the refusal.
        QTest::newRow("long") << QString(65, 'a') << "1";
    }

    void invalidNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, version);
        WorkstationPluginManifest manifest = localManifest(version.isEmpty() ? "1" : "1", packageFolder("pkg"));
        // Set after fromJson has accepted the manifest, so the refusal comes from installPlugin's
        // own check.
        manifest.pluginId = id;
        manifest.version = version;
        QCOMPARE(failureOf(_service->installPlugin(manifest)), QStringLiteral("插件标识或版本无效"));
        // The names are checked before any folder is made from them; "../x" used as a path would
        // lead out of the plug-ins folder.
        QVERIFY(!QFileInfo::exists(root() + "/plugins"));
    }

    // Same version twice: replaced whole. A new version: the old folder stays for rollback.
    void installLocal()
    {
        const QString package = packageFolder("pkg");
        const auto first = runTask(_service->installPlugin(localManifest("1.0.0", package)));
        QCOMPARE(first.installDir, versionDir("1.0.0"));
        QCOMPARE(first.sourceLabel, std::optional<QString>("local-directory"));
        // The root must not be readable for the group or for others, whatever the umask of the
        // test run.
        QCOMPARE(QFileInfo(root()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(safe_tree::readLink(versionDir("1.0.0") + "/alias"), std::optional<QString>("data/a.txt"));
        QVERIFY(QFileInfo(versionDir("1.0.0") + "/bin/run").permissions() & QFileDevice::ExeOwner);
        // A file the package does not hold. Copying over the old folder would leave it behind; it
        // disappears only if the whole folder is exchanged.
        writeFile(versionDir("1.0.0") + "/stale.txt", "old");
        runTask(_service->installPlugin(localManifest("1.0.0", package)));
        QVERIFY(!QFileInfo::exists(versionDir("1.0.0") + "/stale.txt"));
        runTask(_service->installPlugin(localManifest("2.0.0", packageFolder("pkg2", false))));
        QVERIFY(QFileInfo::exists(versionDir("1.0.0") + "/plugin.json"));
        // Written from the manifest when the package brings none.
        const Json written = Json::parse(readAll(versionDir("2.0.0") + "/plugin.json").toStdString());
        QCOMPARE(QString::fromStdString(written.dump()),
                 QString::fromLatin1(writtenPluginJson));
        // One entry per plug-in, not per version: 2.0.0 replaces 1.0.0 in the registry although
        // both folders stay on disk.
        const auto registry = _service->loadRegistry();
        QCOMPARE(registry.size(), size_t(1));
        QCOMPARE(registry[0].second.version, QStringLiteral("2.0.0"));
        // Hidden entries are listed too, so a leftover staging folder would show up here.
        QCOMPARE(QDir(root() + "/plugins/p1").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"1.0.0", "2.0.0"}));

        QCOMPARE(failureOf(_service->installPlugin(localManifest("3.0.0", _dir->filePath("nope")))),
                 "本地能力包目录不存在: " + _dir->filePath("nope"));
        // The service reports GUI version 1.0.0, so a minimum of 2.0.0 is out of reach. The
        // package folder is good, which leaves the version as the only reason to refuse.
        auto incompatible = localManifest("3.0.0", package);
        incompatible.minGuiVersion = "2.0.0";
        QCOMPARE(failureOf(_service->installPlugin(incompatible)), QStringLiteral("当前 GUI 版本与插件不兼容"));
        auto elsewhere = localManifest("3.0.0", package);
        elsewhere.platforms.front().first = "beos";
        QCOMPARE(failureOf(_service->installPlugin(elsewhere)), QStringLiteral("当前平台没有可安装的能力包"));
        // After three refused installs of 3.0.0, the registry still names the version installed
        // before them.
        QCOMPARE(_service->loadRegistry()[0].second.version, QStringLiteral("2.0.0"));
    }

    void rollbackAndUninstall()
    {
        // No registry entry at all is an error, while an installed plug-in without another version
        // gives an empty result, as checked below.
        QCOMPARE(failureOf(_service->rollbackPlugin("p1")), QStringLiteral("插件尚未安装"));
        runTask(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg"))));
        QVERIFY(!runTask(_service->rollbackPlugin("p1")));  // only the installed one
        // Keeps the times of the two version folders apart, so that neither ties with the other
        // when the newest is looked for.
        QTest::qWait(20);
        runTask(_service->installPlugin(localManifest("2.0.0", packageFolder("pkg2"))));
        QDir().mkpath(root() + "/plugins/p1/.staging-x");  // leftovers are never candidates
        const auto back = runTask(_service->rollbackPlugin("p1"));
        QVERIFY(back);
        QCOMPARE(back->version, QStringLiteral("1.0.0"));
        QCOMPARE(back->sourceLabel, std::optional<QString>("rollback"));
        QCOMPARE(_service->loadRegistry()[0].second.installDir, versionDir("1.0.0"));
        // From 1.0.0 the other folder is 2.0.0 again, so repeated rollbacks switch between the two
        // versions.
        QCOMPARE(runTask(_service->rollbackPlugin("p1"))->version, QStringLiteral("2.0.0"));

        // The newest other folder lacks plugin.json: refused with its own message, nothing changed.
        QDir().mkpath(root() + "/plugins/p1/9.9.9");
        // The rollback does not fall back to 1.0.0, although that folder is usable: the candidate
        // is chosen first and checked afterwards.
        QCOMPARE(failureOf(_service->rollbackPlugin("p1")), QStringLiteral("回滚版本缺少 plugin.json"));
        QCOMPARE(_service->loadRegistry()[0].second.version, QStringLiteral("2.0.0"));

        runTask(_service->uninstallPlugin("p1"));
        QVERIFY(_service->loadRegistry().empty());
        // Uninstalling removes the whole plug-in folder, including versions kept for rollback and
        // the incomplete 9.9.9.
        QVERIFY(!QFileInfo::exists(root() + "/plugins/p1"));
        QCOMPARE(readAll(sentinel()), QByteArray("keep"));
        // Not registered: the registry is written again, nothing deleted.
        QDir().mkpath(root() + "/plugins/p2/1");
        runTask(_service->uninstallPlugin("p2"));
        QVERIFY(QFileInfo::exists(root() + "/plugins/p2/1"));
    }

    // Uninstall never walks through a link planted as the plug-in folder.
    void uninstallDoesNotFollowLinks()
    {
        runTask(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg"))));
        // The registry still lists p1 while its folder is exchanged for a link to the sentinel's
        // folder. A removal that followed the link would delete keep.txt.
        QVERIFY(safe_tree::removeTree(root() + "/plugins/p1"));
        QVERIFY(QFile::link(QFileInfo(sentinel()).path(), root() + "/plugins/p1"));
        runTask(_service->uninstallPlugin("p1"));
        QCOMPARE(readAll(sentinel()), QByteArray("keep"));
    }

    void remoteInstall_data()
    {
        QTest::addColumn<QString>("path");
        // Cast to PluginArchiveBuilder::Format in the test: 1 in the zip row, 0 in the gzip ones.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("prefix");  // top folder inside the archive
        QTest::newRow("tgz flattened") << "/p/pkg.tgz" << 0 << "bundle/";
        // The suffix is matched without regard to case, and this package has no top folder to
        // strip.
        QTest::newRow("TGZ capitals") << "/p/PKG.TGZ" << 0 << "";
        QTest::newRow("tar.gz") << "/p/pkg.tar.gz" << 0 << "";
        QTest::newRow("zip flattened") << "/p/pkg.zip" << 1 << "top/";
    }

    void remoteInstall()
    {
        QFETCH(QString, path);
        QFETCH(int, format);
        QFETCH(QString, prefix);
        PluginArchiveBuilder builder;
        if (!prefix.isEmpty()) {
            builder.dir(prefix);
        }
        // With the prefix "bundle/" the file is bundle/plugin.json in the archive but must end up
        // as plugin.json directly in the version folder. The link text "bin" is relative to its
        // own folder, so it stays right after the move.
        builder.file(prefix + "plugin.json", pluginJson).file(prefix + "bin/run", "#!/bin/sh\n", 0700)
            .symlink(prefix + "lib", "bin");
        const QByteArray bytes = builder.build(PluginArchiveBuilder::Format(format));
        const QString failure = failureOf(_service->installPlugin(remoteManifest("1.0.0", path, bytes)));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(_service->loadRegistry()[0].second.sourceLabel, std::optional<QString>("remote-archive"));
        // The packaged file is kept byte for byte and not rewritten from the manifest.
        QCOMPARE(readAll(versionDir("1.0.0") + "/plugin.json"), pluginJson);
        QCOMPARE(safe_tree::readLink(versionDir("1.0.0") + "/lib"), std::optional<QString>("bin"));
        QCOMPARE(QDir(root() + "/plugins/p1").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"1.0.0"});
    }

    // Hostile packages: whatever they hold, nothing lands outside the version folder, and a
    // refused package leaves the installed version as it was.
    void hostileArchives_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("digest");  // "" the right one, "-" none
        QTest::addColumn<QString>("message");  // "" installs (hostile entries skipped)
        // Returns a new builder on each call, so entries added for one row do not leak into the
        // next.
        auto base = [] { return PluginArchiveBuilder().file("plugin.json", pluginJson); };
        QTest::newRow("dotdot") << base().file("../../sentinel/keep.txt", "x").file("a/../../x", "x").build() << "/h.tgz"
                                << "" << "";
        QTest::newRow("absolute") << base().file("/tmp/quillmoor-abs", "x").build() << "/h.tgz" << "" << "";
        // The order matters: the link comes first, and the file after it would be written through
        // the link if that had been created as given.
        QTest::newRow("link out") << base().symlink("out", "../../sentinel").file("out/keep.txt", "x").build()
                                  << "/h.tgz" << "" << "";
        QTest::newRow("absolute link") << base().symlink("abs", "/etc").build() << "/h.tgz" << "" << "";
        // Read as plain text, "d/d/.." stays inside the package. But d is a link to ".", so on
        // disk d/d is the top folder and the path leads one level above it. Likewise d/y is really
        // y at the top, where ".." leads out. Checking link texts without resolving earlier links
        // would miss both.
        QTest::newRow("d to dot chain") << base().symlink("d", ".").symlink("x", "d/d/..").symlink("d/y", "..")
                                               .file("d/d/z", "x").build()
                                        << "/h.tgz" << "" << "";
        QTest::newRow("hardlink") << base().hardlink("h", "/etc/passwd").build() << "/h.tgz" << "" << "";
        QTest::newRow("device and fifo") << base().device("dev").fifo("fifo").build() << "/h.tgz" << "" << "";
        QTest::newRow("suid") << base().file("s", "x", 04777).build() << "/h.tgz" << "" << "";
        // 2100 files and plugin.json, over the 2000 entries set in options().
        PluginArchiveBuilder many = base();
        for (int i = 0; i < 2100; ++i) {
            many.file(QString::number(i), {});
        }
        QTest::newRow("too many entries") << many.build() << "/h.tgz" << "" << "插件包过大";
        const QByteArray whole = base().file("big", QByteArray(200000, 'x')).build();
        // The digest is computed from the shortened bytes, so the checksum matches and the failure
        // comes from unpacking.
        QTest::newRow("truncated") << whole.left(whole.size() / 2) << "/h.tgz" << "" << "插件包已损坏";
        // A digest of the right form, 64 hexadecimal digits, but not the one of these bytes.
        QTest::newRow("bad digest") << base().build() << "/h.tgz" << QString(64, 'a') << "插件包校验失败";
        QTest::newRow("no digest") << base().build() << "/h.tgz" << "-" << "插件包校验失败";
        // The content is the same gzip archive as in other rows; the refusal depends on the path's
        // suffix.
        QTest::newRow("tar") << base().build() << "/h.tar" << "" << "暂不支持的插件包格式";
        QTest::newRow("zip link out") << base().symlink("z", "../..").build(PluginArchiveBuilder::Format::zip)
                                      << "/h.zip" << "" << "";
        // A few hundred bytes declaring 6 GiB: refused by the declared size, before any write.
        QTest::newRow("sparse over cap") << PluginArchiveBuilder().dir("top/").file("top/plugin.json", pluginJson)
                                                .sparse("top/big", qint64(6) << 30, "head").build()
                                         << "/h.tgz" << "" << "插件包过大";
        // Within the cap: kept as a hole, and flattening the top folder does not fill it in.
        QTest::newRow("sparse in top folder") << PluginArchiveBuilder().dir("top/").file("top/plugin.json", pluginJson)
                                                     .sparse("top/big", qint64(1) << 30, "head").build()
                                              << "/h.tgz" << "" << "";
        // One name of 5000 bytes, while common Linux file systems allow 255 for a single name.
        QTest::newRow("long name") << base().file(QString(5000, 'n'), "x").build() << "/h.tgz" << ""
                                   << "插件包中的文件名无效";
        // Each part is a single letter, but 2500 times "d/" and "f" make 5001 bytes, more than
        // Linux's usual path limit of 4096.
        QTest::newRow("long path") << base().file(QString("d/").repeated(2500) + "f", "x").build() << "/h.tgz" << ""
                                   << "插件包中的文件名无效";
    }

    void hostileArchives()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, path);
        QFETCH(QString, digest);
        QFETCH(QString, message);
        // Gives every row an installed version, which a refused package must leave in place and a
        // successful one must keep beside the new folder.
        runTask(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg"))));
        // "-" becomes an empty digest, an empty column the true digest of `bytes`, and other text
        // is used as it stands.
        const QByteArray sha = digest == "-" ? QByteArray() : digest.isEmpty() ? sha256Hex(bytes).toLatin1() : digest.toLatin1();
        const QString failure = failureOf(_service->installPlugin(remoteManifest("2.0.0", path, bytes, sha)));
        // A prefix is enough for a refusal, since the service may add a detail such as a limit. An
        // empty `message` asks for no failure at all, because the plain prefix test would accept
        // any text.
        QVERIFY2(message.isEmpty() ? failure.isEmpty() : failure.startsWith(message), qPrintable(failure));
        QVERIFY2(!failure.contains(_dir->path()), qPrintable(failure));  // no internal paths shown
        // Counts space really used. The accepted sparse row holds a file of 1 GiB, far above the
        // 64 MiB allowed here, so this fails if unpacking or flattening fills the hole.
        QVERIFY2(allocatedBytes(root()) < (qint64(64) << 20), qPrintable(QString::number(allocatedBytes(root()))));
        QCOMPARE(readAll(sentinel()), QByteArray("keep"));
        QCOMPARE(QDir(QFileInfo(sentinel()).path()).entryList(QDir::Files), QStringList{"keep.txt"});
        QVERIFY(!QFileInfo::exists("/tmp/quillmoor-abs"));
        QCOMPARE(readAll(versionDir("1.0.0") + "/data/a.txt"), QByteArray("pkg"));
        // Lists hidden names as well, so staging folders count as leftovers after success and
        // refusal alike.
        const QStringList versions = QDir(root() + "/plugins/p1").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QStringList expectedVersions = message.isEmpty() ? QStringList{"1.0.0", "2.0.0"} : QStringList{"1.0.0"};
        QCOMPARE(versions, expectedVersions);
        QCOMPARE(_service->loadRegistry()[0].second.version, QString(message.isEmpty() ? "2.0.0" : "1.0.0"));
        if (QFileInfo::exists(versionDir("2.0.0") + "/big")) {
            // Only the sparse row gets here. Its apparent size must be the full 1073741824 bytes,
            // while the check of allocated space above shows that most of it is a hole.
            QCOMPARE(QFileInfo(versionDir("2.0.0") + "/big").size(), qint64(1) << 30);
        }
        if (message.isEmpty()) {
            // Every link left inside resolves inside; no special files; no set-id bits.
            QDirIterator it(versionDir("2.0.0"), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            // Resolved like the entries below, as the temporary folder's own path may contain
            // links and would then not match as a prefix.
            const QString inside = QFileInfo(versionDir("2.0.0")).canonicalFilePath();
            while (it.hasNext()) {
                const QString entry = it.next();
                struct stat st {};
                QCOMPARE(::lstat(QFile::encodeName(entry).constData(), &st), 0);
                QVERIFY2(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode), qPrintable(entry));
                // 07000 covers set-user-id, set-group-id and the sticky bit; the "suid" row packs
                // a file with mode 04777.
                QCOMPARE(st.st_mode & 07000, mode_t(0));
                if (S_ISLNK(st.st_mode)) {
                    // canonicalFilePath() is empty for a link whose target does not exist, so
                    // dangling links fail here as well.
                    QVERIFY2(QFileInfo(entry).canonicalFilePath().startsWith(inside), qPrintable(entry));
                }
            }
        }
    }

    // A package that does not unpack is named damaged in Chinese on the card; the unpacking
    // library's own words go to the log.
    void damagedPackageReason_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // Repeated letters compress very well, but the archive still has a stream that can be cut
        // in the middle.
        const QByteArray tgz = PluginArchiveBuilder().file("plugin.json", pluginJson).file("big", QByteArray(200000, 'x')).build();
        const QByteArray zip = PluginArchiveBuilder()
                                   .file("plugin.json", pluginJson)
                                   .file("big", QByteArray(200000, 'x'))
                                   .build(PluginArchiveBuilder::Format::zip);
        QTest::newRow("gzip cut short") << tgz.left(tgz.size() / 2) << "/d.tgz" << "插件包已损坏: 数据不完整";
        // The suffix promises a zip, but the content is 4096 equal letters, which no archive
        // format starts with.
        QTest::newRow("not an archive") << QByteArray(4096, 'j') << "/d.zip" << "插件包已损坏: 不是可识别的压缩包";
        QTest::newRow("not gzip") << QByteArray(4096, 'j') << "/d.tar.gz" << "插件包已损坏: 不是可识别的压缩包";
        QTest::newRow("zip cut short") << zip.left(zip.size() / 2) << "/d.zip" << "插件包已损坏: 压缩数据已损坏";
    }

    void damagedPackageReason()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, path);
        QFETCH(QString, message);
        // Has to exist before the install starts, or the line logged during it would be missed.
        // The prefix picks out the one line this test is about.
        const LogCapture log(QStringLiteral("【能力中心】插件包已损坏: "));
        // The digest belongs to the damaged bytes, so the checksum passes and the reason shown
        // comes from the unpacking step.
        QCOMPARE(failureOf(_service->installPlugin(remoteManifest("1.0.0", path, bytes, sha256Hex(bytes).toLatin1()))),
                 message);
        QCOMPARE(log.lines().size(), 1);
        // Cuts the prefix off, leaving what the library said. It must not be empty, and the card's
        // message must not end with it, so the two texts are shown to be different.
        const QString libraryWords = log.lines().first().mid(QStringLiteral("【能力中心】插件包已损坏: ").size());
        QVERIFY2(!libraryWords.isEmpty() && !message.endsWith(libraryWords), qPrintable(libraryWords));
    }

    // A package is held in memory whole while it is checked and unpacked. One whose decoded
    // size passes the ceiling is refused in Chinese as soon as the count passes it, a declared
    // length over it before its body is read, and the memory is never taken.
    void packageCeiling_data()
    {
        QTest::addColumn<QString>("serving");
        QTest::newRow("gzip body decoding to 1 GiB") << "gzip bomb";
        QTest::newRow("plain body without a length") << "no length";
        QTest::newRow("declared length over the ceiling") << "declared";
    }

    void packageCeiling()
    {
        QFETCH(QString, serving);
        // Read from the defaults, which options() leaves unchanged, so this is the ceiling the
        // service under test uses.
        const qint64 ceiling = WorkstationPluginManagerLimits{}.maxDownloadBytes;
        // The bounds keep the rows meaningful: a body decoding to 1 GiB is over any ceiling up to
        // 512 MiB.
        QVERIFY(ceiling >= (qint64(128) << 20) && ceiling <= (qint64(512) << 20));
        const QString path = "/big.tgz";
        // Publishes a placeholder under a false digest; the real reply is queued for the same path
        // below. If the size were not refused, the install would fail with another message and the
        // comparison would catch it.
        WorkstationPluginManifest manifest = remoteManifest("1.0.0", path, "placeholder", QByteArray(64, 'a'));
        FakeHttpServer::Reply reply;
        reply.contentType = "application/gzip";
        if (serving == "gzip bomb") {
            reply.body = FakeHttpServer::gzipOfZeros(qint64(1) << 30);
            // What goes over the wire is under 2 MiB, far below the ceiling, so only counting the
            // decoded bytes can refuse this body.
            QVERIFY(reply.body.size() < (qint64(2) << 20));
            reply.headers = {{"Content-Encoding", "gzip"}};
        } else {
            // A sparse file: served as it is read, never held by the server.
            reply.filePath = _dir->filePath("big.bin");
            QFile big(reply.filePath);
            // 64 MiB more than allowed. resize() writes no data, so the file takes next to no disk
            // space.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(ceiling + (qint64(64) << 20)));
            big.close();
            // Without an announced length the client learns the size only by counting what
            // arrives.
            reply.announceLength = serving == "declared";
            // The declared body never comes: only a refusal at the headers ends the exchange.
            reply.stallAfterBytes = serving == "declared" ? 4096 : -1;
        }
        // Must follow remoteManifest, which publishes the placeholder under this path.
        _catalog.server().enqueue(path, reply);
        QString failure;
        qint64 largest = 0;
        qint64 growth = 0;
        {
            // The inner block limits the measurement to the install, and the results are copied
            // out before `heap` is destroyed.
            const HeapPeak heap;
            failure = failureOf(_service->installPlugin(manifest), 60000);
            largest = heap.largestBlock();
            growth = heap.peakGrowth();
        }
        QCOMPARE(failure, QStringLiteral("插件包过大（超过 %1 MB）").arg(ceiling >> 20));
        if (HeapPeak::available()) {
            const qint64 slack = qint64(8) << 20;
            // A declared length is refused before the body, so only the 8 MiB of slack may be
            // used. The other two may hold data up to the ceiling, with the same slack on top.
            const qint64 held = serving == "declared" ? slack : ceiling + slack;
            QVERIFY2(largest <= held, qPrintable(QString::number(largest)));
            // A growing block is held twice while the sanitizer's allocator copies it.
            QVERIFY2(growth <= 2 * held, qPrintable(QString::number(growth)));
        }
        QVERIFY(!QFileInfo::exists(versionDir("1.0.0")));
        QVERIFY(_service->loadRegistry().empty());
    }

    // A failed install leaves the tree as it found it: what it made is gone, what was there
    // before stays (a folder it did not make, a link in its way), the registry is untouched.
    void failedInstallLeavesTreeAsBefore_data()
    {
        QTest::addColumn<QString>("before");   // what is on disk first
        QTest::addColumn<QString>("package");  // what the install is given
        // Left empty where the text comes from a lower layer; the test still demands some failure.
        QTest::addColumn<QString>("message");  // how the failure begins
        QTest::newRow("bad digest") << "nothing" << "bad digest" << "插件包校验失败";
        QTest::newRow("no digest") << "nothing" << "no digest" << "插件包校验失败";
        QTest::newRow("damaged archive") << "nothing" << "truncated" << "插件包已损坏";
        QTest::newRow("too many entries") << "nothing" << "too many entries" << "插件包过大";
        QTest::newRow("name refused") << "nothing" << "long name" << "插件包中的文件名无效";
        QTest::newRow("unsupported format") << "nothing" << "tar" << "暂不支持的插件包格式";
        QTest::newRow("HTTP 404") << "nothing" << "404" << "插件包下载失败: HTTP 404";
        QTest::newRow("missing local folder") << "nothing" << "missing folder" << "本地能力包目录不存在";
        QTest::newRow("beside an installed version") << "installed" << "bad digest" << "插件包校验失败";
        QTest::newRow("plug-in folder there before") << "empty plug-in folder" << "bad digest" << "插件包校验失败";
        QTest::newRow("plug-in folder is a link") << "plug-in folder link" << "local" << "无法创建插件目录";
        // Fails after the new folder is in place: it goes, and the version it replaced returns.
        QTest::newRow("same version, registry damaged") << "installed, registry damaged" << "local" << "";
        QTest::newRow("registry cannot be written") << "state is a file" << "local" << "";
    }

    void failedInstallLeavesTreeAsBefore()
    {
        QFETCH(QString, before);
        QFETCH(QString, package);
        QFETCH(QString, message);
        // Matches both "installed" and "installed, registry damaged". The damage is done
        // afterwards, since an install needs a readable registry.
        if (before.startsWith("installed")) {
            runTask(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg"))));
        }
        if (before == "installed, registry damaged") {
            writeFile(_service->registryFilePath(), "{\"p1\":");
        } else if (before == "empty plug-in folder") {
            QVERIFY(QDir().mkpath(root() + "/plugins/p1"));
        } else if (before == "plug-in folder link") {
            QVERIFY(QDir().mkpath(root() + "/plugins"));
            QVERIFY(QFile::link(QFileInfo(sentinel()).path(), root() + "/plugins/p1"));
        } else if (before == "state is a file") {
            // A plain file in the place of a folder: no folder named "state" can be made there, so
            // the registry cannot be saved.
            writeFile(root() + "/state", "x");
        }
        const QByteArray bytes = PluginArchiveBuilder().file("plugin.json", pluginJson).build();
        const QByteArray digest = sha256Hex(bytes).toLatin1();
        WorkstationPluginManifest manifest;
        if (package == "local") {
            // Same version as the one installed before, but from another folder. data/a.txt then
            // reads "pkg2" instead of "pkg", so the tree comparison notices if the old version is
            // not put back.
            manifest = localManifest("1.0.0", packageFolder("pkg2"));
        } else if (package == "missing folder") {
            manifest = localManifest("2.0.0", _dir->filePath("nope"));
        } else if (package == "bad digest") {
            manifest = remoteManifest("2.0.0", "/f.tgz", bytes, QByteArray(64, 'a'));
        } else if (package == "no digest") {
            manifest = remoteManifest("2.0.0", "/f.tgz", bytes, QByteArray());
        } else if (package == "truncated") {
            const QByteArray whole = PluginArchiveBuilder().file("big", QByteArray(200000, 'x')).build();
            // The digest fits the shortened bytes, so the install passes the checksum and fails in
            // unpacking, after more has been created on disk.
            manifest = remoteManifest("2.0.0", "/f.tgz", whole.left(whole.size() / 2), sha256Hex(whole.left(whole.size() / 2)).toLatin1());
        } else if (package == "too many entries" || package == "long name") {
            PluginArchiveBuilder builder;
            // The package name is part of the loop's condition, so the "long name" case adds none
            // of these files and meets only the name check.
            for (int i = 0; package == "too many entries" && i < 2100; ++i) {
                builder.file(QString::number(i), {});
            }
            if (package == "long name") {
                builder.file(QString(5000, 'n'), "x");
            }
            const QByteArray refused = builder.build();
            manifest = remoteManifest("2.0.0", "/f.tgz", refused, sha256Hex(refused).toLatin1());
        } else if (package == "tar") {
            manifest = remoteManifest("2.0.0", "/f.tar", bytes, digest);
        } else if (package == "404") {
            FakeHttpServer::Reply missing;
            missing.status = 404;
            _catalog.server().route("/gone.tgz", missing);
            manifest = remoteManifest("2.0.0", "/f.tgz", bytes, digest);
            // Changed after the catalog's manifest was read, so everything but the address is
            // valid and the 404 is the sole cause.
            manifest.platforms.front().second.defaultPackage->url = _catalog.server().url("/gone.tgz");
        }
        // Taken after the preparations, package folders included, and right before the install. It
        // covers the whole temporary folder, so changes to the sentinel or the source package show
        // up as well.
        const QStringList tree = treeOf(_dir->path());
        const QString failure = failureOf(_service->installPlugin(manifest));
        QVERIFY2(!failure.isEmpty() && failure.startsWith(message), qPrintable(failure));
        // Where nothing was there before, this also demands that the root folder itself is gone
        // again.
        QCOMPARE(treeOf(_dir->path()), tree);
    }

    void downloadFailures()
    {
        FakeHttpServer::Reply missing;
        missing.status = 404;
        _catalog.server().route("/gone.tgz", missing);
        // The content is no archive, which does not matter here: the URL is pointed at the 404
        // route before the install.
        auto manifest = remoteManifest("1.0.0", "/x.tgz", "abc");
        manifest.platforms.front().second.defaultPackage->url = _catalog.server().url("/gone.tgz");
        QCOMPARE(failureOf(_service->installPlugin(manifest)), QStringLiteral("插件包下载失败: HTTP 404"));
        QVERIFY(_service->loadRegistry().empty());
        // QDir lists nothing for a folder that does not exist, so this accepts a missing plug-in
        // folder as well as an empty one.
        QCOMPARE(QDir(root() + "/plugins/p1").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void snapshotProbes()
    {
        // A default reply counts as healthy and a 503 as unhealthy, so one snapshot shows both
        // results.
        FakeHttpServer::Reply ok;
        _catalog.server().route("/up", ok);
        FakeHttpServer::Reply down;
        down.status = 503;
        _catalog.server().route("/down", down);
        runTask(_service->installPlugin(localManifest("1.0.0", packageFolder("pkg"))));
        // Point the two registry entries at the two health paths.
        QByteArray bytes = readAll(_service->registryFilePath());
        // Edits the stored registry directly, because installing p1 alone gives one entry. The
        // copy for p2 is taken before p1's address changes and differs from it only in the health
        // address, so the results must be filed under the registry keys.
        Json json = Json::parse(bytes.toStdString());
        Json second = json["p1"];
        json["p1"]["entry"]["healthUrl"] = _catalog.server().url("/up").toString().toStdString();
        second["entry"]["healthUrl"] = _catalog.server().url("/down").toString().toStdString();
        json["p2"] = second;
        writeFile(_service->registryFilePath(), QByteArray::fromStdString(json.dump()));
        // Our fake speaks TLS: health addresses are https here.
        const auto snapshot = runTask(_service->loadSnapshot());
        QCOMPARE(snapshot.registry.size(), size_t(2));
        QCOMPARE(snapshot.health.value("p1"), true);
        QCOMPARE(snapshot.health.value("p2"), false);
        // The install used a local folder, so the latest request on the server is one of the two
        // health probes.
        QCOMPARE(_catalog.server().requests().constLast().header("Accept"), QByteArray("application/json"));
    }
};

QUILLMOOR_TEST_MAIN(TestPluginManager)
#include "test_plugin_manager.moc"
