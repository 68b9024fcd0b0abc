/*
 * Checks how StateFanOut spreads decoded state messages over the cells of a ProviderScope: joint
 * map, gripper, end-effector pose and message rate. Most tests build JSON with the helpers below,
 * pass it to handle() and read the cells back, while time stands still until the test advances the
 * manual clock. The link tests go the longer way, from a FakeArm through a communicator to the
 * same cells, and one follows the values up to the status bar. Tests that need time to pass by
 * itself make their own scope on wall-clock time.
 */
#include "navigation/app_navigator.h"
#include "providers/robot_provider.h"
#include "support/fake_arm.h"
#include "support/nested_json.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "widgets/global_status_bar_state.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <numbers>

namespace {
// The id and enable are Json rather than int and bool so that rows can pass values of the wrong
// kind, such as "two" or "yes".
Json joint(const Json& canId, double position = 0.1, const Json& enable = true)
{
    Json j = Json::object();
    j["can_id"] = canId;
    j["position"] = position;
    j["velocity"] = 0.0;
    j["torque"] = 0.0;
    // A null enable means that the key is absent, not that it holds a JSON null; joint(4, 0.1,
    // Json()) makes the "enable missing" row this way.
    if (!enable.is_null()) {
        j["enable"] = enable;
    }
    j["mode"] = 1;
    return j;
}

Json fullState(Json joints)
{
    Json m = Json::object();
    m["type"] = "full_arm_state";
    m["joints"] = std::move(joints);
    return m;
}

// x is Json so that a text can take the place of a number; the rest is fixed, with the identity
// rotation (qw 1).
Json pose(const Json& x)
{
    Json p = Json::object();
    p["x"] = x;
    p["y"] = 0.0;
    p["z"] = 0.3;
    p["qw"] = 1.0;
    p["qx"] = 0.0;
    p["qy"] = 0.0;
    p["qz"] = 0.0;
    return p;
}
}  // namespace

// Qt Test calls init and cleanup around every test function and every data row, and a slot ending
// in _data supplies the rows of its namesake. publishLink stays outside the slots so that it is
// not run as a test.
class TestStateFanOut : public QObject {
    Q_OBJECT

    ManualClock _clock;
    std::unique_ptr<ProviderScope> _scope;
    // Declared after the scope it refers to, so it is also destroyed before it.
    std::unique_ptr<StateFanOut> _fanOut;

    // Opens a working link to the fake arm on the test host (serial S1) and publishes it in the
    // cells the fan-out follows.
    RobotCommunicatorPtr publishLink()
    {
        LinkTimings timings;
        timings.createDelay = std::chrono::milliseconds(0);
        auto link = runTask(createCommunicator({{QStringLiteral("ip"), testHost().toString()},
                                                {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                                {QStringLiteral("serial"), QStringLiteral("S1")}},
                                               true, timings));
        // Read for its effect, since the result is dropped: the listener comes first and the link
        // second, the order deadArmShowsInTheStatusBar keeps too.
        _scope->get(robotStateListenerProvider);
        _scope->set(communicatorProvider, link);
        return link;
    }

private slots:
    void init()
    {
        _scope = std::make_unique<ProviderScope>();
        // Set before the fan-out is built, so that it finds the manual clock from the start. The
        // clock itself is not reset between tests, so they may rely on time differences but not on
        // absolute times.
        _scope->setClock(&_clock);
        _fanOut = std::make_unique<StateFanOut>(*_scope);
    }

    void cleanup()
    {
        // The fan-out was built on a reference to the scope and must go first, or it would outlive
        // what it refers to.
        _fanOut.reset();
        _scope.reset();
    }

    void defaults()
    {
        // No message has been handled yet, so these are the values the cells start with.
        QCOMPARE(_scope->read(speedModeProvider), SpeedMode::Normal);
        QCOMPARE(_scope->read(connectionStatusProvider), QStringLiteral("未连接"));
        QCOMPARE(_scope->read(stateHzProvider), 0.0);
        const auto& table = _scope->read(speedParamsProvider);
        QCOMPARE(table.value(SpeedMode::Safe), (SpeedParams{5.0, 5.0, 3.0}));
        QCOMPARE(table.value(SpeedMode::Normal), (SpeedParams{30.0, 50.0, 10.0}));
        QCOMPARE(table.value(SpeedMode::Sport), (SpeedParams{80.0, 100.0, 20.0}));
    }

    void jointSevenAndGripperEntry()
    {
        Json joints = Json::array();
        for (int id = 1; id <= 7; ++id) {
            // Joint 7 gets position 0.7, which must land in the gripper cell and not in the joint
            // map. The product 0.1 * 7 is not exactly 0.7 in binary; QCOMPARE allows for that with
            // doubles.
            joints.push_back(joint(id, 0.1 * id));
        }
        _fanOut->handle(fullState(joints));
        QCOMPARE(_scope->read(jointStatesProvider).keys(), (QList<int>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(_scope->read(gripperStateProvider)->position, 0.7);

        Json withGripper = fullState(joints);
        Json gripper = joint(Json(), 0.25);
        // The helper stored a null id; erasing it leaves an entry with no id. The message still
        // holds joint 7 at 0.7, so reading 0.25 below shows that the gripper entry wins over it.
        gripper.erase("can_id");
        withGripper["gripper"] = gripper;
        _fanOut->handle(withGripper);
        QCOMPARE(_scope->read(gripperStateProvider)->position, 0.25);

        // Only joint 7: the gripper moves, the joint map stays.
        _fanOut->handle(fullState(Json::array({joint(7, 0.9)})));
        QCOMPARE(_scope->read(gripperStateProvider)->position, 0.9);
        QCOMPARE(_scope->read(jointStatesProvider).size(), 6);

        // Joints 1 to 3 only replace the whole map.
        _fanOut->handle(fullState(Json::array({joint(1), joint(2), joint(3)})));
        // Joints 4 to 6 are gone: a message with any of the joints 1 to 6 replaces the map and is
        // not merged into it.
        QCOMPARE(_scope->read(jointStatesProvider).keys(), (QList<int>{1, 2, 3}));
    }

    void jointReading_data()
    {
        QTest::addColumn<QString>("element");  // one joint as JSON
        QTest::addColumn<int>("expectedId");   // 0: skipped
        QTest::addColumn<double>("position");
        auto row = [](const char* name, const Json& j, int id, double pos) {
            // The joint travels as JSON text, a plain QString column, and jointReading parses it
            // back.
            QTest::newRow(name) << QString::fromStdString(j.dump()) << id << pos;
        };
        row("hex text id", joint(" 0x02 ", 0.4), 2, 0.4);
        row("upper hex", joint("0X3", 0.4), 3, 0.4);
        row("real id truncated", joint(2.9, 0.4), 2, 0.4);
        row("id as word", joint("two"), 0, 0);
        row("enable text yes", joint(4, 0.1, "yes"), 0, 0);
        row("enable missing", joint(4, 0.1, Json()), 0, 0);
        Json textPosition = joint(5);
        textPosition["position"] = "0.5";
        row("position as text", textPosition, 5, 0.5);
        Json enableNumber = joint(6, 0.2, 0);
        // A numeric 0 is accepted for enable, while the text "yes" and a missing key get the joint
        // skipped.
        row("enable as number", enableNumber, 6, 0.2);
        row("not an object", Json::array({1, 2}), 0, 0);
    }

    void jointReading()
    {
        QFETCH(QString, element);
        QFETCH(int, expectedId);
        QFETCH(double, position);
        // The valid joint 1 goes along in every row, so a skipped element must leave exactly that
        // one and cannot pass for a wholly dropped message. No row uses id 1 itself, which would
        // make the two collide.
        _fanOut->handle(fullState(Json::array({Json::parse(element.toStdString()), joint(1, 0.01)})));
        const JointStates& states = _scope->read(jointStatesProvider);
        if (expectedId == 0) {
            QCOMPARE(states.keys(), QList<int>{1});
        } else {
            // Checked first because value() returns a default state for an absent key, which would
            // hide the real reason for a failure.
            QVERIFY(states.contains(expectedId));
            QCOMPARE(states.value(expectedId).position, position);
        }
    }

    void poseIsStrictAndComesWithAnyMessage()
    {
        Json m = Json::object();
        m["type"] = "status";
        m["eef_pose"] = pose(0.2);
        _fanOut->handle(m);
        QCOMPARE(_scope->read(endEffectorPoseProvider)->x, 0.2);
        // A joint position given as the text "0.5" is converted, but a pose with such a text is
        // refused and the cell keeps the earlier 0.2.
        m["eef_pose"] = pose("0.5");
        _fanOut->handle(m);
        QCOMPARE(_scope->read(endEffectorPoseProvider)->x, 0.2);
    }

    void wrongKindAbortsOnlyThatItem()
    {
        QStringList errors;
        guarded_zone::setObserver([&](const QString& e) { errors << e; });
        Json bad = Json::object();
        bad["type"] = "full_arm_state";
        bad["joints"] = Json::object();
        bad["eef_pose"] = pose(0.7);
        guarded_zone::run([&] { _fanOut->handle(bad); });
        // The observer refers to the local errors list, so it is removed before the checks: a
        // failing QCOMPARE returns from the function at once and would leave it installed.
        guarded_zone::setObserver({});
        QCOMPARE(errors.size(), 1);
        // The pose in the bad message was well formed, yet it is not published: the abort covers
        // the whole message. The next message is handled normally.
        QVERIFY(!_scope->read(endEffectorPoseProvider).has_value());
        _fanOut->handle(fullState(Json::array({joint(1)})));
        QCOMPARE(_scope->read(jointStatesProvider).size(), 1);
    }

    void rateOverOneSecond()
    {
        Json ping = Json::object();
        ping["type"] = "status";
        _fanOut->handle(ping);
        QCOMPARE(_scope->read(stateHzProvider), 0.0);
        for (int i = 0; i < 9; ++i) {
            _clock.advance(100);
            _fanOut->handle(ping);
        }
        // Ten items in 0.9 s: no rate is worked out before a full second has passed.
        QCOMPARE(_scope->read(stateHzProvider), 0.0);
        _clock.advance(350);  // 1.25 s after the first item
        _fanOut->handle(ping);
        // Eleven items came in, ten of them after the first, which only starts the measurement: 10
        // / 1.25 s = 8.0.
        QCOMPARE(_scope->read(stateHzProvider), 8.0);
        // Empty maps are not counted.
        _fanOut->handle(Json::object());
        QCOMPARE(_scope->read(stateHzProvider), 8.0);
    }

    // A whole second without an item drops the rate to 0.0; the meter goes on as before.
    void rateFallsToZeroAfterASilentSecond()
    {
        Json status = Json::object();
        status["type"] = "status";
        _fanOut->handle(status);
        for (int i = 0; i < 9; ++i) {
            _clock.advance(100);
            _fanOut->handle(status);
        }
        _clock.advance(350);
        _fanOut->handle(status);
        QCOMPARE(_scope->read(stateHzProvider), 8.0);

        // Empty maps are no items.
        _clock.advance(500);
        // Sent halfway through the silence. If it counted as an item, only 500 ms would have
        // passed at the last check and the rate would still be 8.0.
        _fanOut->handle(Json::object());
        _clock.advance(499);
        // Called directly at 999 ms and again at 1000 ms, to pin down the limit: exactly one
        // second of silence is enough.
        _fanOut->checkIdle();
        QCOMPARE(_scope->read(stateHzProvider), 8.0);
        _clock.advance(1);
        _fanOut->checkIdle();
        QCOMPARE(_scope->read(stateHzProvider), 0.0);

        // The meter was left alone: the next item measures from the last rate time.
        _clock.advance(1000);
        _fanOut->handle(status);
        QCOMPARE(_scope->read(stateHzProvider), 0.5);  // 1 item over 2 s
    }

    // The idle check runs on its own timer.
    void idleTimerRunsByItself()
    {
        ProviderScope scope;  // wall-clock time
        StateFanOut fanOut(scope);
        Json status = Json::object();
        status["type"] = "status";
        fanOut.handle(status);
        // Set by hand because a single item yields no rate; with the cell still at 0.0 the check
        // below would pass at once, timer or not.
        scope.set(stateHzProvider, 40.0);
        // QTRY_COMPARE runs the event loop while it waits, which the timer needs in order to fire.
        QTRY_COMPARE(scope.read(stateHzProvider), 0.0);
    }

    void eulerAngles()
    {
        // The identity, the same rotation at length 2, and the all-zero quaternion, which has no
        // direction: each must give zero angles.
        for (auto q : {std::array{1.0, 0.0, 0.0, 0.0}, std::array{2.0, 0.0, 0.0, 0.0}, std::array{0.0, 0.0, 0.0, 0.0}}) {
            const auto e = quaternionToEulerZYX(q[0], q[1], q[2], q[3]);
            QCOMPARE(e.rx, 0.0);
            QCOMPARE(e.ry, 0.0);
            QCOMPARE(e.rz, 0.0);
        }
        // A pitch of exactly +90 degrees: s reaches 1 and ry is pi/2, never NaN.
        const double h = std::sqrt(0.5);
        // h * h rounds to just above 0.5, so 2 * h * h lies just above 1, where a bare std::asin
        // returns NaN. The next line tries the same at the negative end.
        QCOMPARE(quaternionToEulerZYX(h, 0, h, 0).ry, std::numbers::pi / 2);
        QCOMPARE(quaternionToEulerZYX(h, 0, -h, 0).ry, -std::numbers::pi / 2);
        Pose p;
        p.x = 0.1234;
        QCOMPARE(p.toString(), QStringLiteral("Pose(x: 0.123, y: 0.000, z: 0.000, roll: 0.000, pitch: 0.000, yaw: 0.000 rad)"));
    }

    void linkStateFlowsIntoCells()
    {
        FakeArm arm(FakeArm::Options{testHost()});
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        RobotCommunicatorPtr link = publishLink();
        // Waits until the arm has received the serial; a state sent earlier might find no link to
        // go out on.
        QTRY_VERIFY(!arm.serialFrames().isEmpty());
        arm.sendState(FakeArm::movingState(3));
        QTRY_COMPARE(_scope->read(jointStatesProvider).size(), 6);
        QVERIFY(_scope->read(gripperStateProvider).has_value());
        QVERIFY(_scope->read(endEffectorPoseProvider).has_value());

        // A new link gets a fresh subscription; the old one no longer feeds the cells.
        _scope->set(communicatorProvider, RobotCommunicatorPtr());
        // Emptied by hand, so that any joint seen later can only have come from the old link,
        // which is still open and held here.
        _scope->set(jointStatesProvider, JointStates{});
        arm.sendState(FakeArm::movingState(4));
        // Nothing signals that a message was ignored, so this waits a fixed time before looking.
        QTest::qWait(200);
        QVERIFY(_scope->read(jointStatesProvider).isEmpty());
        runTask(link->dispose());
    }

    // An arm that dies mid-stream: the status bar drops the rate and rates the link lost,
    // instead of showing the last good values.
    void deadArmShowsInTheStatusBar()
    {
        FakeArm::Options options;
        options.host = testHost();
        FakeArm arm(options);
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        ProviderScope scope;  // wall-clock time; made last, so the bar reads it
        LinkTimings timings;
        timings.createDelay = std::chrono::milliseconds(0);
        // Longer than the polled waits below, so the periodic heartbeat is not what reveals the
        // stopped arm.
        timings.heartbeatPeriod = std::chrono::milliseconds(60000);
        const QString ip = testHost().toString();
        auto link = runTask(createCommunicator({{QStringLiteral("ip"), ip},
                                                {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                                {QStringLiteral("serial"), QStringLiteral("S1")}},
                                               true, timings));
        QTRY_VERIFY(!arm.serialFrames().isEmpty());
        // The same ip serves the link, the heartbeat, the selected robot and the key of the
        // latency cell set below; they have to agree.
        scope.set(selectedRobotProvider, std::optional<SelectedRobot>(SelectedRobot{
                                             {"ip", ip}, {"serial", "S1"}, {"ws_port", "8889"}}));
        scope.set(connectionStatusProvider, QStringLiteral("已连接"));
        scope.get(robotStateListenerProvider);
        scope.set(communicatorProvider, link);
        startLinkHeartbeat(*link, ip, scope);
        GlobalStatusBarState bar;

        arm.startStreaming(50);
        // A rate takes at least a second of items, so this wait gets more than the default time.
        QTRY_VERIFY_WITH_TIMEOUT(bar.connectionText().endsWith(QLatin1String("Hz")), 10000);
        scope.set(robotLatencyProvider(ip), LatencyInfo::fromLatency(4));
        QCOMPARE(bar.networkText(), QStringLiteral("非常稳定 · 4ms"));

        arm.stop();
        QTRY_COMPARE(bar.networkText(), QStringLiteral("不稳定"));
        QCOMPARE(bar.networkColor(), QColor(0xF4, 0x43, 0x36));
        // The closed working link reads "未连接" in the non-connected look; the status cell
        // keeps "已连接" for the operator's disconnect.
        QTRY_COMPARE(bar.connectionText(), QStringLiteral("未连接"));
        QCOMPARE(bar.connectionColor(), status_colors::white70);
        QCOMPARE(scope.read(connectionStatusProvider), QStringLiteral("已连接"));
        runTask(link->dispose());
    }

    // Well-formed JSON nested far beyond any state message is dropped; the link goes on.
    void deeplyNestedStateFrameIsDropped()
    {
        FakeArm arm(FakeArm::Options{testHost()});
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        RobotCommunicatorPtr link = publishLink();
        QTRY_VERIFY(!arm.serialFrames().isEmpty());
        QStringList raw;
        auto sub = link->rawMessageStream().listen([&](const QString& t) { raw << t; });

        // Well-formed, but nested far beyond any state message: dropped like malformed input.
        const QByteArray nested = QByteArray(R"({"type":"full_arm_state","joints":)") + nestedJsonArray() + '}';
        // The topic and the JSON are parted by a zero byte, added as a char because a C string
        // literal would end there. The next line sends the same content as a text frame.
        arm.sendLinkBinary(QByteArray("states_S1") + '\0' + nested);
        arm.sendLinkText(QString::fromLatin1(QByteArray("states_S1") + '\0' + nested));
        arm.sendState(FakeArm::movingState(3));
        // Both nested frames and the good one reach the raw stream, so the nested ones are dropped
        // later, at decoding.
        QTRY_COMPARE(raw.size(), 3);
        QTRY_COMPARE(_scope->read(jointStatesProvider).size(), 6);
        QVERIFY(_scope->read(gripperStateProvider).has_value());
        // The dropped frame decodes to an empty object, which handle() does not count as an item.
        QCOMPARE(WsCommunicator::decodeStateMessage(raw.first(), QStringLiteral("S1")).dump(), std::string("{}"));
        runTask(link->dispose());
    }
};

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp and not
// in a header.
QUILLMOOR_TEST_GUILESS_MAIN(TestStateFanOut)
#include "test_state_fanout.moc"
