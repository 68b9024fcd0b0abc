/*
 * Loads the real main QML in a test host and checks what the shell draws once an arm is connected.
 * Both tests set the record and status cells in a scope, wait for the shell to report the
 * connection, and then go to the last tab, where the function centre is. One test opens a series
 * of dialogs in turn and requires each to stay open, show plain text and close again. The other
 * compares the status bar's padding and the app bar's height with the figures for three window
 * widths.
 */
#include "navigation/app_navigator.h"
#include "main/my_app_state.h"
#include "navigation/progress_model.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "services/robot_disconnect_flow.h"
#include "support/dialog_answerer.h"
#include "support/plain_text_check.h"
#include "support/qml_test_host.h"
#include "support/quick_items.h"
#include "widgets/global_status_bar_state.h"
#include "widgets/gui_update_prompt.h"
#include "widgets/operation_preflight_dialog.h"
#include "widgets/standard_dialogs.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <QCoroTask>

// The shell shows the status bar and the function centre once connected, and every dialog of
// this area loads in the dialog host without a QML warning; every text item shows plain text.
class TestShellViews : public QObject {
    Q_OBJECT
private slots:
    void connectedViewsAndDialogs()
    {
        // Turns any warning that names a qrc path or a failed load into a test failure. It has to
        // come before the main QML is loaded, or warnings from loading would go unnoticed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/|failed to load")));
        ProviderScope scope;
        QmlTestHost host;
        QVERIFY(host.loadMain());
        QVERIFY(host.show());  // popups only stay open in a shown window
        QQuickItem* root = host.root();
        auto* shell = host.find<MyAppState>();
        QVERIFY(shell);

        // An announced name that looks like markup.
        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{"ip", "127.0.0.1"},
                                                             {"serial", "S1"},
                                                             {"remote_display_name", "<b>arm</b>"},
                                                             {"camera_connection_mode", "disconnected"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        // The shell takes the cells up through the event loop, so the test waits here before it
        // uses anything that needs a connection.
        QTRY_VERIFY_WITH_TIMEOUT(shell->connected(), 2000);
        // Tabs count from 0 and the function centre is the last one, so the index follows the
        // number of items if tabs are added.
        shell->tapTab(int(shell->navItems().size()) - 1);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("featureGrid")).size(), 1, 3000);
        QCOMPARE(itemsNamed(root, QStringLiteral("disconnectButton")).size(), 1);
        QCOMPARE(itemsNamed(root, QStringLiteral("notConnectedBanner")).size(), 1);
        VERIFY_ONLY_PLAIN_TEXT(root);

        AppNavigator& navigator = *shell->navigator();
        auto* bar = host.find<GlobalStatusBarState>();
        QVERIFY(bar);
        // Follows from camera_connection_mode in the record: "disconnected" gives this text and
        // the crossed-out icon.
        QCOMPARE(bar->cameraText(), QStringLiteral("未启用"));
        QVERIFY(bar->cameraCrossedOut());

        // Each dialog opens (the host builds it and it stays open) and closes through its handle.
        DialogAnswerer dialogs(navigator);
        AppUpdateCheckResult update;
        update.currentVersion = QStringLiteral("1.0.0");
        // Each opener runs inside this function, so capturing locals by reference is enough. The
        // name serves as the failure message.
        const QList<std::pair<const char*, std::function<void()>>> openers{
            {"progress",
             [&] {
                 navigator.openProgress(new ProgressModel("正在安全断开连接", "请稍候，不要关闭窗口..."),
                                        DialogLook::shell);
             }},
            {"confirm",
             [&] {
                 // The navigator is passed as a parameter because the lambda is a temporary: it is
                 // gone while the coroutine still waits for the answer, and a capture would then
                 // dangle. The parameter is kept in the coroutine's own frame.
                 guarded_zone::spawn([](AppNavigator& n) -> QCoro::Task<void> {
                     // The markup in the message is deliberate input for the plain text check
                     // below.
                     ConfirmRequest request{"设置零点", "<b>请先</b>将目标轴移动到机械零位", "确认设置"};
                     co_await n.confirm(std::move(request));
                 }(navigator));
             }},
            {"exit", [&] { shell->disconnectFlow()->onWindowClose(); }},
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
                 // Opens the dialog directly with the prompt's properties, so no update check has
                 // to run first.
                 navigator.openDialog(QUrl(QStringLiteral("qrc:/Quillmoor/widgets/ConfirmDialog.qml")),
                                      GuiUpdatePrompt::dialogProperties(update));
             }},
        };
        for (const auto& [name, open] : openers) {
            // The count has to start at 0 for each entry, since the wait below looks for exactly
            // one new dialog.
            dialogs.clear();
            open();
            QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 1, 2000);
            // A dialog that fails to load is closed a little later, so the test waits before
            // asking whether it is still open.
            QTest::qWait(50);
            QVERIFY2(dialogs.first() && dialogs.first()->isOpen(), name);  // not closed for failing to load
            VERIFY_ONLY_PLAIN_TEXT(root);
            // Closed without an answer, which is not a yes: the exit and disconnect questions
            // therefore start nothing.
            dialogs.first()->close();
            QTest::qWait(50);
            QCOMPARE(navigator.openDialogCount(), 0);
        }
    }

    // The shell pads the bar (the page padding on the left, its own steps on the other sides)
    // and the function centre's app bar takes the theme's height, by device class.
    void barPaddingAndAppBar_data()
    {
        // The rows give sizes in design units, not pixels. Each is multiplied by the shell's scale
        // before it is compared.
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
        QmlTestHost host;
        QVERIFY(host.loadMain(QSize(width, 800)));
        QVERIFY(host.show());
        QQuickItem* root = host.root();
        auto* shell = host.find<MyAppState>();
        QVERIFY(shell);
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{{"serial", "S1"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        QTRY_VERIFY_WITH_TIMEOUT(shell->connected(), 2000);
        shell->tapTab(int(shell->navItems().size()) - 1);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(root, QStringLiteral("functionAppBar")).size(), 1, 3000);
        // The expected values hold only for the width asked for. A host window of another size
        // could fall into another device class.
        QCOMPARE(shell->windowWidth(), double(width));

        // value(0) gives a null pointer for an empty list, so a missing item fails the QVERIFY
        // below instead of crashing.
        QQuickItem* slot = itemsNamed(root, QStringLiteral("statusBarSlot")).value(0);
        QQuickItem* bar = itemsNamed(root, QStringLiteral("globalStatusBar")).value(0);
        QVERIFY(slot && bar);
        // Both rectangles are mapped to scene coordinates, which makes their edges comparable
        // whatever items lie between the slot and the bar.
        const QRectF outer = slot->mapRectToScene(QRectF(0, 0, slot->width(), slot->height()));
        const QRectF inner = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        // An empty bar could still have matching edges, so its height is checked first.
        QVERIFY(inner.height() > 0);
        // In the mobile row this is 12 times scaleWidth(). Left and right use the width scale, top
        // and bottom the height scale.
        QCOMPARE(inner.left() - outer.left(), side * shell->scaleWidth());
        QCOMPARE(outer.right() - inner.right(), side * shell->scaleWidth());
        QCOMPARE(inner.top() - outer.top(), top * shell->scaleHeight());
        QCOMPARE(outer.bottom() - inner.bottom(), bottom * shell->scaleHeight());
        QCOMPARE(itemsNamed(root, QStringLiteral("functionAppBar")).value(0)->height(), appBar * shell->scaleHeight());
    }
};

QUILLMOOR_TEST_MAIN(TestShellViews)
#include "test_shell_views.moc"
