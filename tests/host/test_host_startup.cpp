#include "host_startup.h"
#include "main/my_app_state.h"
#include "platform/screen_info.h"
#include "scene3d/gl_context.h"
#include "support/dialog_answerer.h"
#include "support/test_class.h"

#include <QLocale>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

namespace {
class FixedScreen : public ScreenInfo {
public:
    explicit FixedScreen(QRect area) : _area(area) {}
    QRect availableGeometry(const QWindow*) const override { return _area; }

private:
    QRect _area;
};
}  // namespace

class TestHostStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registersThePluginsInOrder();
    void centresOnTheDisplaysFreeArea_data();
    void centresOnTheDisplaysFreeArea();
    void opensTheWindowAndQuitsAfterAConfirmedClose();
};

void TestHostStartup::registersThePluginsInOrder()
{
    HostPlugins plugins;
    HostServiceRegistry registry;
    registerGeneratedPlugins(registry, plugins);

    const QStringList expected{
        QStringLiteral("mdns"),           QStringLiteral("file_dialogs"), QStringLiteral("gl_texture"),
        QStringLiteral("secure_storage"), QStringLiteral("app_info"),     QStringLiteral("screen_info"),
        QStringLiteral("preferences"),    QStringLiteral("ble"),          QStringLiteral("url_opener"),
        QStringLiteral("window_control"),
    };
    QCOMPARE(registry.registrationOrder(), expected);
    QCOMPARE(registry.mdnsBrowserFactory, &plugins.mdnsBrowsers);
    QCOMPARE(registry.fileDialogs, &plugins.fileDialogs);
    // The off-screen context is made when a 3D view first asks for it, not by registering.
    QVERIFY(registry.glContext == &scene3d::GlContext::shared);
    QCOMPARE(registry.secureStorage, &plugins.secureStorage);
    QCOMPARE(registry.appInfo, &plugins.appInfo);
    QCOMPARE(registry.screenInfo, &plugins.screenInfo);
    QCOMPARE(registry.preferences, &plugins.preferences);
    QCOMPARE(registry.bleCentral, &plugins.bleCentral);
    QCOMPARE(registry.urlOpener, &plugins.urlOpener);
    QCOMPARE(registry.windowControl, &plugins.windowControl);
    // The scanner is handed over but is not one of the registered plug-ins.
    QCOMPARE(registry.wifiScanner, &plugins.wifiScanner);
    // The two stores are separate: a preference never shows up as a secret.
    registry.preferences->write(QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(registry.preferences->read(QStringLiteral("k")), std::optional<QString>(QStringLiteral("v")));
    QCOMPARE(registry.secureStorage->read(QStringLiteral("k")), std::nullopt);
}

void TestHostStartup::centresOnTheDisplaysFreeArea_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("display with a panel on the left") << QRect(100, 0, 1600, 1000) << QPoint(300, 100);
    QTest::newRow("display smaller than the window") << QRect(0, 0, 1000, 600) << QPoint(-100, -100);
    QTest::newRow("no display: left where it is") << QRect() << QPoint(7, 9);
}

void TestHostStartup::centresOnTheDisplaysFreeArea()
{
    QFETCH(QRect, area);
    QFETCH(QPoint, position);
    QWindow window;
    window.setPosition(7, 9);
    FixedScreen screen(area);
    WindowControlPlugin control;
    control.setScreenInfo(&screen);
    control.attach(&window);
    control.setSize(QSize(1200, 800));
    control.center();
    QCOMPARE(window.position(), position);
}

void TestHostStartup::opensTheWindowAndQuitsAfterAConfirmedClose()
{
    prepareHostLook();
    HostStartup host;
    QVERIFY(host.start());
    // Registered before the entry routine: it found the window control and took the window.
    QCOMPARE(host.registry().registrationOrder().size(), 10);
    auto* window = qobject_cast<QQuickWindow*>(host.engine().rootObjects().value(0));
    QVERIFY(window);
    QCOMPARE(window->size(), QSize(1200, 800));
    QCOMPARE(window->minimumSize(), QSize(1024, 700));
    QCOMPARE(window->title(), QString());
    QVERIFY(window->isVisible());
    // Qt's own texts (standard buttons, the file dialog's labels and dates) are Chinese, loaded
    // before the engine made anything.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("打开"));
    QCOMPARE(QCoreApplication::translate("FileDialog", "Filter"), QStringLiteral("文件类型"));
    QCOMPARE(QCoreApplication::translate("FileDialog", "File name"), QStringLiteral("文件名"));
    QCOMPARE(QCoreApplication::translate("QQmlComponent", "Invalid empty URL"), QStringLiteral("空 URL 无效"));
    QCOMPARE(QLocale().language(), QLocale::Chinese);

    auto* state = window->findChild<MyAppState*>();
    QVERIFY(state);
    DialogAnswerer dialogs(*state->navigator());
    dialogs.answerNext(DialogPurpose::confirm, true);

    // The close button asks first; the accepted answer hides and destroys the window and ends
    // the loop. The guard only keeps a broken close from hanging the run.
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(30000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(!window->isVisible());
}

QUILLMOOR_TEST_MAIN(TestHostStartup)
#include "test_host_startup.moc"
