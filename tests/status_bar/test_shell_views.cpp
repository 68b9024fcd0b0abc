#include "main/app_navigator.h"
#include "main/my_app_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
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
// this area loads in the dialog host without a QML warning.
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

        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{
                                             {"ip", "127.0.0.1"}, {"serial", "S1"}, {"camera_connection_mode", "disconnected"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QTRY_VERIFY_WITH_TIMEOUT(shell->connected(), 2000);
        shell->tapTab(int(shell->navItems().size()) - 1);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("featureGrid")).size(), 1, 3000);
        QCOMPARE(itemsNamed(root, QStringLiteral("disconnectButton")).size(), 1);
        QCOMPARE(itemsNamed(root, QStringLiteral("notConnectedBanner")).size(), 1);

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
                 navigator.openDialog(QUrl(QStringLiteral("qrc:/Quillmoor/widgets/ShellProgressDialog.qml")),
                                      {{"title", "正在安全断开连接"}, {"subtitle", "请稍候，不要关闭窗口..."}});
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
            handles[0]->close();
            QTest::qWait(50);
            QCOMPARE(navigator.openDialogCount(), 0);
        }
    }
};

QTEST_MAIN(TestShellViews)
#include "test_shell_views.moc"
