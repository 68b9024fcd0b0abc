/*
 * Runs the first local store program from serialized text to the commands a fake arm receives. The
 * arm must be streaming and its pose known to the provider scope before the page is built. The
 * page then parses the text, runs the program and reports through notices, while the commands
 * cross the link and are compared as JSON text on the arm's side.
 */
#include "communication/robot_communicator.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "screens/app_store_screen.h"
#include "screens/block_programming_screen.h"
#include "support/fake_arm.h"
#include "support/fake_arm_motion.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QCoroTimer>
#include <QTest>

// A built-in store program handed to the block page as file text and run over a real link on
// the following fake arm.
class TestStoreProgramRun : public QObject {
    Q_OBJECT
private slots:
    void pickDemoOnTheFakeArm()
    {
        FakeArm::Options armOptions;
        armOptions.host = testHost();
        armOptions.serial = QStringLiteral("BLOCK01");
        FakeArm arm(armOptions);
        arm.scriptConnectAcks();
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        FakeArmMotion motion(FakeArmMotion::Options{});
        motion.attach(arm);
        motion.startStreaming();

        const QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                            {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                            {QStringLiteral("serial"), QStringLiteral("BLOCK01")}};
        // Declared after the arm and its motion, so it is destroyed before them, also when a
        // failed check returns early.
        ProviderScope scope;
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(config));
        scope.set(communicatorProvider, runTask(createCommunicator(config, true)));
        scope.get(robotStateListenerProvider);
        QTRY_VERIFY(scope.read(endEffectorPoseProvider).has_value());

        BlockProgrammingScreenState page(scope);
        const Program demo = AppStoreScreenState::buildLocalApps()[0];
        QCOMPARE(demo.name(), QStringLiteral("抓取演示"));
        page.setProgramText(QString::fromUtf8(demo.serialize()));
        QCOMPARE(page.program(), demo);
        // The run's waits are cut short; their lengths are the executor's own tests' business.
        page.setExecutorSleep([](std::chrono::milliseconds) -> QCoro::Task<void> {
            // The requested length is ignored, but the coroutine still suspends, so the event loop
            // can handle link traffic between steps.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        });
        // Connected before the run starts, because the list must also catch the opening notice.
        QStringList notices;
        connect(&page, &BlockProgrammingScreenState::noticeShown, this, [&](const QString& text) { notices << text; });
        runTask(page.runProgramFlow());
        QTRY_VERIFY_WITH_TIMEOUT(!page.running(), 10000);
        QCOMPARE(notices, (QStringList{"开始执行程序", "程序执行完成"}));
        QTRY_COMPARE(arm.commands().size(), 5);
        QStringList sent;
        for (const Json& command : arm.commands()) {
            sent << QString::fromStdString(command.dump());
        }
        // The whole text is compared, so key order and number format count too: 0.0 must not
        // become 0.
        QCOMPARE(sent.mid(0, 2),
                 (QStringList{R"({"type":"back_to_initial"})",
                              R"({"type":"set_tf","mode":"absolute","plan_mode":0,"x":0.18,"y":0.0,"z":0.18,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})"}));
        // The size check above makes indexes 2 to 4 valid. Height goes from 0.18 down to 0.11, the
        // gripper acts, then it rises to 0.22.
        QVERIFY(sent[2].contains(R"("z":0.11)"));
        QVERIFY(sent[3].startsWith(R"({"type":"set_gripper")"));
        QVERIFY(sent[4].contains(R"("z":0.22)"));
        runTask(scope.read(communicatorProvider)->dispose());
    }
};

QUILLMOOR_TEST_MAIN(TestStoreProgramRun)
#include "test_store_program_run.moc"
