#include "navigation/app_navigator.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "support/plain_text_check.h"
#include "support/quick_items.h"
#include "widgets/global_status_bar_state.h"
#include "widgets/gui_update_prompt.h"
#include "widgets/operation_preflight_dialog.h"
#include "utils/guarded_zone.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <QCoroTask>

void qml_register_types_Quillmoor();

// The shell shows the status bar and the function centre once connected, and every dialog of
// this area loads in the dialog host without a QML warning; every text item shows plain text.
class TestShellViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qml_register_types_Quillmoor(); }

    void connectedViewsAndDialogs()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|failed to load")));
        ProviderScope scope;
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl(QStringLiteral("qrc:/Quillmoor/main/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        window->show();  // popups only stay open in a shown window
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem* root = window->contentItem();
        auto* shell = engine.rootObjects().constFirst()->findChild<MyAppState*>();
        QVERIFY(shell);

        // An announced name that looks like markup.
        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{"ip", "127.0.0.1"},
                                                             {"serial", "S1"},
                                                             {"remote_display_name", "<b>arm</b>"},
                                                             {"camera_connection_mode", "disconnected"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QTRY_VERIFY_WITH_TIMEOUT(shell->connected(), 2000);
        shell->tapTab(int(shell->navItems().size()) - 1);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("featureGrid")).size(), 1, 3000);
        QCOMPARE(itemsNamed(root, QStringLiteral("disconnectButton")).size(), 1);
        QCOMPARE(itemsNamed(root, QStringLiteral("notConnectedBanner")).size(), 1);
        VERIFY_ONLY_PLAIN_TEXT(root);

        AppNavigator& navigator = *shell->navigator();
        auto* bar = engine.rootObjects().constFirst()->findChild<GlobalStatusBarState*>();
        QVERIFY(bar);
        QCOMPARE(bar->cameraText(), QStringLiteral("未启用"));
        QVERIFY(bar->cameraCrossedOut());

        // Each dialog opens (the host builds it and it stays open) and closes through its handle.
        QList<QPointer<DialogHandle>> handles;
        connect(&navigator, &AppNavigator::dialogOpened, this, [&handles](DialogHandle* h) { handles << h; });
        AppUpdateCheckResult update;
        update.currentVersion = QStringLiteral("1.0.0");
        const QList<std::pair<const char*, std::function<void()>>> openers{
            {"progress",
             [&] {
                 navigator.openDialog(dialogUrl(u"ProgressDialog"), {{"headline", "正在安全断开连接"},
                                                                     {"detail", "请稍候，不要关闭窗口..."},
                                                                     {"look", "shell"}});
             }},
            {"device", [&] { bar->showConnectedRobotInfoDialog(); }},
            {"latency", [&] { bar->showLatencyInfoDialog(); }},
            {"disconnect", [&] { bar->requestDisconnect(); }},
            {"preflight",
             [&] {
                 guarded_zone::spawn(showOperationPreflightDialog(
                     navigator, scope, *OperationPreflightService().checkFirmwareUpgrade(true, true)));
             }},
            {"update",
             [&] {
                 navigator.openDialog(QUrl(QStringLiteral("qrc:/Quillmoor/widgets/ShellDialog.qml")),
                                      GuiUpdatePrompt::dialogProperties(update));
             }},
        };
        for (const auto& [name, open] : openers) {
            handles.clear();
            open();
            QTRY_COMPARE_WITH_TIMEOUT(handles.size(), 1, 2000);
            QTest::qWait(50);
            QVERIFY2(handles[0] && handles[0]->isOpen(), name);  // not closed for failing to load
            VERIFY_ONLY_PLAIN_TEXT(root);
            handles[0]->close();
            QTest::qWait(50);
            QCOMPARE(navigator.openDialogCount(), 0);
        }
    }

    // The shell pads the bar (the page padding on the left, its own steps on the other sides)
    // and the function centre's app bar takes the theme's height, by device class.
    void barPaddingAndAppBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("side");  // left and right, width units
        QTest::addColumn<double>("top");   // height units
        QTest::addColumn<double>("bottom");
        QTest::addColumn<double>("appBar");
        QTest::newRow("mobile") << 500 << 12.0 << 6.0 << 8.0 << 96.0;
        QTest::newRow("tablet") << 800 << 16.0 << 8.0 << 10.0 << 112.0;
        QTest::newRow("desktop") << 1300 << 24.0 << 10.0 << 12.0 << 112.0;
    }
    void barPaddingAndAppBar()
    {
        QFETCH(int, width);
        QFETCH(double, side);
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(double, appBar);
        ProviderScope scope;
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl(QStringLiteral("qrc:/Quillmoor/main/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        window->resize(width, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem* root = window->contentItem();
        auto* shell = engine.rootObjects().constFirst()->findChild<MyAppState*>();
        QVERIFY(shell);
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{{"serial", "S1"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QTRY_VERIFY_WITH_TIMEOUT(shell->connected(), 2000);
        shell->tapTab(int(shell->navItems().size()) - 1);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("functionAppBar")).size(), 1, 3000);
        QCOMPARE(shell->windowWidth(), double(width));

        QQuickItem* slot = itemsNamed(root, QStringLiteral("statusBarSlot")).value(0);
        QQuickItem* bar = itemsNamed(root, QStringLiteral("globalStatusBar")).value(0);
        QVERIFY(slot && bar);
        const QRectF outer = slot->mapRectToScene(QRectF(0, 0, slot->width(), slot->height()));
        const QRectF inner = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        QVERIFY(inner.height() > 0);
        QCOMPARE(inner.left() - outer.left(), side * shell->scaleWidth());
        QCOMPARE(outer.right() - inner.right(), side * shell->scaleWidth());
        QCOMPARE(inner.top() - outer.top(), top * shell->scaleHeight());
        QCOMPARE(outer.bottom() - inner.bottom(), bottom * shell->scaleHeight());
        QCOMPARE(itemsNamed(root, QStringLiteral("functionAppBar")).value(0)->height(), appBar * shell->scaleHeight());
    }
};

QTEST_MAIN(TestShellViews)
#include "test_shell_views.moc"
