/*
 * Exercises the zero-setting commands and the configuration editing of a device dialog through its
 * state object alone, with no window. A test fills the shared provider cells, scripts the answer
 * to the confirmation, then runs the dialog's task and compares the recorded dialogs, frames and
 * notices. The answer must be in place before the task runs, because the confirmation is answered
 * while the task is waiting on it. The last test follows one configuration through a refused save,
 * an accepted save and a reopening.
 */
#include "page_fixture.h"

#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "support/recording_communicator.h"
#include "support/run_task.h"
#include "widgets/device_config_dialog.h"
#include "support/test_class.h"

#include <QTest>

namespace {
// Connects `serial` in the app-wide cells on a recording link.
std::shared_ptr<RecordingCommunicator> connectArm(ProviderScope& scope, const QString& serial)
{
    // Shared between the cell and the caller, so a test can still read the recorded commands after
    // it has emptied the cell.
    auto link = std::make_shared<RecordingCommunicator>(serial);
    scope.set(communicatorProvider, link);
    // The serial here is matched against the one the dialog was opened for; a different value
    // closes the gate even with a live link.
    scope.set(selectedRobotProvider, SelectedRobot{{"serial", serial}, {"ip", "127.0.0.2"}});
    scope.set(connectionStatusProvider, QStringLiteral("已连接"));
    return link;
}

// The device-config dialog of `serial` as the page opens it: its confirmations on the
// fixture's navigator, its notices through the page.
std::unique_ptr<DeviceConfigDialogState> openDialog(PageFixture& f, const QString& serial)
{
    auto dialog = std::make_unique<DeviceConfigDialogState>(f.scope, "臂", serial);
    dialog->setNavigator(&f.navigator);
    // Holds the fixture by reference, so the dialog must be destroyed before it; the tests declare
    // the fixture first for that reason.
    dialog->setNotice([&f](const QString& text, NoticeKind kind, int ms) { f.page->showNotice(text, kind, ms); });
    return dialog;
}
}  // namespace

class TestZeroTools : public QObject {
    Q_OBJECT
private slots:
    void describeDeviceConfig_data()
    {
        QTest::addColumn<DeviceConfig>("config");
        QTest::addColumn<QString>("text");
        // With the gripper off, the text leaves out both model and force.
        QTest::newRow("default") << DeviceConfig{} << "夹爪：未启用 · 相机自动检测";
        DeviceConfig full;
        full.gripperEnabled = true;
        full.gripperModel = GripperModel::compactParallel;
        full.gripperFeedforwardKp = 2;
        full.cameraConnectionMode = CameraConnectionMode::disconnected;
        full.developerMode = true;
        QTest::newRow("everything on") << full << "夹爪：T3S · 力度：2 · 无相机 · 开发者模式";
        DeviceConfig noModel;
        noModel.gripperEnabled = true;
        noModel.cameraConnectionMode = CameraConnectionMode::connected;
        // No force is set on this configuration, so the 4 in the text is the default of a fresh
        // DeviceConfig.
        QTest::newRow("gripper without model") << noModel << "夹爪：未选择型号 · 力度：4 · 相机已连接";
    }
    void describeDeviceConfig()
    {
        QFETCH(DeviceConfig, config);
        QFETCH(QString, text);
        QCOMPARE(device_config_ui::describeDeviceConfig(config), text);
    }

    // Confirmed joint 3 on the connected arm: exactly this frame, once, and the notice.
    void confirmedZeroSendsTheExactCommand_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("notice");
        // The index is a position in zeroTools(), counted from 0, while can_id counts from 1:
        // index 2 gives can_id 3.
        QTest::newRow("joint 3") << 2
                                 << R"({"type":"set_joint","can_id":3,"target_pos":0.0,"target_vel":0.0,"target_tau":0.0,"enable":false,"set_zero":true})"
                                 << "已发送关节 3 零点设置命令";
        // Index 6 follows the six joints at 0 to 5. The gripper frame has its own type and carries
        // neither can_id nor enable.
        QTest::newRow("gripper") << 6
                                 << R"({"type":"set_gripper","target_pos":0.0,"target_vel":0.0,"target_tau":0.0,"set_zero":true})"
                                 << "已发送夹爪零点设置命令";
    }
    void confirmedZeroSendsTheExactCommand()
    {
        QFETCH(int, index);
        QFETCH(QString, frame);
        QFETCH(QString, notice);
        PageFixture f;
        DeviceConfig stored;
        stored.gripperEnabled = true;
        stored.gripperModel = GripperModel::standardParallel;
        // Stored before the dialog opens, since the tool list is settled at opening; without the
        // enabled gripper there would be no entry at index 6.
        f.scope.get(robotDeviceConfigsProvider).saveConfigForSerial(stored, "S1");
        auto link = connectArm(f.scope, "S1");
        f.answer = [](DialogHandle* handle, const QString&) { handle->close(true); };
        auto dialog = openDialog(f, "S1");
        runTask(dialog->confirmAndSendZeroCommand(dialog->zeroTools().at(index)));
        QCOMPARE(f.dialogs, QStringList{"ConfirmDialog.qml"});
        QVERIFY(f.dialogProperties.first().value("message").toString().endsWith(
            "\n\n请先将目标轴移动到机械零位，再执行该操作。错误设置会导致后续姿态偏移。"));
        // Compares the whole list as text, so a repeated frame, a reordered key or 0 in place of
        // 0.0 fails.
        QCOMPARE(link->commands(), QStringList{frame});
        QCOMPARE(f.notices, QStringList{notice});
    }

    // Each of the three conditions alone blocks the tool, before any confirmation.
    void gate_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("withLink");
        QTest::addColumn<QString>("selected");
        QTest::newRow("not connected") << "未连接" << true << "S1";
        QTest::newRow("no link") << "已连接" << false << "S1";
        QTest::newRow("another arm") << "已连接" << true << "S2";
    }
    void gate()
    {
        QFETCH(QString, status);
        QFETCH(bool, withLink);
        QFETCH(QString, selected);
        PageFixture f;
        auto link = connectArm(f.scope, selected);
        if (!withLink) {
            // Only the cell loses the link; the local pointer remains for the check that nothing
            // was sent.
            f.scope.set(communicatorProvider, RobotCommunicatorPtr());
        }
        f.scope.set(connectionStatusProvider, status);
        auto dialog = openDialog(f, "S1");
        QVERIFY(!dialog->zeroAvailable());
        QCOMPARE(dialog->zeroHint(), QStringLiteral("请先连接当前这台机械臂后再进行零点设置。"));
        // Would confirm if asked, so a gate that let the tool through would show up as a recorded
        // dialog and a sent frame.
        f.answer = [](DialogHandle* handle, const QString&) { handle->close(true); };
        // The tool list is filled even while the gate is closed; only running a tool is blocked.
        runTask(dialog->confirmAndSendZeroCommand(dialog->zeroTools().first()));
        QVERIFY(f.dialogs.isEmpty());
        QVERIFY(link->commands().isEmpty());
        QCOMPARE(f.notices, QStringList{"请先连接当前这台机械臂后再进行零点设置"});
    }

    // The arm disconnects (or another one is selected) while the confirmation is open.
    void changeDuringConfirmationSendsNothing_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("disconnected") << 0;
        QTest::newRow("other arm selected") << 1;
    }
    void changeDuringConfirmationSendsNothing()
    {
        QFETCH(int, change);
        PageFixture f;
        auto link = connectArm(f.scope, "S1");
        // Runs while the task waits on the confirmation, after the first gate check has passed.
        // The dialog is still confirmed, so only a second check after the wait can stop the frame.
        f.answer = [&f, change, link](DialogHandle* handle, const QString&) {
            if (change == 0) {
                f.scope.set(connectionStatusProvider, QStringLiteral("未连接"));
                f.scope.set(communicatorProvider, RobotCommunicatorPtr());
            } else {
                // Link and status stay as they were, leaving the serial mismatch as the sole
                // reason to send nothing.
                f.scope.set(selectedRobotProvider, SelectedRobot{{"serial", "S2"}});
            }
            handle->close(true);
        };
        auto dialog = openDialog(f, "S1");
        runTask(dialog->confirmAndSendZeroCommand(dialog->zeroTools().at(0)));
        QVERIFY(link->commands().isEmpty());
        // Unlike a tool blocked before the confirmation, this case ends silently.
        QVERIFY(f.notices.isEmpty());
    }

    void declinedSendsNothing()
    {
        PageFixture f;
        auto link = connectArm(f.scope, "S1");
        // Closing without a value counts as a refusal; only close(true) confirms.
        f.answer = [](DialogHandle* handle, const QString&) { handle->close(); };  // tap outside
        auto dialog = openDialog(f, "S1");
        runTask(dialog->confirmAndSendZeroCommand(dialog->zeroTools().at(0)));
        QVERIFY(link->commands().isEmpty());
    }

    // The working copy: the gripper zero follows the stored configuration at opening only;
    // saving with the gripper on and no model is refused.
    void dialogWorkingCopy()
    {
        PageFixture f;
        connectArm(f.scope, "S1");
        std::optional<QString> refused;
        {
            // The inner scope ends this dialog before the reopening below, so what the second one
            // shows comes from the store.
            DeviceConfigDialogState dialog(f.scope, "臂", "S1");
            dialog.setNotice([&](const QString& text, NoticeKind, int) { refused = text; });
            QCOMPARE(dialog.title(), QStringLiteral("设备配置 - 臂"));
            // Nothing is stored for S1 yet, so only the six joints are listed.
            QCOMPARE(dialog.zeroLabels().size(), 6);
            QVERIFY(dialog.zeroAvailable());
            dialog.setGripperEnabled(true);
            QVERIFY(!dialog.save());
            QCOMPARE(refused, QStringLiteral("启用夹爪后请选择夹爪型号"));
            // A refused save must leave the store without an entry, not with a half-filled one.
            QVERIFY(!f.scope.read(robotDeviceConfigsProvider).contains("S1"));
            // Index 1 is compactParallel, as the stored value confirms below; -1 stands for no
            // model.
            dialog.setGripperModelIndex(1);
            dialog.setFeedforwardKp(9);  // clamped to 5
            QCOMPARE(dialog.zeroLabels().size(), 6);  // not before saving and reopening
            QVERIFY(dialog.save());
        }
        const DeviceConfig stored = f.scope.get(robotDeviceConfigsProvider).configForSerial("S1");
        QCOMPARE(stored.gripperModel, GripperModel::compactParallel);
        QCOMPARE(stored.gripperFeedforwardKp, 5);
        DeviceConfigDialogState reopened(f.scope, "臂", "S1");
        QCOMPARE(reopened.zeroLabels().last(), QStringLiteral("夹爪"));
        reopened.setGripperEnabled(false);
        // Switching the gripper off also clears the model choice in the working copy.
        QCOMPARE(reopened.gripperModelIndex(), -1);
        QCOMPARE(reopened.zeroLabels().size(), 7);  // turning it off does not hide it either
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestZeroTools)
#include "test_zero_tools.moc"
