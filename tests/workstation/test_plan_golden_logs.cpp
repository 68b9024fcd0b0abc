#include "support/golden_lines.h"
#include "support/plan_run_log.h"
#include "support/plan_run_rig.h"
#include "support/run_task.h"
#include "support/workstation_fixtures.h"

#include "providers/robot_provider.h"
#include "services/plan_sequence_executor.h"
#include "support/test_class.h"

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

        PlanRunRig rig(QStringLiteral("GOLD01"));
        QVERIFY2(rig.start(), qPrintable(rig.errorText()));
        PlanRunLog log(rig.arm, rig.workstation.server());
        ProviderScope& scope = rig.scope;

        PlanLogHost host;
        host.baseUrl = rig.workstation.baseUrl();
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
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPlanGoldenLogs)
#include "test_plan_golden_logs.moc"
