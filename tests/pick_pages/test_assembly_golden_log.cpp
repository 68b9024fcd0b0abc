// "执行" on the assembly page end to end: one-click against the fake workstation, then the plan
// run through the station's own arm link to the fake arm (following motion, camera runtimes),
// the pre-grasp review included. What went out from the tap on, one JSON text a line, must equal
// the golden log; a page closed mid-run sends nothing more.
#include "support/golden_lines.h"
#include "support/plan_run_rig.h"
#include "support/plan_run_log.h"
#include "support/run_task.h"
#include "support/test_host.h"

#include "communication/robot_communicator.h"
#include "providers/robot_provider.h"
#include "screens/assembly_task_screen.h"
#include "utils/guarded_zone.h"
#include "support/test_class.h"

#include <QTest>

#include <memory>

namespace {

const QString kGolden = QStringLiteral(QUILLMOOR_PICK_PAGE_GOLDENS "/assembly.jsonl");

// The fakes on the test's host and a station connected to them.
struct Station : PlanRunRig {
    Station() : PlanRunRig(QStringLiteral("GOLD01"))
    {
        if (!start()) {
            qFatal("fakes: %s", qPrintable(errorText()));
        }
    }
};

}  // namespace

class TestAssemblyGoldenLog : public QObject {
    Q_OBJECT
private slots:
    void executeAfterOneClick()
    {
        Station station;
        QTRY_VERIFY(station.scope.read(endEffectorPoseProvider).has_value());
        AssemblyTaskOptions options;
        options.serviceUrl = station.workstation.baseUrl();
        AssemblyTaskScreenState page(station.scope, nullptr, options);
        runTask(page.oneClickTask());
        QCOMPARE(page.errorMessage(), QString());
        QVERIFY(page.canExecute());

        PlanRunLog log(station.arm, station.workstation.server());
        QStringList labels;
        connect(&page, &AssemblyTaskScreenState::changed, this, [&labels, &page] {
            if (labels.isEmpty() || labels.last() != page.busyLabel()) {
                labels << page.busyLabel();
            }
        });
        runTask(page.executePlanTask(), 120000);
        QCOMPARE(page.errorMessage(), QString());
        QCOMPARE(page.infoMessage(), QStringLiteral("装配执行完成 · 抓取模板 顶部夹取"));
        QVERIFY(labels.contains(QStringLiteral("正在抓前复核...")));
        QVERIFY(labels.contains(QStringLiteral("执行插装 · 重采样关节并保持")));
        QVERIFY(!page.busy());

        QStringList lines = log.jsonLines();
        // The arm's address is the test's own.
        lines.replaceInStrings(testHost().toString(), QStringLiteral("ARM"));
        writeGoldenLinesWhenAsked(kGolden, lines);
        QCOMPARE(lines, readGoldenLines(kGolden));
        // The review re-scanned once and re-planned with the recorded session.
        QCOMPARE(page.scanResult()->captureCount, 1);
    }

    // A plan the arm must not run is refused from the page before the first command.
    void faultyPlansSendNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("IK unreachable") << "ik-false" << "规划候选 IK 不可达，已拒绝执行";
        QTest::newRow("text in a matrix") << "text" << "规划关键位姿无效: 预抓取位 (不是 4x4 数值矩阵)";
        QTest::newRow("NaN in a matrix") << "nan" << "规划关键位姿无效: 抓取位 (不是 4x4 数值矩阵)";
        QTest::newRow("out of reach") << "far" << "规划关键位姿无效: 预抓取位 (超出工作范围)";
        QTest::newRow("skewed rotation") << "skew" << "规划关键位姿无效: 抓取位 (旋转不正交)";
    }
    void faultyPlansSendNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        Station station;
        station.workstation.setPlanFault(*FakeWorkstationService::planFaultFromName(fault));
        QTRY_VERIFY(station.scope.read(endEffectorPoseProvider).has_value());
        AssemblyTaskOptions options;
        options.serviceUrl = station.workstation.baseUrl();
        AssemblyTaskScreenState page(station.scope, nullptr, options);
        runTask(page.oneClickTask());
        QVERIFY(page.canExecute());
        const qsizetype sent = station.arm.commands().size();
        runTask(page.executePlanTask());
        QCOMPARE(page.errorMessage(), error);
        QCOMPARE(station.arm.commands().size(), sent);
        QVERIFY(!page.busy());
    }

    // The page closed while the arm moves: no command, text or result after it, nothing fails.
    void closedPageEndsTheRun()
    {
        QStringList reported;
        guarded_zone::setObserver([&reported](const QString& e) { reported << e; });
        Station station;
        QTRY_VERIFY(station.scope.read(endEffectorPoseProvider).has_value());
        AssemblyTaskOptions options;
        options.serviceUrl = station.workstation.baseUrl();
        auto page = std::make_unique<AssemblyTaskScreenState>(station.scope, nullptr, options);
        runTask(page->oneClickTask());
        QVERIFY(page->canExecute());
        guarded_zone::spawn(page->executePlanTask());
        QTRY_COMPARE_WITH_TIMEOUT(page->busyLabel(), QStringLiteral("移动到预抓取位"), 10000);
        // The move the label announces may still be on its way to the arm on a slow machine.
        QTRY_VERIFY(!station.arm.commands().isEmpty()
                    && station.arm.commands().last().value("type", std::string()) == "set_tf");
        const qsizetype sent = station.arm.commands().size();
        page.reset();
        QTest::qWait(1500);
        QCOMPARE(station.arm.commands().size(), sent);
        guarded_zone::setObserver({});
        QCOMPARE(reported, QStringList());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestAssemblyGoldenLog)
#include "test_assembly_golden_log.moc"
