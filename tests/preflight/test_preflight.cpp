/*
 * Exercises the checks that can block an operation before it starts, and the dialog that reports
 * the blocker. The table-driven tests call OperationPreflightService with plain flags and compare
 * the title, message and action of the first blocker it returns. The remaining tests follow a
 * blocker through the whole path: the dialog shows it, its state posts a command into
 * appShellCommandProvider, and the shell consumes that command. Since the shell reacts through the
 * event loop, those tests call settle() before they look at the outcome.
 */
#include "navigation/app_navigator.h"
#include "main/my_app_state.h"
#include "providers/app_shell_provider.h"
#include "providers/robot_provider.h"
#include "services/operation_preflight_service.h"
#include "support/dialog_answerer.h"
#include "widgets/operation_preflight_dialog.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using Mode = CameraConnectionMode;
// Lets the enum be stored in a QVariant, which is how addColumn and QFETCH carry the mode column.
Q_DECLARE_METATYPE(CameraConnectionMode)

namespace {
// Runs the event loop a fixed number of times instead of once, because handling one event may
// queue another, for example when a resumed coroutine schedules its next step. An assertion on
// queued work belongs after this call.
void settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

// The state object the last opened preflight dialog was given.
OperationPreflightDialogState* dialogState(DialogHandle* handle)
{
    // The dialog's state travels as a plain QObject pointer in the handle's property map. The cast
    // gives null when the entry is absent or has another type, so callers can test the result; the
    // handle itself must not be null.
    return qobject_cast<OperationPreflightDialogState*>(
        handle->properties().value(QStringLiteral("state")).value<QObject*>());
}
}  // namespace

class TestPreflight : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs the configured camera mode with the link state and the feature's two
    // requirements. Only Mode::disconnected counts as a missing camera: autoDetect passes even
    // though no camera has been found yet.
    void featureEntryRules_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("requiresCamera");
        QTest::addColumn<bool>("requiresConnection");
        QTest::addColumn<QString>("title");  // empty: no blocker

        QTest::newRow("camera only, offline, no camera") << Mode::disconnected << false << true << false
                                                         << "视觉抓取需要末端相机";
        QTest::newRow("camera only, offline, auto") << Mode::autoDetect << false << true << false << "";
        QTest::newRow("camera only, connected camera") << Mode::connected << false << true << false << "";
        // Both requirements fail here, and the title shows that the connection is checked first.
        // The next row, with the link up, lets the camera blocker through.
        QTest::newRow("both, offline, no camera: connection wins") << Mode::disconnected << false << true << true
                                                                   << "视觉抓取暂时无法打开";
        QTest::newRow("both, online, no camera") << Mode::disconnected << true << true << true << "视觉抓取需要末端相机";
        QTest::newRow("both, online, auto") << Mode::autoDetect << true << true << true << "";
        QTest::newRow("connection only, offline") << Mode::autoDetect << false << false << true << "视觉抓取暂时无法打开";
        QTest::newRow("neither, offline, no camera") << Mode::disconnected << false << false << false << "";
    }
    void featureEntryRules()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, connected);
        QFETCH(bool, requiresCamera);
        QFETCH(bool, requiresConnection);
        QFETCH(QString, title);
        const PreflightResult blocker = OperationPreflightService().checkFeatureEntry(
            mode, QStringLiteral("视觉抓取"), connected, requiresCamera, requiresConnection);
        // An empty result is mapped to an empty string so that passing and blocked rows share one
        // comparison.
        QCOMPARE(blocker ? blocker->title : QString(), title);
        if (blocker) {
            // Both kinds of entry blocker send the operator to the connection page, as the camera
            // mode is changed there too.
            QCOMPARE(blocker->action, std::optional(OperationPreflightAction::goConnectionPage));
        }
    }

    void featureEntryTexts()
    {
        const OperationPreflightService service;
        const PreflightResult connection =
            service.checkFeatureEntry(Mode::autoDetect, QStringLiteral("视觉抓取"), false, true, true);
        QVERIFY(connection);
        QCOMPARE(connection->message, QStringLiteral("请先连接机械臂，再进入视觉抓取。"));
        QCOMPARE(connection->suggestion, QStringLiteral("建议先回到“连接”页完成设备连接。"));
        const PreflightResult camera =
            service.checkFeatureEntry(Mode::disconnected, QStringLiteral("手眼标定"), true, true, true);
        QVERIFY(camera);
        QCOMPARE(camera->message, QStringLiteral("当前设备配置为未连接末端相机，暂时无法进入手眼标定。"));
        QCOMPARE(camera->suggestion,
                 QStringLiteral("建议先回到“连接”页，在设备配置中将末端相机改为“自动检测”或“已连接相机”。"));
    }

    void fixedChecks_data()
    {
        // The meaning of a and b depends on the check. For program they are "has blocks" and
        // "connected", for replay "trajectory selected" and "connected", for firmware "still
        // connected" and "OTA present"; teaching reads a alone, as "connected".
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("a");
        QTest::addColumn<bool>("b");
        QTest::addColumn<QString>("message");  // empty: no blocker
        QTest::addColumn<int>("action");       // -1 none, else the enum value

        QTest::newRow("program: no blocks beats no link") << "program" << false << false << "当前程序里还没有积木块。" << -1;
        QTest::newRow("program: no link") << "program" << true << false << "当前还没有连接机械臂，无法执行程序。" << 0;
        QTest::newRow("program: ok") << "program" << true << true << "" << -1;
        QTest::newRow("teaching: no link") << "teaching" << false << false
                                           << "当前还没有连接机械臂，无法进入零重力录制。" << 0;
        QTest::newRow("teaching: ok") << "teaching" << true << false << "" << -1;
        QTest::newRow("replay: no selection") << "replay" << false << false << "请先选择一条轨迹，再开始重播。" << -1;
        QTest::newRow("replay: no link") << "replay" << true << false << "当前还没有连接机械臂，无法发送轨迹重播指令。"
                                         << 0;
        QTest::newRow("replay: ok") << "replay" << true << true << "" << -1;
        // Firmware reverses the usual rule: an open link blocks the upgrade. With a true and b
        // false both conditions fail, and the link is reported first with action 1,
        // disconnectRobot.
        QTest::newRow("firmware: connected beats ota") << "firmware" << true << false << "当前 GUI 仍与机械臂保持连接。"
                                                       << 1;
        QTest::newRow("firmware: no ota") << "firmware" << false << false << "检测到该终端尚未启用 OTA 基座。" << -1;
        QTest::newRow("firmware: ok") << "firmware" << false << true << "" << -1;
    }
    void fixedChecks()
    {
        QFETCH(QString, check);
        QFETCH(bool, a);
        QFETCH(bool, b);
        QFETCH(QString, message);
        QFETCH(int, action);
        const OperationPreflightService service;
        PreflightResult blocker;
        if (check == QLatin1String("program")) {
            blocker = service.checkProgramRun(a, b);
        } else if (check == QLatin1String("teaching")) {
            blocker = service.checkTeachingStart(a);
        } else if (check == QLatin1String("replay")) {
            blocker = service.checkReplayStart(a, b);
        } else {
            blocker = service.checkFirmwareUpgrade(a, b);
        }
        QCOMPARE(blocker ? blocker->message : QString(), message);
        // The action column is compared only for blocked rows, so the -1 in the "ok" rows is a
        // filler.
        if (blocker) {
            QCOMPARE(blocker->action ? int(*blocker->action) : -1, action);
        }
    }

    void actionLabels()
    {
        QCOMPARE(operationPreflightActionLabel(OperationPreflightAction::goConnectionPage), QStringLiteral("去连接页"));
        QCOMPARE(operationPreflightActionLabel(OperationPreflightAction::disconnectRobot), QStringLiteral("先断开"));
        QCOMPARE(shellCommandFor(OperationPreflightAction::disconnectRobot), AppShellCommand::disconnectRobot);
    }

    // The action posts the command, then closes; the shell then closes every page and dialog
    // and selects the connection tab.
    void actionPostsCommandAndShellCarriesItOut()
    {
        ProviderScope scope;
        MyAppState shell;
        shell.setWindowWidth(1200);
        scope.set(selectedRobotProvider,
                  std::optional<SelectedRobot>(SelectedRobot{{"ip", "127.0.0.1"}, {"serial", "S1"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        settle();
        shell.tapTab(3);
        AppNavigator& navigator = *shell.navigator();
        navigator.push(QUrl(QStringLiteral("qrc:/page.qml")));
        navigator.push(QUrl(QStringLiteral("qrc:/page2.qml")));
        // Held in a QPointer because the shell may delete the dialog when it closes it; the check
        // near the end accepts either a deleted or a closed one.
        QPointer<DialogHandle> other = navigator.openDialog(QUrl(QStringLiteral("qrc:/other.qml")));
        settle();
        QCOMPARE(shell.selectedIndex(), 3);

        DialogAnswerer dialogs(navigator);
        // The link flag is passed as false although the provider says connected: the service
        // judges by its arguments alone, which guarantees a blocker to show.
        const PreflightResult blocker =
            OperationPreflightService().checkFeatureEntry(Mode::autoDetect, QStringLiteral("视觉抓取"), false, true, true);
        bool finished = false;
        // Everything is passed as a parameter instead of captured. The lambda is a temporary that
        // dies at the end of this statement, so captures would dangle once the coroutine resumes,
        // while parameters live in its frame. The task starts at once, so the dialog is already
        // open on the next line.
        auto task = [](AppNavigator& nav, ProviderScope& s, OperationPreflightBlocker b, bool& done) -> QCoro::Task<void> {
            co_await showOperationPreflightDialog(nav, s, b);
            done = true;
        }(navigator, scope, *blocker, finished);
        DialogHandle* handle = dialogs.last();
        QVERIFY(handle);
        OperationPreflightDialogState* state = dialogState(handle);
        QVERIFY(state);
        QCOMPARE(state->title(), QStringLiteral("视觉抓取暂时无法打开"));
        QCOMPARE(state->actionLabel(), QStringLiteral("去连接页"));

        // Records what the provider holds at the moment the dialog finishes, which proves the
        // command was posted before the close and not after it.
        std::optional<AppShellCommand> postedWhenClosed;
        connect(handle, &DialogHandle::finished, this,
                [&] { postedWhenClosed = scope.read(appShellCommandProvider); });
        state->runAction();
        // Checked before settle(), since the shell resets the provider to nullopt once it has
        // handled the command.
        QCOMPARE(postedWhenClosed, std::optional(AppShellCommand::goConnectionPage));
        settle();
        QVERIFY(finished);
        // Only the root page is left: both pushed pages are gone.
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.openDialogCount(), 0);
        QVERIFY(!other || !other->isOpen());
        QCOMPARE(shell.selectedIndex(), 0);
        QCOMPARE(scope.read(appShellCommandProvider), std::nullopt);
    }

    void dismissPostsNothing()
    {
        // No shell is created, so nothing would consume a posted command and it would still be in
        // the provider at the final check.
        ProviderScope scope;
        AppNavigator navigator;
        DialogAnswerer dialogs(navigator);
        // A program without blocks gives a blocker that has no action, hence the empty label
        // below.
        const PreflightResult blocker = OperationPreflightService().checkProgramRun(false, false);
        QVERIFY(blocker && !blocker->action);
        auto task = showOperationPreflightDialog(navigator, scope, *blocker);
        DialogHandle* handle = dialogs.last();
        QVERIFY(handle);
        QCOMPARE(dialogState(handle)->actionLabel(), QString());
        dialogState(handle)->dismiss();
        QCOMPARE(navigator.openDialogCount(), 0);
        QCOMPARE(scope.read(appShellCommandProvider), std::nullopt);
    }

    // "先断开" of the firmware blocker makes the shell run its disconnect.
    void disconnectActionRunsTheShellDisconnect()
    {
        // Declared before the shell so that it is destroyed after it.
        ProviderScope scope;
        MyAppState shell;
        int runs = 0;
        shell.setDisconnectHook([&runs]() -> QCoro::Task<void> {
            ++runs;
            co_return;
        });
        DialogAnswerer dialogs(*shell.navigator());
        auto task = showOperationPreflightDialog(*shell.navigator(), scope,
                                                 *OperationPreflightService().checkFirmwareUpgrade(true, true));
        DialogHandle* handle = dialogs.last();
        QVERIFY(handle);
        dialogState(handle)->runAction();
        settle();
        // Exactly one run rules out both a lost command and one handled twice.
        QCOMPARE(runs, 1);
        QCOMPARE(scope.read(appShellCommandProvider), std::nullopt);
    }
};

QUILLMOOR_TEST_MAIN(TestPreflight)
#include "test_preflight.moc"
