/*
 * Drives the arm link over real sockets against a FakeArm on the test host and checks both ends:
 * the frames the fake received, and what the link's streams and the latency provider give out. A
 * fresh fake is set up before each case; the case then opens a link with createCommunicator,
 * mostly through a small helper, and waits for linkClientReady where it relies on the serial
 * having been sent. Results that arrive through the event loop are polled with the QTRY macros,
 * while a manual clock makes rated latencies exact. The last cases take the fake away or pass a
 * bad config to see how failure is reported.
 */
#include "communication/robot_communicator.h"
#include "providers/latency_provider.h"
#include "providers/robot_provider.h"
#include "support/fake_arm.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/clock.h"
#include "support/test_class.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

namespace {
// The link's opening is answered by the fake arm: its wait stays long, so a loaded machine never
// turns an opening into a failed send. No case here waits for it to run out.
LinkTimings fastTimings()
{
    LinkTimings t;
    t.createDelay = std::chrono::milliseconds(0);
    // heartbeatRatesLatency depends on this value: it looks after 150 ms, half a period, and
    // expects that no ping has gone out yet. Shortening the period towards 150 ms would break that
    // check.
    t.heartbeatPeriod = std::chrono::milliseconds(300);
    t.connectWait = std::chrono::milliseconds(5000);
    t.closeWait = std::chrono::milliseconds(300);
    return t;
}

// The port is text because the whole config is a string map. A config without ws_port is a case of
// its own, see controlLinkDefaultsToPort8888, so this helper always writes the key.
QMap<QString, QString> linkConfig(const QString& serial, const QString& port = QStringLiteral("8889"))
{
    return {{QStringLiteral("ip"), testHost().toString()},
            {QStringLiteral("ws_port"), port},
            {QStringLiteral("serial"), serial}};
}
}  // namespace

// QtTest runs each private slot as a case, with init() before and cleanup() after it, once per
// data row where a slot of the same name ending in _data fills a table.
class TestArmLink : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeArm> _arm;

    // Returns once the creation task has ended, and an exception from it comes out here. The clock
    // is a raw pointer, so a case that passes one declares it before the link, which makes the
    // clock outlive the link.
    RobotCommunicatorPtr open(const QMap<QString, QString>& config, bool autoSendSerial = true, LinkLimits limits = {},
                              Clock* clock = nullptr)
    {
        return runTask(createCommunicator(config, autoSendSerial, fastTimings(), limits, clock));
    }

    // A working link to the fake that has sent its serial; null when it did not come up.
    RobotCommunicatorPtr openReady(LinkLimits limits)
    {
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        auto link = open(linkConfig(QStringLiteral("S1")), true, limits);
        // QSignalSpy::wait() counts just the signals that arrive during the wait itself. Nothing
        // that runs the event loop may be put between opening the link and this wait, or the
        // signal could be used up and the wait would run to its end.
        return ready.wait(testwait::ms(3000)) ? link : nullptr;
    }

private slots:
    void init()
    {
        FakeArm::Options options;
        options.host = testHost();
        // Must match the serial the cases put in linkConfig(): the fake sends its states to links
        // that announced this serial, so a mismatch would leave the stream cases waiting for
        // nothing.
        options.serial = QStringLiteral("S1");
        _arm = std::make_unique<FakeArm>(options);
        QVERIFY2(_arm->start(), qPrintable(_arm->errorString()));
    }

    void cleanup()
    {
        _arm.reset();
        // Objects released with deleteLater() go away when the event loop handles their deferred
        // delete. Flushing those events here keeps leftovers of one case from living on into the
        // next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void sendsSerialThenCommandFrames()
    {
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        auto link = open(linkConfig(QStringLiteral("S1")));
        QVERIFY(ready.wait(testwait::ms(3000)));
        QCOMPARE(_arm->serialFrames(), QStringList{QStringLiteral("S1")});

        Json command = Json::object();
        command["type"] = "get_status";
        link->sendCommand(command);
        QTRY_COMPARE(_arm->commandFrames().size(), 1);
        // The frame is "commands_" with the serial, one NUL byte, then compact JSON. The NUL is
        // added as a separate array because a QByteArray built from a plain literal stops at the
        // first NUL and would lose the JSON.
        QCOMPARE(_arm->commandFrames().constFirst(),
                 QByteArray("commands_S1") + QByteArray(1, '\0') + QByteArray("{\"type\":\"get_status\"}"));
        runTask(link->dispose());
    }

    void nonFiniteCommandIsNeverSent()
    {
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        auto link = open(linkConfig(QStringLiteral("S1")));
        QVERIFY(ready.wait(testwait::ms(3000)));
        Json bad = Json::object();
        bad["type"] = "set_joint";
        bad["target_pos"] = std::numeric_limits<double>::quiet_NaN();
        link->sendCommand(bad);
        Json nested = Json::object();
        nested["type"] = "set_tf";
        // The infinity sits inside an array, so a check of the top-level values alone would let
        // this command through. JSON has no way to write NaN or infinity as a number.
        nested["pose"] = Json::array({1.0, std::numeric_limits<double>::infinity()});
        link->sendCommand(nested);
        Json good = Json::object();
        good["type"] = "back_to_zero";
        link->sendCommand(good);
        // The valid command is sent last on the same link. Messages keep their order, so when it
        // turns up as the first and sole command, the two bad ones were dropped and are not merely
        // late.
        QTRY_COMPARE(_arm->commands().size(), 1);
        QCOMPARE(_arm->commands().constFirst()["type"].get<std::string>(), "back_to_zero");
    }

    void stateIsRoutedBySerial()
    {
        auto s1 = open(linkConfig(QStringLiteral("S1")));
        auto s2 = open(linkConfig(QStringLiteral("S2")), /*autoSendSerial=*/false);
        QList<Json> got1;
        QList<Json> got2;
        auto sub1 = s1->broadcastStateStream().listen([&](const Json& j) { got1 << j; });
        auto sub2 = s2->broadcastStateStream().listen([&](const Json& j) { got2 << j; });
        QTRY_COMPARE(_arm->openLinkClients(), 2);
        // Both links being open is not enough: the fake needs the S1 serial frame before it knows
        // where to send the state, so a state sent earlier could go to nobody.
        QTRY_VERIFY(!_arm->serialFrames().isEmpty());

        Json state = FakeArm::movingState(0);
        _arm->sendState(state);
        QTRY_COMPARE(got1.size(), 1);
        QCOMPARE(got1.constFirst().dump(), state.dump());
        // The S2 link never sent a matching serial, so the fake sends it nothing; decode the
        // same frame on it directly.
        QCOMPARE(WsCommunicator::decodeStateMessage(QString::fromUtf8(FakeArm::stateFrame(QStringLiteral("S1"), state)),
                                                    QStringLiteral("S2"))
                     .dump(),
                 std::string("{}"));
    }

    void messagesBeforeTheFirstListenerAreHeld()
    {
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        auto link = open(linkConfig(QStringLiteral("S1")));
        QVERIFY(ready.wait(testwait::ms(3000)));
        _arm->sendLinkText(QStringLiteral("first"));
        _arm->sendLinkText(QStringLiteral("second"));
        // A fixed wait, because there is nothing to poll: attaching a listener to see whether the
        // messages came would itself end the holding that is under test.
        QTest::qWait(200);
        QStringList raw;
        auto sub = link->rawMessageStream().listen([&](const QString& t) { raw << t; });
        // Compared without polling, so the held messages must be handed over, in order, while
        // listen() is still running.
        QCOMPARE(raw, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    // While the fan-out reads frames without a JSON tree, the raw stream still gets every
    // message as text, in order, and keeps the newest ones for a late first listener.
    void stateFramesReadDirectlyStillReachTheRawStream()
    {
        LinkLimits limits;
        // Four messages follow before the raw stream gets a listener. With room for three, the
        // first text is pushed out and the state, the text and the state after it remain.
        limits.holdLimit = 3;
        auto link = openReady(limits);
        // armStateStream() is a pointer and may be null, so it is checked before use. Both
        // listeners are attached before the fake sends, which keeps the counts below independent
        // of any holding on these two streams.
        QVERIFY(link && link->armStateStream());
        QList<ArmStateFrame> frames;
        QList<Json> items;
        auto frameSub = link->armStateStream()->listen([&](const ArmStateFrame& f) { frames << f; });
        auto itemSub = link->broadcastStateStream().listen([&](const Json& j) { items << j; });

        _arm->sendLinkText(QStringLiteral("dropped from the hold"));
        _arm->sendState(FakeArm::movingState(1));
        _arm->sendLinkText(QStringLiteral("between"));
        _arm->sendState(FakeArm::movingState(2));
        QTRY_COMPARE(frames.size(), 2);
        QTRY_COMPARE(items.size(), 2);  // the two texts, decoded as {}
        // Works because movingState() gives the same state for the same argument: the value read
        // directly from the frame is compared with a newly built JSON state. The raw text
        // comparison below rests on this too.
        QCOMPARE(frames[1].motors[1].position, FakeArm::movingState(2)["joints"][1]["position"].get<double>());
        QVERIFY(frames[1].hasGripper && frames[1].hasPose && frames[1].motorMask == 0x3f);

        QStringList raw;
        auto rawSub = link->rawMessageStream().listen([&](const QString& t) { raw << t; });
        const auto text = [](const Json& state) { return QString::fromUtf8(FakeArm::stateFrame(QStringLiteral("S1"), state)); };
        QCOMPARE(raw, (QStringList{text(FakeArm::movingState(1)), QStringLiteral("between"), text(FakeArm::movingState(2))}));
        _arm->sendState(FakeArm::movingState(3));
        QTRY_COMPARE(raw.size(), 4);
        QCOMPARE(raw.last(), text(FakeArm::movingState(3)));
        // The third state reached the frame stream as well, so attaching a raw listener did not
        // switch direct reading off.
        QCOMPARE(frames.size(), 3);
    }

    void oversizeAndInvalidUtf8AreDroppedWithoutHarm()
    {
        LinkLimits limits;
        limits.maxMessageBytes = 4096;
        auto link = openReady(limits);
        QVERIFY(link);
        QList<Json> items;
        auto sub = link->broadcastStateStream().listen([&](const Json& j) { items << j; });

        Json big = Json::object();
        big["type"] = "full_arm_state";
        // 8000 characters in this one string already exceed the limit of 4096 bytes, whatever the
        // frame around them adds.
        big["blob"] = std::string(8000, 'x');
        _arm->sendState(big);
        // Framed by hand, with "states_S1", a NUL and the JSON text, so that the string can hold
        // the bytes 0xff and 0xfe, which never occur in valid UTF-8.
        _arm->sendLinkBinary(QByteArray("states_S1") + '\0' + QByteArray("{\"type\":\"x\",\"v\":\"\xff\xfe\"}"));
        Json small = Json::object();
        small["type"] = "after";
        _arm->sendState(small);

        QTRY_COMPARE(items.size(), 1);
        QCOMPARE(items.constFirst().dump(), small.dump());
        // The two bad messages cost their own delivery and nothing more: the small state sent
        // after them arrived, and the link was not closed.
        QCOMPARE(_arm->openLinkClients(), 1);
    }

    void heartbeatRatesLatency()
    {
        ManualClock clock;
        ProviderScope scope;
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        // Holds the pong back for 150 ms of real time, which leaves room to see the ping and move
        // the manual clock before the answer is rated.
        _arm->setPongDelay(150);
        auto link = open(linkConfig(QStringLiteral("S1")), true, {}, &clock);
        QVERIFY(ready.wait(testwait::ms(3000)));
        const QString ip = testHost().toString();
        // Seeds a rating so that the reset to checking() by startLinkHeartbeat can be seen.
        scope.set(robotLatencyProvider(ip), LatencyInfo::fromLatency(42));

        startLinkHeartbeat(*link, ip, scope);
        QCOMPARE(scope.read(robotLatencyProvider(ip)), LatencyInfo::checking());
        // The first ping goes out one period after the start, not at once.
        QTest::qWait(150);
        QCOMPARE(_arm->linkTextFrames().size(), 1);  // the serial only
        QTRY_COMPARE(_arm->linkTextFrames().size(), 2);
        const auto ping = json_read::parse(_arm->linkTextFrames().at(1));
        QVERIFY(ping);
        QCOMPARE((*ping)["type"].get<std::string>(), "ping");
        QCOMPARE((*ping)["timestamp"].get<qint64>(), clock.nowMs());
        // Latency is the clock's time at the pong minus the time stamp it carries. The ping was
        // stamped T, the clock now stands at T + 120, so the rating is exactly 120 however slow
        // the machine is.
        clock.advance(120);
        QTRY_COMPARE(scope.read(robotLatencyProvider(ip)).levelText(), QStringLiteral("稳定"));
        QCOMPARE(scope.read(robotLatencyProvider(ip)).latency, 120);

        // Stopping keeps the last value; a second stop is harmless.
        link->stopHeartbeat();
        link->stopHeartbeat();
        QCOMPARE(scope.read(robotLatencyProvider(ip)).latency, 120);
        // dispose() may be awaited twice; the second call must finish too instead of waiting for a
        // close that has already happened.
        runTask(link->dispose());
        runTask(link->dispose());
        QTRY_COMPARE(_arm->openLinkClients(), 0);
    }

    // A link that dies, or stops answering pings, is rated lost at once rather than keeping its
    // last good rating; a link that answers keeps being rated.
    void latencyFollowsTheLinksHealth_data()
    {
        QTest::addColumn<QString>("fault");  // "dropped", "silent" or "" for a healthy arm
        QTest::addColumn<int>("periodMs");
        // With a period of 60 s no ping goes out during the case, so the lost rating can come from
        // nothing but the link closing.
        QTest::newRow("arm drops the link") << "dropped" << 60000;
        QTest::newRow("pings go unanswered") << "silent" << 100;
        QTest::newRow("pings answered") << "" << 1000;
    }
    void latencyFollowsTheLinksHealth()
    {
        QFETCH(QString, fault);
        QFETCH(int, periodMs);
        ManualClock clock;
        ProviderScope scope;
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        LinkTimings timings = fastTimings();
        timings.heartbeatPeriod = std::chrono::milliseconds(periodMs);
        _arm->setAnswerPings(fault != QLatin1String("silent"));
        // Calls createCommunicator directly because open() has fastTimings() built in and each row
        // needs its own heartbeat period.
        auto link = runTask(createCommunicator(linkConfig(QStringLiteral("S1")), true, timings, {}, &clock));
        QVERIFY(ready.wait(testwait::ms(3000)));
        const QString ip = testHost().toString();
        startLinkHeartbeat(*link, ip, scope);
        const LatencyInfo measured = LatencyInfo::fromLatency(4);
        // Has to come after startLinkHeartbeat, which sets the rating to checking() and would wipe
        // this value.
        scope.set(robotLatencyProvider(ip), measured);  // as if a pong had been rated
        QVERIFY(link->isOpen());

        if (fault == QLatin1String("dropped")) {
            _arm->abortLinkClients();
            QTRY_VERIFY(!link->isOpen());
            QTRY_COMPARE(scope.read(robotLatencyProvider(ip)), LatencyInfo::lost());
        } else if (fault == QLatin1String("silent")) {
            QTRY_COMPARE(scope.read(robotLatencyProvider(ip)), LatencyInfo::lost());
            // The first ping cannot be late: only a later tick finds it unanswered.
            QVERIFY(_arm->linkTextFrames().size() >= 3);  // serial and two pings
        } else {
            // Three pings one second apart need about 3 s, so the limit is raised above QTRY's
            // usual 5 s for slow machines. By the third ping, earlier ones have had time to be
            // answered.
            QTRY_VERIFY_WITH_TIMEOUT(_arm->linkTextFrames().size() >= 4, 10000);  // serial and three pings
            QCoreApplication::processEvents();
            // The manual clock never moves here, so an answered ping is rated 0 ms. The seeded
            // value was 4, so reading 0 shows that a pong really was rated.
            QCOMPARE(scope.read(robotLatencyProvider(ip)), LatencyInfo::fromLatency(0));
        }
        // lost() carries the number 0, just like a measured 0 ms, so a reader must look at the
        // level as well as the latency.
        QCOMPARE(LatencyInfo::lost(), (LatencyInfo{0, LatencyLevel::unstable}));
        runTask(link->dispose());
    }

    // A pong whose time stamp no ping of ours can have carried is not rated (and must not
    // overflow the subtraction); the next good pong is.
    void implausiblePongIsIgnored_data()
    {
        // Kept as text because the rows go beyond what one integer type holds:
        // 18446744073709551615 does not fit a signed 64-bit value, and a cast would turn it into
        // -1.
        QTest::addColumn<QString>("timestamp");  // JSON number text; "now+1" for one ms ahead
        QTest::newRow("int64 min") << "-9223372036854775808";
        QTest::newRow("negative") << "-1";
        QTest::newRow("uint64 max") << "18446744073709551615";
        QTest::newRow("int64 max") << "9223372036854775807";
        QTest::newRow("ahead of now") << "now+1";
    }
    void implausiblePongIsIgnored()
    {
        QFETCH(QString, timestamp);
        ManualClock clock;
        ProviderScope scope;
        QSignalSpy ready(_arm.get(), &FakeArm::linkClientReady);
        LinkTimings timings = fastTimings();
        // No ping of the link's own may go out during the case: its pong would be rated too and
        // spoil the count of one.
        timings.heartbeatPeriod = std::chrono::milliseconds(60000);
        auto link = runTask(createCommunicator(linkConfig(QStringLiteral("S1")), true, timings, {}, &clock));
        QVERIFY(ready.wait(testwait::ms(3000)));
        const QString ip = testHost().toString();
        startLinkHeartbeat(*link, ip, scope);
        QList<LatencyInfo> rated;
        auto watch = scope.listen(robotLatencyProvider(ip), this, [&] { rated << scope.read(robotLatencyProvider(ip)); });

        if (timestamp == QLatin1String("now+1")) {
            timestamp = QString::number(clock.nowMs() + 1);
        }
        _arm->sendLinkText(QStringLiteral(R"({"type":"pong","timestamp":%1})").arg(timestamp));
        // Rated though no ping has been sent yet, so the time stamp alone decides. now - (now -
        // 30) gives 30; a single rating of 30 shows that the pong before it was passed over.
        _arm->sendLinkText(QStringLiteral(R"({"type":"pong","timestamp":%1})").arg(clock.nowMs() - 30));
        QTRY_COMPARE(rated.size(), 1);
        QCOMPARE(rated.constFirst(), LatencyInfo::fromLatency(30));
        runTask(link->dispose());
    }

    void controlLinkDefaultsToPort8888()
    {
        QMap<QString, QString> config{{QStringLiteral("ip"), testHost().toString()},
                                      {QStringLiteral("serial"), QStringLiteral("S1")}};
        auto link = open(config, /*autoSendSerial=*/false);
        QTRY_COMPARE(_arm->controlConnections(), 1);
        Json reply = Json::object();
        reply["type"] = "config_ack";
        _arm->scriptReply(QStringLiteral("set_config"), reply);
        QStringList raw;
        auto sub = link->rawMessageStream().listen([&](const QString& t) { raw << t; });
        // The text goes out as given, without the serial prefix that sendCommand puts in front of
        // a command.
        runTask(link->sendRawText(QStringLiteral("{\"type\":\"set_config\",\"sn\":\"S1\"}")));
        QTRY_COMPARE(raw, QStringList{QStringLiteral("{\"type\":\"config_ack\"}")});
        QCOMPARE(_arm->controlRequests(QStringLiteral("set_config")).size(), 1);
        QVERIFY(_arm->serialFrames().isEmpty());
    }

    void nothingListening()
    {
        _arm.reset();
        // Opening succeeds even with nobody listening. The failure shows later and differs by
        // call: sendCommand drops its frame quietly, while sendRawText throws.
        auto link = open(linkConfig(QStringLiteral("S1")));
        Json command = Json::object();
        command["type"] = "get_status";
        link->sendCommand(command);  // returns normally, frame dropped
        bool failed = false;
        try {
            runTask(link->sendRawText(QStringLiteral("{}")));
        } catch (const CommunicatorException&) {
            failed = true;
        }
        QVERIFY(failed);
        runTask(link->dispose());
    }

    void badConfigFailsAtOnce_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("serial");
        QTest::newRow("no ip") << QString() << "S1";
        QTest::newRow("no serial") << "127.0.0.1" << QString();
        QTest::newRow("serial with slash") << "127.0.0.1" << "a/b";
        QTest::newRow("ip with path") << "127.0.0.1/x" << "S1";
    }

    void badConfigFailsAtOnce()
    {
        QFETCH(QString, ip);
        QFETCH(QString, serial);
        QMap<QString, QString> config;
        // A null string means that the key is left out of the map altogether, which is how the
        // rows for a missing ip and a missing serial are made.
        if (!ip.isNull()) {
            config.insert(QStringLiteral("ip"), ip);
        }
        if (!serial.isNull()) {
            config.insert(QStringLiteral("serial"), serial);
        }
        QVERIFY_THROWS_EXCEPTION(CommunicatorException, runTask(createCommunicator(config)));
    }
};

// The moc file is included after this because the Q_OBJECT class is declared in a .cpp file;
// without it the class's meta-object code would be missing at link time.
QUILLMOOR_TEST_GUILESS_MAIN(TestArmLink)
#include "test_arm_link.moc"
