/*
 * Starts the pick-plan demo as a separate process, once per page and plan fault, and judges it by
 * its exit, its printed result line and the command log it writes. A sound plan must reproduce the
 * stored golden log line for line, while a plan with a NaN must leave an empty log. Each row runs
 * in its own temporary directory, so no log carries over.
 */
#include "support/test_host.h"
#include "support/test_class.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList fileLines(const QString& path)
{
    QFile file(path);
    // A file that can't be opened yields one line naming its path, not an empty list. Otherwise a
    // demo that wrote no log at all would match the empty expectation of the NaN rows.
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("<missing %1>").arg(path)};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

// The demo program end to end: its own shell links to its in-process fake arm, the plan comes
// from the fake workstation, and what the run sends must be the golden log; a spoiled plan must
// send nothing at all.
class TestPickPlanDemo : public QObject {
    Q_OBJECT
private slots:
    void run_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<QString>("result");
        QTest::newRow("assembly") << "assembly" << "none" << "assembly_insertion.log"
                                  << "info: 装配执行完成 · 抓取模板 顶部夹取";
        QTest::newRow("print bed") << "print-bed" << "none" << "print_bed.log" << "info: 打印板取件执行完成";
        QTest::newRow("assembly, NaN in the plan") << "assembly" << "nan" << ""
                                                   << "error: 规划关键位姿无效: 抓取位 (不是 4x4 数值矩阵)";
        QTest::newRow("print bed, NaN in the plan") << "print-bed" << "nan" << ""
                                                    << "error: 规划关键位姿无效: 抓取位 (不是 4x4 数值矩阵)";
    }
    void run()
    {
        QFETCH(QString, page);
        QFETCH(QString, fault);
        QFETCH(QString, golden);
        QFETCH(QString, result);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QStringLiteral("run.log"));
        QProcess demo;
        // Error output goes straight to the test's own, where it helps with a failure; standard
        // output stays captured for the result line.
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(QStringLiteral(QUILLMOOR_PICK_PLAN_DEMO),
                   {QStringLiteral("--host"), testHost().toString(), QStringLiteral("--page"), page,
                    QStringLiteral("--plan-fault"), fault, QStringLiteral("--log"), log});
        QVERIFY(demo.waitForFinished(testwait::ms(120'000)));
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        // The NaN rows expect exit code 0 too: a refused plan is reported in the printed line, not
        // by the exit code.
        QCOMPARE(demo.exitCode(), 0);
        const QStringList printed = QString::fromUtf8(demo.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(printed.contains(result), qPrintable(printed.join(QLatin1Char('\n'))));
        const QStringList expected =
            golden.isEmpty() ? QStringList() : fileLines(QStringLiteral(QUILLMOOR_PLAN_GOLDENS "/") + golden);
        QCOMPARE(fileLines(log), expected);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestPickPlanDemo)
#include "test_pick_plan_demo.moc"
