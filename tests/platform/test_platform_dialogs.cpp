#include "file_dialogs_plugin.h"
#include "platform/host_service_registry.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_url_opener.h"
#include "support/qml_test_host.h"
#include "support/run_task.h"
#include "url_opener_plugin.h"
#include "support/test_class.h"

#include <QColor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(QList<FileDialogFilter>)

namespace {
const QList<FileDialogFilter> programFilters{{QStringLiteral("程序文件"), {"arm", "json"}}};

// A caller as the pages use it: reaches the dialogs only through the registry, and drops the
// answer when its page went away while the dialog was up.
class ProgramFileCaller : public QObject {
public:
    explicit ProgramFileCaller(const HostServiceRegistry& platform) : _platform(platform) {}

    QCoro::Task<void> saveAs(QString name)
    {
        QPointer<ProgramFileCaller> self(this);
        // Built before the co_await: GCC 12 destroys braced temporaries in it twice.
        FileDialogRequest request{QStringLiteral("保存程序"), programFilters, std::nullopt, name + QStringLiteral(".arm")};
        auto path = co_await _platform.fileDialogs->saveFile(std::move(request));
        if (self) {
            outcomes << path.value_or(QStringLiteral("cancelled"));
        }
    }

    QCoro::Task<void> load()
    {
        QPointer<ProgramFileCaller> self(this);
        FileDialogRequest request{std::nullopt, programFilters, std::nullopt, std::nullopt};
        auto path = co_await _platform.fileDialogs->openFile(std::move(request));
        if (self) {
            outcomes << path.value_or(QStringLiteral("cancelled"));
        }
    }

    QStringList outcomes;

private:
    const HostServiceRegistry& _platform;
};

// Receives what QDesktopServices hands to a registered scheme handler.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> received;

public slots:
    void handle(const QUrl& url) { received << url; }
};
}  // namespace

class TestPlatformDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<QmlTestHost> _host;
    QPointer<QQuickWindow> _window;

    QObject* shownDialog()
    {
        QObject* dialog = nullptr;
        (void)testwait::until([&] {
            dialog = _window ? _window->findChild<QObject*>(QStringLiteral("fileDialog")) : nullptr;
            return dialog && dialog->property("visible").toBool();
        }, 5000);
        return dialog;
    }

    // The shown implementation of the dialog (QtQuick.Dialogs keeps the wrapper apart).
    QObject* shownImplementation()
    {
        QObject* found = nullptr;
        for (QObject* object : _window->findChildren<QObject*>()) {
            if (object->inherits("QQuickFileDialogImpl")) {
                found = object;
            }
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        // The station's style, whose dialog panel is raised by a shadow effect.
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void cleanup()
    {
        delete _window;
        _host.reset();
    }

    // The fakes: answers in queue order, an empty queue cancels, every request is recorded.
    void fakeDialogsAnswerInOrder()
    {
        FakeFileDialogs dialogs;
        dialogs.answers = {QStringLiteral("/tmp/a.arm"), std::nullopt};
        HostServiceRegistry platform;
        platform.fileDialogs = &dialogs;
        ProgramFileCaller caller(platform);

        runTask(caller.saveAs(QStringLiteral("抓取")));
        runTask(caller.load());
        runTask(caller.load());

        QCOMPARE(caller.outcomes, (QStringList{"/tmp/a.arm", "cancelled", "cancelled"}));
        QCOMPARE(dialogs.requests.size(), 3);
        QCOMPARE(dialogs.requests[0].kind, FakeFileDialogs::Kind::save);
        const FileDialogRequest save{QStringLiteral("保存程序"), programFilters, std::nullopt, QStringLiteral("抓取.arm")};
        QCOMPARE(dialogs.requests[0].request, save);
        QCOMPARE(dialogs.requests[1].kind, FakeFileDialogs::Kind::open);
        QCOMPARE(dialogs.requests[1].request.title, std::nullopt);
        QCOMPARE(dialogs.requests[1].request.filters, programFilters);
    }

    // A held dialog answers after its caller is gone: the answer is dropped, nothing crashes.
    void fakeDialogHeldPastItsCaller()
    {
        FakeFileDialogs dialogs;
        dialogs.hold = true;
        dialogs.answers = {QStringLiteral("/tmp/late.arm"), QStringLiteral("/tmp/next.arm")};
        HostServiceRegistry platform;
        platform.fileDialogs = &dialogs;
        auto caller = std::make_unique<ProgramFileCaller>(platform);
        QCoro::Task<void> pending = caller->load();
        QCOMPARE(dialogs.openDialogs, 1);
        caller.reset();
        dialogs.release();
        runTask(std::move(pending));
        QCOMPARE(dialogs.openDialogs, 0);

        // The next request gets the next answer.
        dialogs.hold = false;
        ProgramFileCaller next(platform);
        runTask(next.load());
        QCOMPARE(next.outcomes, QStringList{"/tmp/next.arm"});
    }

    void nameFilters_data()
    {
        QTest::addColumn<QList<FileDialogFilter>>("filters");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("programs") << programFilters << QStringList{"程序文件 (*.arm *.json)"};
        QTest::newRow("unnamed") << QList<FileDialogFilter>{{QString(), {"json"}}} << QStringList{"(*.json)"};
        QTest::newRow("two") << QList<FileDialogFilter>{{"点云", {"ply", "pcd"}}, {"模型", {"glb"}}}
                             << QStringList{"点云 (*.ply *.pcd)", "模型 (*.glb)"};
        QTest::newRow("none") << QList<FileDialogFilter>{} << QStringList{};
    }
    void nameFilters()
    {
        QFETCH(QList<FileDialogFilter>, filters);
        QFETCH(QStringList, expected);
        QCOMPARE(FileDialogsPlugin::nameFilters(filters), expected);
    }

    void hostDialogWithoutWindowCancels()
    {
        FileDialogsPlugin plugin;
        QTest::ignoreMessage(QtWarningMsg, "【文件对话框】没有可显示对话框的窗口");
        QCOMPARE(runTask(plugin.openFile({})), std::nullopt);
    }

    void hostDialog_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("answer");  // "reject", "accept" or "closeWindow"
        QTest::newRow("open, cancelled") << false << "reject";
        QTest::newRow("open, chosen") << false << "accept";
        QTest::newRow("save, cancelled") << true << "reject";
        QTest::newRow("save, chosen") << true << "accept";
        QTest::newRow("window closed while open") << false << "closeWindow";
    }
    // The QtQuick.Dialogs dialog opens over the window with the request's settings and ends
    // with the chosen local path, or none for a cancel or a window that went away.
    void hostDialog()
    {
        QFETCH(bool, save);
        QFETCH(QString, answer);
        _host = std::make_unique<QmlTestHost>();
        _window = _host->loadWindow("import QtQuick\nWindow { width: 900; height: 700; visible: true }");
        QVERIFY(_window);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString chosen = folder.filePath(QStringLiteral("抓取.arm"));
        // A file to open; a save goes to a new one (replacing a file is asked first).
        if (!save) {
            QFile file(chosen);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        FileDialogsPlugin plugin;
        FileDialogRequest request{std::nullopt, programFilters, folder.path(), std::nullopt};
        if (save) {
            request.title = QStringLiteral("保存程序");
            request.suggestedName = QStringLiteral("../抓取.arm");
        }
        QCoro::Task<std::optional<QString>> pending = save ? plugin.saveFile(request) : plugin.openFile(request);
        QPointer<QObject> dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), request.title.value_or(QString()));
        QCOMPARE(dialog->property("fileMode").toInt(), save ? 2 : 0);
        QCOMPARE(dialog->property("nameFilters").toStringList(), QStringList{"程序文件 (*.arm *.json)"});
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder.path()));
        if (save) {
            // Only the name is proposed, in the start folder.
            QCOMPARE(dialog->property("selectedFile").toUrl(), QUrl::fromLocalFile(chosen));
        }

        std::optional<QString> expected;
        if (answer == QLatin1String("accept")) {
            // What the user clicks lands in the shown implementation, which the wrapper reads on accept.
            int shown = 0;
            for (QObject* object : _window->findChildren<QObject*>()) {
                if (object->inherits("QQuickFileDialogImpl")) {
                    object->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
                    ++shown;
                }
            }
            QCOMPARE(shown, 1);
            QMetaObject::invokeMethod(dialog, "accept");
            expected = chosen;
        } else if (answer == QLatin1String("reject")) {
            QMetaObject::invokeMethod(dialog, "reject");
        } else {
            delete _window;
        }
        const std::optional<QString> got = runTask(std::move(pending), 5000);
        QCOMPARE(got.value_or(QStringLiteral("<none>")), expected.value_or(QStringLiteral("<none>")));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);
    }

    void hostDialogLooksItsPart_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("open") << false;
        QTest::newRow("save") << true;
    }
    // The dialog draws its own panel under this program's scene graph (under the software one
    // without the style's shadow, with a light edge instead), so that its rows and buttons never
    // stand straight on the page; a save dialog's accept button reads "保存".
    void hostDialogLooksItsPart()
    {
        QFETCH(bool, save);
        _host = std::make_unique<QmlTestHost>();
        _window = _host->loadWindow("import QtQuick\nWindow { width: 900; height: 700; visible: true; color: \"#336699\" }");
        QVERIFY(_window);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        FileDialogsPlugin plugin;
        const FileDialogRequest request{QStringLiteral("保存程序"), programFilters, folder.path(), QStringLiteral("a.arm")};
        QCoro::Task<std::optional<QString>> pending = save ? plugin.saveFile(request) : plugin.openFile(request);
        QPointer<QObject> dialog = shownDialog();
        QVERIFY(dialog);
        QObject* shown = shownImplementation();
        QVERIFY(shown);

        QStringList labels;
        for (QObject* button : shown->findChildren<QObject*>()) {
            if (button->inherits("QQuickAbstractButton") && button->property("visible").toBool()) {
                labels << button->property("text").toString();
            }
        }
        QCOMPARE(labels.contains(QStringLiteral("保存")), save);

        auto* panel = shown->property("background").value<QQuickItem*>();
        QVERIFY(panel);
        const bool software = _window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        QCOMPARE(QQmlProperty::read(panel, QStringLiteral("layer.enabled")).toBool(), !software);
        QCOMPARE(QQmlProperty::read(panel, QStringLiteral("border.width")).toReal() > 0 && software, software);
        // The dialogs' colour, and no second surface under the buttons.
        QCOMPARE(panel->property("color").value<QColor>(), QColor(0x1E, 0x29, 0x3B));
        for (QObject* part : shown->findChildren<QObject*>()) {
            if (part->inherits("QQuickDialogButtonBox")) {
                auto* strip = part->property("background").value<QQuickItem*>();
                QVERIFY(!strip || !strip->isVisible());
            }
        }
        // Drawn: a point just inside the panel's lower left corner differs from one just outside.
        QTRY_VERIFY_WITH_TIMEOUT(shown->property("opened").toBool(), 5000);
        const QImage image = _window->grabWindow();
        const QPointF corner = panel->mapToScene(QPointF(0, panel->height()));
        const QRgb inside = image.pixel(qRound(corner.x()) + 6, qRound(corner.y()) - 6);
        const QRgb outside = image.pixel(qRound(corner.x()) - 6, qRound(corner.y()) - 6);
        QVERIFY2(qAbs(qRed(inside) - qRed(outside)) + qAbs(qGreen(inside) - qGreen(outside))
                     + qAbs(qBlue(inside) - qBlue(outside)) > 24,
                 qPrintable(QStringLiteral("%1 against %2").arg(inside, 0, 16).arg(outside, 0, 16)));

        QMetaObject::invokeMethod(dialog, "reject");
        QCOMPARE(runTask(std::move(pending), 5000), std::nullopt);
    }

    // Without a start folder of the caller's, the first dialog opens in the home folder (not
    // the program's working folder), the next one where the last file was chosen.
    void hostDialogStartsAtHomeThenLastFolder()
    {
        _host = std::make_unique<QmlTestHost>();
        _window = _host->loadWindow("import QtQuick\nWindow { width: 900; height: 700; visible: true }");
        QVERIFY(_window);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString chosen = folder.filePath(QStringLiteral("程序.arm"));
        QFile file(chosen);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FileDialogsPlugin plugin;

        const FileDialogRequest unplaced{std::nullopt, programFilters, std::nullopt, std::nullopt};
        QCoro::Task<std::optional<QString>> first = plugin.openFile(unplaced);
        QPointer<QObject> dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
        for (QObject* object : _window->findChildren<QObject*>()) {
            if (object->inherits("QQuickFileDialogImpl")) {
                object->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
            }
        }
        QMetaObject::invokeMethod(dialog, "accept");
        QCOMPARE(runTask(std::move(first), 5000), std::optional<QString>(chosen));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 5000);

        QCoro::Task<std::optional<QString>> second = plugin.saveFile(unplaced);
        dialog = shownDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder.path()));
        QMetaObject::invokeMethod(dialog, "reject");
        QCOMPARE(runTask(std::move(second), 5000), std::nullopt);
    }

    void urlOpener_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("handled scheme") << QUrl("quillmoor-test://dl.example/app?x=1") << true;
        QTest::newRow("invalid address") << QUrl() << false;
    }
    // The host's opener hands the address to the desktop's handler for its scheme.
    void urlOpener()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        UrlSink sink;
        QDesktopServices::setUrlHandler(QStringLiteral("quillmoor-test"), &sink, "handle");
        UrlOpenerPlugin opener;
        QCOMPARE(opener.openUrl(url), opened);
        QCOMPARE(sink.received, opened ? QList<QUrl>{url} : QList<QUrl>{});
        QDesktopServices::unsetUrlHandler(QStringLiteral("quillmoor-test"));
    }
};

QUILLMOOR_TEST_MAIN(TestPlatformDialogs)
#include "test_platform_dialogs.moc"
