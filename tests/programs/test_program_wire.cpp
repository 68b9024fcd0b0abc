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
    // The wait after the move to a trajectory's start point lasts its 1200 ms: a coarse timer
    // ends it up to 60 ms early. The lower bound allows a few milliseconds of delivery jitter
    // between two frames on loopback; the upper one only catches a hang.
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
        std::vector<Block> blocks{Block(QStringLiteral("1"), BlockType::playTrajectory,
                                        *json_read::parse(std::string_view(R"({"trajectoryIndex":0})")))};
        bool ended = false;
        QString error;
        ProgramExecutor::Callbacks callbacks;
        callbacks.onComplete = [&] { ended = true; };
        callbacks.onError = [&](const QString& text) { error = text; };
        ProgramExecutor executor(std::move(blocks), link, SpeedMode::Normal, speedTable(), DeviceConfig{},
                                 {{QStringLiteral("one"), {point}}}, callbacks);
        executor.run();
        QTRY_VERIFY_WITH_TIMEOUT(ended || !error.isEmpty(), 10000);
        QCOMPARE(error, QString());
        // Six joint targets to the start point, the wait, then the frame's six.
        QTRY_COMPARE(arrivals.size(), 12);
        const qint64 gap = arrivals[6] - arrivals[5];
        qInfo("start-point wait on the wire: %lld ms", gap);
        QVERIFY2(gap >= 1195 && gap < 5000, qPrintable(QStringLiteral("start-point wait %1 ms").arg(gap)));
        runTask(link->dispose());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestProgramWire)
#include "test_program_wire.moc"
