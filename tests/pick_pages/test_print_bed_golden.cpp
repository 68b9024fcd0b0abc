// "执行取件" from the print-bed page end to end: the page plans against the fake workstation
// (catalogs, mark ready, one-click through the arm's capture runtime), then runs the plan over a
// real link to the fake arm, whose pose follows every set_tf. What went out from the execute
// request on must equal the golden JSON lines.
#include "support/golden_lines.h"
#include "support/plan_run_log.h"
#include "support/plan_run_rig.h"
#include "support/run_task.h"

#include "screens/print_bed_pickup_screen.h"
#include "support/test_class.h"

#include <QTest>

class TestPrintBedGolden : public QObject {
    Q_OBJECT
private slots:
    void executeFromThePage()
    {
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = 50;
        PlanRunRig rig(QStringLiteral("GOLD02"), cameraOptions);
        QVERIFY2(rig.start(), qPrintable(rig.errorText()));
        FakeArm& arm = rig.arm;

        PrintBedPickupScreenOptions options;
        options.serviceUrl = rig.workstation.baseUrl();
        PrintBedPickupScreenState page(rig.scope, nullptr, options);
        runTask(page.refreshCatalogsTask());
        runTask(page.markReadyTask());
        runTask(page.oneClickTask());
        QCOMPARE(page.errorMessage(), QString());
        QVERIFY(page.canExecute());
        QVERIFY(arm.commands().isEmpty());

        PlanRunLog log(arm, rig.workstation.server());
        QStringList labels;
        connect(&page, &PrintBedPickupScreenState::changed, &page, [&] {
            if (!page.busyLabel().isEmpty() && labels.value(labels.size() - 1) != page.busyLabel()) {
                labels << page.busyLabel();
            }
        });
        runTask(page.executeTask(), 60000);
        QCOMPARE(page.errorMessage(), QString());
        QCOMPARE(page.infoMessage(), QStringLiteral("打印板取件执行完成"));
        QVERIFY(!page.busy());
        QVERIFY(page.planResult().has_value());  // the plan stays after a run
        QCOMPARE(labels.value(0), QStringLiteral("正在执行打印板取件..."));
        QVERIFY(labels.contains(QStringLiteral("离板抬起 · 重采样关节并保持")));
        QCOMPARE(labels.value(labels.size() - 1), QStringLiteral("撤离出料位"));

        const QStringList lines = log.jsonLines();
        const QString golden = QStringLiteral(QUILLMOOR_PICK_GOLDENS "/print_bed.jsonl");
        writeGoldenLinesWhenAsked(golden, lines);
        QCOMPARE(lines, readGoldenLines(golden));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPrintBedGolden)
#include "test_print_bed_golden.moc"
