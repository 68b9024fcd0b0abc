#include "screens/program_executor.h"
#include "support/fake_arm.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString wireSerial = QStringLiteral("WIRE01");

}  // namespace

// Stated waits measured where they matter: between the frames the arm receives.
class TestProgramWire : public QObject {
    Q_OBJECT
private slots:
    // The wait after the move to a trajectory's start point lasts its 1200 ms. A coarse timer
    // fires on a 100 ms grid of the clock, up to 60 ms early, so of four such waits one at
    // least ends early unless the timer is precise. The lower bound allows a few milliseconds
    // of delivery jitter between two frames on loopback; the upper one only catches a hang.
    void startPointWaitIsNotShort()
    {
        FakeArm arm{FakeArm::Options{testHost(), 8888, 8889, wireSerial}};
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        QMap<QString, QString> config;
        config.insert(QStringLiteral("ip"), testHost().toString());
        config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
        config.insert(QStringLiteral("serial"), wireSerial);
        RobotCommunicatorPtr link = runTask(createCommunicator(config, true));
        QVERIFY(link);

        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        connect(&arm, &FakeArm::commandReceived, this, [&](const Json&) { arrivals << clock.elapsed(); });

        const JointFrame point{0.1, 0.6, 2.1, 0, 0, 0};
        constexpr int runs = 4;
        std::vector<Block> blocks(runs, Block(QStringLiteral("1"), BlockType::playTrajectory,
                                              *json_read::parse(std::string_view(R"({"trajectoryIndex":0})"))));
        bool ended = false;
        QString error;
        ProgramExecutor::Callbacks callbacks;
        callbacks.onComplete = [&] { ended = true; };
        callbacks.onError = [&](const QString& text) { error = text; };
        ProgramExecutor executor(std::move(blocks), link, SpeedMode::Normal, speedTable(), DeviceConfig{},
                                 {{QStringLiteral("one"), {point}}}, callbacks);
        executor.run();
        QTRY_VERIFY_WITH_TIMEOUT(ended || !error.isEmpty(), 20000);
        QCOMPARE(error, QString());
        // Per block: six joint targets to the start point, the wait, then the frame's six.
        QTRY_COMPARE(arrivals.size(), 12 * runs);
        for (int run = 0; run < runs; ++run) {
            const qint64 gap = arrivals[12 * run + 6] - arrivals[12 * run + 5];
            qInfo("start-point wait on the wire: %lld ms", gap);
            QVERIFY2(gap >= 1197 && gap < 5000, qPrintable(QStringLiteral("start-point wait %1 ms").arg(gap)));
        }
        runTask(link->dispose());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestProgramWire)
#include "test_program_wire.moc"
