// "执行取件" from the print-bed page on a real link to the fake arm: a plan that cannot be
// commanded is refused before the execute request, a closed page ends the run, and motion-stop
// (what disconnect and exit call before back_to_initial) cancels it.
#include "support/plan_run_rig.h"
#include "support/run_task.h"

#include "communication/arm_commands.h"
#include "screens/print_bed_pickup_screen.h"
#include "services/motion_stop_registry.h"
#include "support/test_class.h"

#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// A page with a plan from the fake workstation, ready to run.
std::unique_ptr<PrintBedPickupScreenState> plannedPage(PlanRunRig& rig)
{
    PrintBedPickupScreenOptions options;
    options.serviceUrl = rig.workstation.baseUrl();
    auto page = std::make_unique<PrintBedPickupScreenState>(rig.scope, nullptr, options);
    runTask(page->refreshCatalogsTask());
    runTask(page->markReadyTask());
    runTask(page->oneClickTask());
    return page;
}

int executeRequests(PlanRunRig& rig)
{
    int n = 0;
    for (const auto& r : rig.workstation.server().requests()) {
        n += r.path == QStringLiteral("/api/print-bed-pickup/execute") ? 1 : 0;
    }
    return n;
}

}  // namespace

class TestPrintBedRun : public QObject {
    Q_OBJECT
private slots:
    void faultyPlanIsRefusedBeforeTheRequest_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("text in a matrix") << "text" << "规划关键位姿无效: 预抓取位";
        QTest::newRow("NaN") << "nan" << "规划关键位姿无效: 抓取位";
        QTest::newRow("IK unreachable") << "ik-false" << "规划候选 IK 不可达";
        QTest::newRow("outside the workspace") << "far" << "规划关键位姿无效: 预抓取位";
        QTest::newRow("skewed rotation") << "skew" << "规划关键位姿无效: 抓取位";
    }
    void faultyPlanIsRefusedBeforeTheRequest()
    {
        QFETCH(QString, fault);
        QFETCH(QString, errorStart);
        PlanRunRig rig(QStringLiteral("RUN01"));
        rig.workstation.setPlanFault(*FakeWorkstationService::planFaultFromName(fault));
        QVERIFY2(rig.start(), qPrintable(rig.errorText()));
        auto page = plannedPage(rig);
        QVERIFY(page->canExecute());
        runTask(page->executeTask());
        QVERIFY2(page->errorMessage().startsWith(errorStart), qPrintable(page->errorMessage()));
        QCOMPARE(executeRequests(rig), 0);
        QVERIFY(rig.arm.commands().isEmpty());
        QVERIFY(!page->busy());
    }

    // The move under way finishes on the arm; nothing is sent, shown or stored after the close.
    void closingThePageEndsTheRun()
    {
        PlanRunRig rig(QStringLiteral("RUN02"));
        QVERIFY2(rig.start(), qPrintable(rig.errorText()));
        std::unique_ptr<PrintBedPickupScreenState> owned = plannedPage(rig);
        QPointer<PrintBedPickupScreenState> page(owned.release());
        qsizetype sentAtClose = -1;
        QObject::connect(page, &PrintBedPickupScreenState::changed, page, [&] {
            if (sentAtClose < 0 && page->busyLabel() == QStringLiteral("移动到抓取位")) {
                sentAtClose = rig.arm.commands().size();
                page->deleteLater();
            }
        });
        page->executePlan();
        QTRY_VERIFY_WITH_TIMEOUT(!page, 15000);
        QTest::qWait(1500);
        QCOMPARE(rig.arm.commands().size(), sentAtClose + 1);
        QCOMPARE(rig.scope.read(motionStopRegistryProvider)->count(), 0);
    }

    // Disconnect stops the run through motion-stop before its back_to_initial: that is the last
    // command, and the open page says the run was stopped.
    void motionStopCancelsTheRun()
    {
        PlanRunRig rig(QStringLiteral("RUN03"));
        QVERIFY2(rig.start(), qPrintable(rig.errorText()));
        auto page = plannedPage(rig);
        qsizetype sentAtStop = -1;
        QObject::connect(page.get(), &PrintBedPickupScreenState::changed, page.get(), [&] {
            if (sentAtStop < 0 && page->busyLabel() == QStringLiteral("离板抬起")) {
                QCOMPARE(rig.scope.read(motionStopRegistryProvider)->count(), 1);
                sentAtStop = rig.arm.commands().size();
                runTask(rig.scope.read(motionStopRegistryProvider)->stopAll());
                rig.scope.read(communicatorProvider)->sendCommand(arm_commands::backToInitial());
            }
        });
        runTask(page->executeTask(), 60000);
        QCOMPARE(page->errorMessage(), QStringLiteral("执行已中止"));
        QTRY_COMPARE(rig.arm.commands().size(), sentAtStop + 1);  // no lift: only back_to_initial
        QCOMPARE(QString::fromStdString(rig.arm.commands().last().value("type", std::string())),
                 QStringLiteral("back_to_initial"));
        QTest::qWait(500);
        QCOMPARE(rig.arm.commands().size(), sentAtStop + 1);
        QVERIFY(!page->busy());
        QVERIFY(page->planResult().has_value());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPrintBedRun)
#include "test_print_bed_run.moc"
