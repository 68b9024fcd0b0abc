#include "screens/program_executor.h"
#include "support/fake_arm.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString wireSerial = QStringLiteral("WIRE01");

// The working link as the executor sees it, noting when each command left the executor.
class TimedLink : public RobotCommunicator {
public:
    TimedLink(RobotCommunicatorPtr link, const QElapsedTimer& clock) : _link(std::move(link)), _clock(clock)
    {
        connect(_link.get(), &RobotCommunicator::closed, this, &RobotCommunicator::closed);
    }

    QList<qint64> sent;

    QString serial() const override { return _link->serial(); }
    bool autoSendSerial() const override { return _link->autoSendSerial(); }
    bool isOpen() const override { return _link->isOpen(); }
    BroadcastStream<QString>& rawMessageStream() override { return _link->rawMessageStream(); }
    BroadcastStream<Json>& broadcastStateStream() override { return _link->broadcastStateStream(); }
    BroadcastStream<ArmStateFrame>* armStateStream() override { return _link->armStateStream(); }
    void sendCommand(const Json& command) override
    {
        sent << _clock.elapsed();
        _link->sendCommand(command);
    }
    QCoro::Task<void> sendRawText(QString text) override { return _link->sendRawText(std::move(text)); }
    void startHeartbeat() override { _link->startHeartbeat(); }
    void stopHeartbeat() override { _link->stopHeartbeat(); }
    QCoro::Task<void> dispose() override { return _link->dispose(); }

private:
    RobotCommunicatorPtr _link;
    const QElapsedTimer& _clock;
};

}  // namespace

// Stated waits measured where they matter: between the frames the arm receives.
class TestProgramWire : public QObject {
    Q_OBJECT
private slots:
    // The wait after the move to a trajectory's start point lasts its 1200 ms. A coarse timer
    // fires on a 100 ms grid of the clock, up to 60 ms early, so of four such waits one at
    // least ends early unless the timer is precise. Measured from the last start-point target
    // leaving the executor to the first frame reaching the arm: a late delivery of that target
    // (a loaded machine) cannot make the wait look short. The upper bound only catches a hang.
    void startPointWaitIsNotShort()
    {
        FakeArm arm{FakeArm::Options{testHost(), 8888, 8889, wireSerial}};
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        QMap<QString, QString> config;
        config.insert(QStringLiteral("ip"), testHost().toString());
        config.insert(QStringLiteral("ws_port"), QStringLiteral("8889"));
        config.insert(QStringLiteral("serial"), wireSerial);
        RobotCommunicatorPtr wire = runTask(createCommunicator(config, true));
        QVERIFY(wire);

        QElapsedTimer clock;
        clock.start();
        auto timed = std::make_shared<TimedLink>(wire, clock);
        RobotCommunicatorPtr link = timed;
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
        QCOMPARE(timed->sent.size(), 12 * runs);
        for (int run = 0; run < runs; ++run) {
            const qint64 gap = arrivals[12 * run + 6] - timed->sent[12 * run + 5];
            qInfo("start-point wait on the wire: %lld ms", gap);
            QVERIFY2(gap >= 1197 && gap < 5000, qPrintable(QStringLiteral("start-point wait %1 ms").arg(gap)));
        }
        runTask(wire->dispose());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestProgramWire)
#include "test_program_wire.moc"
