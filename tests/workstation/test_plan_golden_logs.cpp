#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/fake_arm_motion.h"
#include "support/fake_workstation_service.h"
#include "support/plan_run_json_lines.h"
#include "support/plan_run_log.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/workstation_fixtures.h"

#include "communication/robot_communicator.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "services/plan_sequence_executor.h"

#include <QTest>

namespace {

QString goldenPath(const QString& name)
{
    return QStringLiteral(QUILLMOOR_PLAN_GOLDENS "/") + name;
}

}  // namespace

// A plan run end to end: the executor on a real link to the fake arm with its motion and camera
// models, the workstation service on HTTP. What went out must equal the golden log byte for byte,
// numbers in their shortest round-trip texts.
class TestPlanGoldenLogs : public QObject {
    Q_OBJECT
private slots:
    void goldenRun_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QString>("info");
        QTest::newRow("assembly with insertion") << int(PlanPage::assembly) << "assembly_insertion.log"
                                                 << "装配执行完成 · 抓取模板 顶部夹取";
        QTest::newRow("print bed") << int(PlanPage::printBed) << "print_bed.log" << "打印板取件执行完成";
    }
    void goldenRun()
    {
        QFETCH(int, page);
        QFETCH(QString, golden);
        QFETCH(QString, info);

        FakeArm::Options armOptions;
        armOptions.host = testHost();
        armOptions.serial = QStringLiteral("GOLD01");
        FakeArm arm(armOptions);
        arm.scriptConnectAcks();
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        FakeArmMotion::Options motionOptions;
        motionOptions.linearSpeed = 0.5;
        FakeArmMotion motion(motionOptions);
        motion.attach(arm);
        motion.startStreaming();
        FakeArmCamera camera(arm, FakeArmCamera::Options{});
        FakeWorkstationService workstation;
        QVERIFY(workstation.start(testHost()));
        PlanRunLog log(arm, workstation.server());

        const QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                            {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                            {QStringLiteral("serial"), QStringLiteral("GOLD01")}};
        ProviderScope scope;
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(config));
        scope.set(communicatorProvider, runTask(createCommunicator(config, true)));
        DeviceConfig device;
        device.gripperEnabled = true;
        device.gripperModel = GripperModel::standardParallel;
        scope.set(deviceConfigProvider, device);
        scope.get(robotStateListenerProvider);
        QTRY_VERIFY(scope.read(endEffectorPoseProvider).has_value());

        PlanLogHost host;
        host.baseUrl = workstation.baseUrl();
        PlanSequenceExecutor executor(scope, host, PlanPage(page));
        if (PlanPage(page) == PlanPage::assembly) {
            runTask(executor.executeAssemblyPlan(
                AssemblyProcessPlanResult::fromJson(workstationFixture(QStringLiteral("assembly_plan")))));
        } else {
            runTask(executor.executePickupPlan(
                PrintBedPickupPlanResult::fromJson(workstationFixture(QStringLiteral("print_bed_plan")))));
        }
        QCOMPARE(host.error, QString());
        QCOMPARE(host.info, info);
        const QStringList lines = log.lines();
        writeGoldenLinesWhenAsked(goldenPath(golden), lines);
        QCOMPARE(lines, readGoldenLines(goldenPath(golden)));
        runTask(scope.read(communicatorProvider)->dispose());
    }
};

QTEST_GUILESS_MAIN(TestPlanGoldenLogs)
#include "test_plan_golden_logs.moc"
