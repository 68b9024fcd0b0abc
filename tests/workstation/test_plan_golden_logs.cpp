#include "support/fake_pick_station.h"
#include "support/plan_run_log.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/workstation_fixtures.h"

#include "communication/robot_communicator.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "services/plan_sequence_executor.h"

#include <QFile>
#include <QTest>

namespace {

QStringList goldenLines(const QString& name)
{
    QFile file(QStringLiteral(QUILLMOOR_PLAN_GOLDENS "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// QUILLMOOR_WRITE_GOLDENS=1 rewrites a golden from the run (then read it before committing).
void writeGolden(const QString& name, const QStringList& lines)
{
    QFile file(QStringLiteral(QUILLMOOR_PLAN_GOLDENS "/") + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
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

        FakePickStation station(testHost(), QStringLiteral("GOLD01"));
        QVERIFY2(station.start(), qPrintable(station.errorText()));
        FakeWorkstationService& workstation = station.workstation();
        PlanRunLog log(station.arm(), workstation.server());
        ProviderScope scope;
        connectToPickStation(scope, testHost(), QStringLiteral("GOLD01"));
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
        if (qEnvironmentVariableIsSet("QUILLMOOR_WRITE_GOLDENS")) {
            writeGolden(golden, lines);
        }
        QCOMPARE(lines, goldenLines(golden));
        runTask(scope.read(communicatorProvider)->dispose());
    }
};

QTEST_GUILESS_MAIN(TestPlanGoldenLogs)
#include "test_plan_golden_logs.moc"
