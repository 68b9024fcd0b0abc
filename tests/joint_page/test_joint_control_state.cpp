/*
 * Exercises the joint page's state object without any QML. Most tests build a Fixture, which fills
 * a scope with joint states and a recording link, then press the page's methods or change the
 * cells and read back the commands, getters and cells. Feedback enters through jointStatesProvider
 * and updates the live texts; user moves enter through moveJoint and moveGripper and leave as JSON
 * on the link. Feedback reaches the sliders at the first fill and when the pose is re-read by
 * pressEnable or pressNormal. pressEnable toggles, and most commands need it first.
 */
#include "providers/device_config_provider.h"
#include "providers/core/provider_scope.h"
#include "providers/highlight_provider.h"
#include "providers/robot_provider.h"
#include "screens/joint_control_screen.h"
#include "support/recording_communicator.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Joints are numbered from 1, so positions[0] becomes joint 1. The length of the list decides how
// many joints the arm reports, and an empty list gives an empty map. Velocity and torque start at
// zero; tests that need them change the entry afterwards.
JointStates jointsAtRadians(const QList<double>& positions)
{
    JointStates states;
    for (int i = 0; i < positions.size(); ++i) {
        states.insert(i + 1, MotorState{positions[i], 0.0, 0.0, 0});
    }
    return states;
}

// A connected arm with six known joints and a page over it.
struct Fixture {
    // Members are destroyed in reverse order, so the page goes first, while the scope and the link
    // it works with still exist. Keep the page last.
    ProviderScope scope;
    // Exists even when withLink is false and it is not put into the scope, so a test can still
    // check that nothing was recorded.
    std::shared_ptr<RecordingCommunicator> link = std::make_shared<RecordingCommunicator>();
    std::unique_ptr<JointControlScreenState> page;

    // jointCount must be 0 to 6, because first() needs that many entries in the list: 5 gives
    // joints 1 to 5 at 0.1 to 0.5 rad.
    explicit Fixture(int jointCount = 6, bool withLink = true)
    {
        if (withLink) {
            scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        }
        setJoints(jointsAtRadians(QList<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}.first(jointCount)));
        page = std::make_unique<JointControlScreenState>();
        // Fills the sliders now. Otherwise a page with fewer than six joints would do it only
        // after a turn of the event loop, and the tests would have to wait.
        page->initializeSlidersFromCurrentState();
    }

    // The new map replaces the old one: joints missing from it are gone, and an empty map means no
    // joint state at all.
    void setJoints(const JointStates& states) { scope.get(jointStatesProvider).updateAll(states); }

    // Enables the arm and forgets the enable command.
    void enable()
    {
        // This is a toggle, so call it on a page that is not enabled yet. It needs a link and six
        // joints; with less the page stays disabled and the check below fails.
        page->pressEnable();
        QVERIFY(page->armEnabled());
        link->takeCommands();
    }
};

}  // namespace

class TestJointControlState : public QObject {
    Q_OBJECT
private slots:
    // Feedback at the arm's rate reaches the cards at most once per frame interval, only where a
    // text changed, and leaves every other property of the page alone.
    void feedbackReachesTheCardsOncePerFrame()
    {
        Fixture f;
        JointCardsModel* cards = f.page->jointCards();
        QCOMPARE(cards->rowCount(), 6);
        // Two signals are watched: changed() stands for the page's own properties, dataChanged for
        // single cards. Feedback may raise only the second.
        QSignalSpy changed(f.page.get(), &JointControlScreenState::changed);
        QSignalSpy rows(cards, &QAbstractItemModel::dataChanged);
        // Twenty updates arrive without a return to the event loop, with joint 2's velocity rising
        // from 0.1 to 2.0.
        for (int i = 1; i <= 20; ++i) {
            JointStates states = jointsAtRadians({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
            states[2].velocity = 0.1 * i;
            f.setJoints(states);
        }
        // Nothing has been announced so far; the model waits for the event loop. QTRY_COMPARE then
        // runs the loop until the one signal comes, and the 50 ms after it show that no second one
        // follows.
        QCOMPARE(rows.size(), 0);
        QTRY_COMPARE(rows.size(), 1);
        QTest::qWait(50);
        QCOMPARE(rows.size(), 1);
        // Joint 2 sits in row 1, as rows count from 0.
        QCOMPARE(rows[0][0].value<QModelIndex>().row(), 1);
        // The role list names just the text that differs, so the angle and torque bindings of the
        // card are not evaluated again.
        QCOMPARE(rows[0][2].value<QList<int>>(), QList<int>{JointCardsModel::VelocityTextRole});
        // The last of the twenty values wins: 0.1 * 20 = 2.0. The values in between are never
        // shown.
        QCOMPARE(cards->data(cards->index(1), JointCardsModel::VelocityTextRole).toString(), QStringLiteral("2.0"));
        QCOMPARE(changed.size(), 0);

        // The same state again changes nothing at all.
        JointStates same = jointsAtRadians({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
        same[2].velocity = 2.0;
        f.setJoints(same);
        QTest::qWait(50);
        QCOMPARE(rows.size(), 1);

        // A user move shows on its card at once.
        f.enable();
        // Cleared after enabling, so that what is seen below comes from the move. The check has no
        // wait: a user move must reach the card within the call, not at the next frame.
        rows.clear();
        f.page->moveJoint(4, 12.0);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(cards->data(cards->index(3), JointCardsModel::AngleTextRole).toString(), QStringLiteral("12.0°"));
    }

    // One set_joint per user move, byte for byte: keys in order, reals with a fraction,
    // limits of the speed mode, target_vel only in the precise mode.
    void jointMoveCommand_data()
    {
        QTest::addColumn<SpeedMode>("speedMode");
        QTest::addColumn<int>("commandMode");
        QTest::addColumn<int>("joint");
        QTest::addColumn<double>("degrees");
        QTest::addColumn<QString>("expected");

        // The column holds plain ints because selectCommandMode takes an int.
        const int dynamic = int(ArmControlMode::dynamic);
        const int balance = int(ArmControlMode::balance);
        const int precise = int(ArmControlMode::precise);
        // Nine rows combine three speed modes with three command modes, all moving joint 2 to 45°,
        // which is 45 / 57.29577951308232 = 0.7853981633974483 rad. The speed mode sets the three
        // limits. The command mode sets "mode" and whether target_vel is 0.0 or, when precise,
        // equal to max_vel.
        QTest::newRow("safe dynamic") << SpeedMode::Safe << dynamic << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":0.0,"mode":1,"max_vel":3.0,"max_acc":5.0,"max_jerk":5.0})";
        QTest::newRow("safe balance") << SpeedMode::Safe << balance << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":0.0,"mode":0,"max_vel":3.0,"max_acc":5.0,"max_jerk":5.0})";
        QTest::newRow("safe precise") << SpeedMode::Safe << precise << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":3.0,"mode":4,"max_vel":3.0,"max_acc":5.0,"max_jerk":5.0})";
        QTest::newRow("normal dynamic") << SpeedMode::Normal << dynamic << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":0.0,"mode":1,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("normal balance") << SpeedMode::Normal << balance << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("normal precise") << SpeedMode::Normal << precise << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":10.0,"mode":4,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("sport dynamic") << SpeedMode::Sport << dynamic << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":0.0,"mode":1,"max_vel":20.0,"max_acc":80.0,"max_jerk":100.0})";
        QTest::newRow("sport balance") << SpeedMode::Sport << balance << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":0.0,"mode":0,"max_vel":20.0,"max_acc":80.0,"max_jerk":100.0})";
        QTest::newRow("sport precise") << SpeedMode::Sport << precise << 2 << 45.0
            << R"({"type":"set_joint","can_id":2,"target_pos":0.7853981633974483,"target_vel":20.0,"mode":4,"max_vel":20.0,"max_acc":80.0,"max_jerk":100.0})";
        // Every slider, in the default speed and command modes.
        QTest::newRow("J1 zero") << SpeedMode::Normal << balance << 1 << 0.0
            << R"({"type":"set_joint","can_id":1,"target_pos":0.0,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // A negative angle keeps its sign through the conversion: -30 / 57.29577951308232 gives
        // about -0.5236 rad.
        QTest::newRow("J2 -30") << SpeedMode::Normal << balance << 2 << -30.0
            << R"({"type":"set_joint","can_id":2,"target_pos":-0.5235987755982988,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("J3 -125") << SpeedMode::Normal << balance << 3 << -125.0
            << R"({"type":"set_joint","can_id":3,"target_pos":-2.181661564992912,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("J4 180") << SpeedMode::Normal << balance << 4 << 180.0
            << R"({"type":"set_joint","can_id":4,"target_pos":3.141592653589793,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // 90° is the upper end of J5. The last row asks for 120° and expects this same target_pos,
        // so the clamp comes before the conversion to radians or has the same effect.
        QTest::newRow("J5 90") << SpeedMode::Normal << balance << 5 << 90.0
            << R"({"type":"set_joint","can_id":5,"target_pos":1.5707963267948966,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // The angle is not rounded to whole degrees or to the one decimal of the card: 12.5° goes
        // out as 0.2181661564992912 rad.
        QTest::newRow("J6 12.5") << SpeedMode::Normal << balance << 6 << 12.5
            << R"({"type":"set_joint","can_id":6,"target_pos":0.2181661564992912,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // A value past the joint's range is clamped like the slider.
        QTest::newRow("J5 past max") << SpeedMode::Normal << balance << 5 << 120.0
            << R"({"type":"set_joint","can_id":5,"target_pos":1.5707963267948966,"target_vel":0.0,"mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
    }

    void jointMoveCommand()
    {
        QFETCH(SpeedMode, speedMode);
        QFETCH(int, commandMode);
        QFETCH(int, joint);
        QFETCH(double, degrees);
        QFETCH(QString, expected);

        Fixture f;
        f.enable();
        f.page->selectSpeedMode(speedMode);
        f.page->selectCommandMode(commandMode);
        // The speed mode lives in a shared cell and not in the page, so it is read back from the
        // scope.
        QCOMPARE(f.scope.read(speedModeProvider), speedMode);
        QVERIFY(f.link->commands().isEmpty());  // mode changes are local

        f.page->moveJoint(joint, degrees);
        // Comparing the whole list checks the text and also that the move sent exactly one
        // command.
        QCOMPARE(f.link->commands(), QStringList{expected});
    }

    // Buttons: the exact commands, in each speed mode.
    void buttonCommands_data()
    {
        QTest::addColumn<SpeedMode>("speedMode");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("expected");

        // The limits are a fragment of JSON that is spliced into the hold command below, so their
        // order and number format count.
        const struct {
            SpeedMode mode;
            QString name;
            QString limits;
        } speeds[] = {
            {SpeedMode::Safe, "safe", R"("max_vel":3.0,"max_acc":5.0,"max_jerk":5.0)"},
            {SpeedMode::Normal, "normal", R"("max_vel":10.0,"max_acc":30.0,"max_jerk":50.0)"},
            {SpeedMode::Sport, "sport", R"("max_vel":20.0,"max_acc":80.0,"max_jerk":100.0)"},
        };
        for (const auto& speed : speeds) {
            // "使能" (enable) and "正常" (normal) send the same command, which holds the present pose
            // under the limits of the current speed mode. With Safe it ends in
            // "max_vel":3.0,"max_acc":5.0,"max_jerk":5.0}.
            const QString hold = R"({"type":"enable_hold_current",)" + speed.limits + "}";
            // Returns a pointer because a lambda with a deduced return type would drop the
            // reference and try to copy the row. Callers dereference it and stream the last
            // column, the expected commands, into the same row.
            auto row = [&](const char* button) {
                return &(QTest::newRow(qPrintable(speed.name + " " + button)) << speed.mode << QString::fromUtf8(button));
            };
            *row("使能") << QStringList{hold};
            *row("正常") << QStringList{hold};
            *row("零重力") << QStringList{R"({"type":"zero_gravity_mode"})"};
            *row("零位") << QStringList{R"({"type":"back_to_zero"})"};
            *row("初始") << QStringList{R"({"type":"back_to_initial"})"};
            *row("夹爪 0.25") << QStringList{R"({"type":"set_gripper","target_pos":1.5})"};
            *row("夹爪 1") << QStringList{R"({"type":"set_gripper","target_pos":0.0})"};
            *row("停止") << QStringList{};
            *row("失能") << QStringList{};
            *row("阻抗") << QStringList{};
        }
    }

    void buttonCommands()
    {
        QFETCH(SpeedMode, speedMode);
        QFETCH(QString, button);
        QFETCH(QStringList, expected);

        Fixture f;
        // The first function turns the slider's share into a motor position, the second turns it
        // back. 0.25 gives 2.0 - 0.5 = 1.5 and 1 gives 0.0, the two targets expected in the table.
        f.page->setGripperSettingsSource([] {
            return GripperSettings{true, [](double p) { return 2.0 - 2.0 * p; }, [](double pos) { return 1.0 - pos / 2.0; }};
        });
        // The speed buttons do nothing until the arm is enabled, so this row writes the speed cell
        // directly. pressEnable then has to take its limits from that cell.
        if (button == "使能") {
            f.scope.set(speedModeProvider, speedMode);
            f.page->pressEnable();
        } else {
            // Enabling empties the record, so the comparison at the end sees only what the button
            // itself sent.
            f.enable();
            f.page->selectSpeedMode(speedMode);
            if (button == "正常") {
                f.page->pressNormal();
            } else if (button == "零重力") {
                f.page->pressZeroGravity();
            } else if (button == "零位") {
                f.page->pressBackToZero();
            } else if (button == "初始") {
                f.page->pressBackToInitial();
            } else if (button == "夹爪 0.25") {
                f.page->moveGripper(0.25);
            } else if (button == "夹爪 1") {
                f.page->moveGripper(1.0);
            } else if (button == "停止") {
                f.page->pressStopSend();
            } else if (button == "失能") {
                // The second press of the toggle is "失能" (disable). It changes the page and sends
                // nothing to the arm.
                f.page->pressEnable();
            }
        }
        QCOMPARE(f.link->commands(), expected);
    }

    // What can be pressed in each state of the page; a disabled control does nothing.
    void enablingTable_data()
    {
        QTest::addColumn<bool>("withLink");
        QTest::addColumn<int>("jointCount");
        QTest::addColumn<QStringList>("steps");
        // sliders, command modes, 正常, 零重力, 阻抗, 停止/发送, 使能/失能, home, speed
        QTest::addColumn<QList<bool>>("enabled");

        // The enable button depends on the joint count and not on the link, so it is on here
        // although there is no connection. The command modes are a local choice and can be set
        // before enabling.
        QTest::newRow("no link") << false << 6 << QStringList{}
                                 << QList<bool>{false, true, false, false, false, false, true, false, false};
        // Pressing enable without a link must leave the page as it was: the flags equal those of
        // the row above.
        QTest::newRow("no link, enable pressed") << false << 6 << QStringList{"enable"}
                                                 << QList<bool>{false, true, false, false, false, false, true, false, false};
        QTest::newRow("six joints, not enabled") << true << 6 << QStringList{}
                                                 << QList<bool>{false, true, false, false, false, false, true, false, false};
        // With fewer than six joints there is no full pose to hold, so the enable button itself is
        // off.
        QTest::newRow("five joints, not enabled") << true << 5 << QStringList{}
                                                  << QList<bool>{false, true, false, false, false, false, false, false, false};
        QTest::newRow("no joints, not enabled") << true << 0 << QStringList{}
                                                << QList<bool>{false, true, false, false, false, false, false, false, false};
        QTest::newRow("enabled") << true << 6 << QStringList{"enable"}
                                 << QList<bool>{true, true, true, true, false, true, true, true, true};
        // In zero gravity the sliders and the command modes go off together, while the home and
        // speed buttons stay on.
        QTest::newRow("zero gravity") << true << 6 << QStringList{"enable", "zeroGravity"}
                                      << QList<bool>{false, false, true, true, false, true, true, true, true};
        QTest::newRow("back to normal") << true << 6 << QStringList{"enable", "zeroGravity", "normal"}
                                        << QList<bool>{true, true, true, true, false, true, true, true, true};
        // Stopping leaves two controls: the stop/send button, to resume, and the enable button, to
        // disable.
        QTest::newRow("stopped") << true << 6 << QStringList{"enable", "stop"}
                                 << QList<bool>{false, false, false, false, false, true, true, false, false};
        QTest::newRow("stopped in zero gravity") << true << 6 << QStringList{"enable", "zeroGravity", "stop"}
                                                 << QList<bool>{false, false, false, false, false, true, true, false, false};
        // The second "enable" disables the page while it is stopped in zero gravity. The flags
        // must match a fresh page with six joints, so both earlier states have been cleared.
        QTest::newRow("disabled again") << true << 6 << QStringList{"enable", "zeroGravity", "stop", "enable"}
                                        << QList<bool>{false, true, false, false, false, false, true, false, false};
    }

    void enablingTable()
    {
        QFETCH(bool, withLink);
        QFETCH(int, jointCount);
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, enabled);

        Fixture f(jointCount, withLink);
        // The steps run in order through the same methods as the buttons. "enable" may occur
        // twice, and the second time it disables.
        for (const QString& step : steps) {
            if (step == "enable") {
                f.page->pressEnable();
            } else if (step == "zeroGravity") {
                f.page->pressZeroGravity();
            } else if (step == "normal") {
                f.page->pressNormal();
            } else if (step == "stop") {
                f.page->pressStopSend();
            }
        }
        // The order here must match the column comment in the data function, since the two lists
        // are compared by position.
        const QList<bool> actual{f.page->slidersEnabled(),       f.page->commandModeButtonsEnabled(),
                                 f.page->normalButtonEnabled(),  f.page->zeroGravityButtonEnabled(),
                                 f.page->impedanceButtonEnabled(), f.page->stopSendButtonEnabled(),
                                 f.page->enableButtonEnabled(),  f.page->homeButtonsEnabled(),
                                 f.page->speedButtonsEnabled()};
        QCOMPARE(actual, enabled);
        QCOMPARE(f.page->connected(), withLink);
        QCOMPARE(f.page->showEnableHint(), !f.page->armEnabled());

        // Whatever is disabled does nothing when pressed anyway.
        const QStringList before = f.link->commands();
        // These are taken after the steps, so the checks below measure only what the presses on
        // disabled controls do. The record may already hold commands from the steps.
        const double j1 = f.page->jointDegrees(1);
        const SpeedMode speed = f.scope.read(speedModeProvider);
        if (!f.page->slidersEnabled()) {
            // The target is 10° from the present value, so a move that got through would show:
            // joint 1 at 0.1 rad stands at about 5.7° and would go to 15.7°.
            f.page->moveJoint(1, j1 + 10.0);
            QCOMPARE(f.page->jointDegrees(1), j1);
        }
        if (!f.page->homeButtonsEnabled()) {
            f.page->pressBackToInitial();
            f.page->pressBackToZero();
            QCOMPARE(f.page->jointDegrees(1), j1);
        }
        if (!f.page->speedButtonsEnabled()) {
            // Picks a speed that differs from the current one in every case: Safe asks for Sport,
            // the other two ask for Safe. Asking for the same speed would prove nothing.
            f.page->selectSpeedMode(speed == SpeedMode::Safe ? SpeedMode::Sport : SpeedMode::Safe);
            QCOMPARE(f.scope.read(speedModeProvider), speed);
        }
        if (!f.page->zeroGravityButtonEnabled()) {
            f.page->pressZeroGravity();
        }
        if (!f.page->normalButtonEnabled()) {
            f.page->pressNormal();
        }
        QCOMPARE(f.link->commands(), before);
    }

    // The sliders take the first six-joint feedback (clamped) and then only follow the buttons.
    void slidersFromFeedback()
    {
        // Built by hand because Fixture fills the sliders on its own. Here the page must exist
        // before the first feedback comes.
        ProviderScope scope;
        auto link = std::make_shared<RecordingCommunicator>();
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        JointControlScreenState page;
        QVERIFY(!page.slidersInitialized());

        // Five joints do not fill the sliders; six do.
        scope.get(jointStatesProvider).updateAll(jointsAtRadians({0.0, 0.0, 0.0, 0.0, 0.0}));
        QVERIFY(!page.slidersInitialized());
        // 57.29577951308232 is 180 / π, the degrees in one radian. 200° and -100° lie outside the
        // ranges of joints 1 and 5.
        const double deg200 = 200.0 / 57.29577951308232;
        const double degMinus100 = -100.0 / 57.29577951308232;
        // The first fill clamps and converts: 200° becomes 180.0°, 0.6 rad 34.4°, 2.1 rad 120.3°
        // and -100° becomes -90.0°.
        scope.get(jointStatesProvider).updateAll(jointsAtRadians({deg200, 0.6, 2.1, 0.0, degMinus100, 0.0}));
        QVERIFY(page.slidersInitialized());
        const QVariantList cards = page.joints();
        QCOMPARE(cards[0].toMap()["angleText"].toString(), QStringLiteral("180.0°"));
        QCOMPARE(cards[1].toMap()["angleText"].toString(), QStringLiteral("34.4°"));
        QCOMPARE(cards[2].toMap()["angleText"].toString(), QStringLiteral("120.3°"));
        QCOMPARE(cards[4].toMap()["angleText"].toString(), QStringLiteral("-90.0°"));

        // Later feedback moves the live values, never the sliders.
        JointStates moved = jointsAtRadians({0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
        // One decimal is shown, so 1.26 becomes "1.3". -0.04 rounds to zero but keeps its sign,
        // giving "-0.0".
        moved[3].velocity = 1.26;
        moved[3].torque = -0.04;
        scope.get(jointStatesProvider).updateAll(moved);
        // The arm now reports joint 1 at 0, yet its slider stays at 180: the user's target is not
        // overwritten by feedback.
        QCOMPARE(page.jointDegrees(1), 180.0);
        QCOMPARE(page.joints()[2].toMap()["velocityText"].toString(), QStringLiteral("1.3"));
        QCOMPARE(page.joints()[2].toMap()["torqueText"].toString(), QStringLiteral("-0.0"));
        QVERIFY(link->commands().isEmpty());

        // "使能" reads the present pose into the sliders before holding it.
        page.pressEnable();
        // The slider falls from 180 to the measured 0, so the page and the arm agree before the
        // first move after enabling.
        QCOMPARE(page.jointDegrees(1), 0.0);
        QCOMPARE(link->commandTypes(), QStringList{"enable_hold_current"});
    }

    // Live values from the arm are shown in the number forms of the rest of the station; huge
    // ones in exponent form, never as hundreds of digits.
    void liveValueTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("1e308") << 1e308 << "1e+308";
        QTest::newRow("-1e21") << -1e21 << "-1e+21";
        // Just under the limit the number is still written out in full with one decimal. From 1e21
        // on the exponent form takes over, as the row above shows.
        QTest::newRow("below 1e21") << 9.96e20 << "996000000000000000000.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        // 0.25 is exact in binary, so this is a true tie. Rounding half to even would give "-0.2".
        QTest::newRow("rounds half away from zero") << -0.25 << "-0.3";
    }
    void liveValueTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        Fixture f;
        JointStates states = jointsAtRadians({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
        // Velocity and torque get the same value, so one table covers both texts. Joint 4 is entry
        // 3 of joints().
        states[4].velocity = value;
        states[4].torque = value;
        f.setJoints(states);
        // joints() is read right after the update without a wait: it gives the present values,
        // unlike the cards model, which holds them back for a frame.
        const QVariantMap card = f.page->joints()[3].toMap();
        QCOMPARE(card["velocityText"].toString(), text);
        QCOMPARE(card["torqueText"].toString(), text);
    }

    // Three joints at the first frame: those three are set and the page counts as filled.
    void partialFeedbackAtFirstFrame()
    {
        ProviderScope scope;
        // The feedback is there before the page is built and does not change until the wait ends,
        // so the page has to fill its sliders without a new update.
        scope.get(jointStatesProvider).updateAll(jointsAtRadians({0.5, 0.5, 0.5}));
        JointControlScreenState page;
        QTRY_VERIFY(page.slidersInitialized());  // after the first event-loop turn
        QCOMPARE(page.jointDegrees(3), 0.5 * 57.29577951308232);
        // Joint 4 was not reported, so its slider keeps 0.0 while joint 3 got 0.5 rad, about
        // 28.6°.
        QCOMPARE(page.jointDegrees(4), 0.0);
        // A full set of six comes later, but the page already counts as filled. Joint 4 therefore
        // stays at 0.0 instead of jumping to 0.1 rad.
        scope.get(jointStatesProvider).updateAll(jointsAtRadians({0.1, 0.1, 0.1, 0.1, 0.1, 0.1}));
        QCOMPARE(page.jointDegrees(4), 0.0);
        QCOMPARE(page.joints()[5].toMap()["velocityText"].toString(), QStringLiteral("0.0"));
    }

    // Home buttons move the sliders at once; none of that is a user move, so no set_joint.
    void homeButtonsSetSlidersWithoutJointCommands()
    {
        Fixture f;
        f.enable();
        // Zero gravity switches the sliders off for the user. The home buttons must still work
        // there and still set the slider values.
        f.page->pressZeroGravity();
        f.link->takeCommands();
        f.page->pressBackToInitial();
        QCOMPARE(f.page->controlMode(), QStringLiteral("zero_gravity"));  // home keeps the mode
        // Joints 2 and 3 of the initial pose show the same texts as 0.6 and 2.1 rad do. They are
        // compared as text, at the one decimal that a card displays.
        QCOMPARE(f.page->joints()[1].toMap()["angleText"].toString(), QStringLiteral("34.4°"));
        QCOMPARE(f.page->joints()[2].toMap()["angleText"].toString(), QStringLiteral("120.3°"));
        f.page->pressBackToZero();
        for (int joint = 1; joint <= 6; ++joint) {
            QCOMPARE(f.page->jointDegrees(joint), 0.0);
        }
        // The record was emptied after zero gravity, so these two are all that was sent. A
        // set_joint here would mean that a slider set by the page was taken for a user move.
        QCOMPARE(f.link->commandTypes(), (QStringList{"back_to_initial", "back_to_zero"}));

        // "正常" from zero gravity re-reads the pose the arm was left in.
        f.setJoints(jointsAtRadians({1.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
        // The sliders stand at 0 after the home button while the arm reports joint 1 at 1.0 rad.
        // Leaving zero gravity must take the arm's value, 57.29577951308232°.
        f.page->pressNormal();
        QCOMPARE(f.page->controlMode(), QStringLiteral("normal"));
        QCOMPARE(f.page->jointDegrees(1), 57.29577951308232);
    }

    // "正常" with no joint state sends nothing and changes nothing.
    void normalWithoutJointsDoesNothing()
    {
        // Six joints are needed to enable at all, so the joint state is taken away only after zero
        // gravity is on.
        Fixture f;
        f.enable();
        f.page->pressZeroGravity();
        f.link->takeCommands();
        f.setJoints({});
        f.page->pressNormal();
        QVERIFY(f.link->commands().isEmpty());
        QCOMPARE(f.page->controlMode(), QStringLiteral("zero_gravity"));
    }

    // The highlight is a shared cell holding the number of the pressed joint, or nothing. Pressing
    // an enabled slider sets it, moving leaves it alone, and releasing clears it.
    void highlightFollowsPress()
    {
        Fixture f;
        f.page->setJointPressed(3, true);  // disabled slider: no highlight
        QCOMPARE(f.scope.read(currentHighlightedJointProvider), std::nullopt);
        f.enable();
        f.page->setJointPressed(3, true);
        QCOMPARE(f.scope.read(currentHighlightedJointProvider), std::optional<int>(3));
        f.page->moveJoint(3, 10.0);
        QCOMPARE(f.scope.read(currentHighlightedJointProvider), std::optional<int>(3));
        f.page->setJointPressed(3, false);
        QCOMPARE(f.scope.read(currentHighlightedJointProvider), std::nullopt);
        // The gripper slider never touches it.
        f.page->setGripperSettingsSource([] { return GripperSettings{true, [](double p) { return p; }, {}}; });
        f.page->moveGripper(0.3);
        QCOMPARE(f.scope.read(currentHighlightedJointProvider), std::nullopt);
    }

    // Without an explicit source the page follows the selected arm's device configuration.
    void gripperCardFollowsDeviceConfig()
    {
        Fixture f;
        QVERIFY(!f.page->gripperShown());
        DeviceConfig config;
        config.gripperEnabled = true;
        f.scope.set(deviceConfigProvider, config);
        QVERIFY(!f.page->gripperShown());  // enabled but no model: six cards
        // A model is what the page was waiting for. Setting the cell again, with the page already
        // built, must make the card appear.
        config.gripperModel = GripperModel::standardParallel;
        f.scope.set(deviceConfigProvider, config);
        QVERIFY(f.page->gripperShown());
        f.enable();
        f.page->moveGripper(0.5);
        // Here the position comes from the mapping for the configured model and not from a
        // function given by the test: 0.5 becomes 1.105. value(0) gives an empty string if nothing
        // was sent, so the comparison fails cleanly instead of reading past the list.
        QCOMPARE(f.link->takeCommands().value(0), QStringLiteral(R"({"type":"set_gripper","target_pos":1.105})"));
    }

    // Losing the link acts like "失能"; a new link finds the page not enabled and sending.
    void losingTheLinkDisables()
    {
        // Puts the page into enabled, zero gravity and stopped at once, so each of the three
        // resets below is visible.
        Fixture f;
        f.enable();
        f.page->pressZeroGravity();
        f.page->pressStopSend();
        QSignalSpy changed(f.page.get(), &JointControlScreenState::changed);
        f.scope.set(communicatorProvider, RobotCommunicatorPtr());
        QVERIFY(changed.count() > 0);
        QVERIFY(!f.page->connected());
        QVERIFY(!f.page->armEnabled());
        QVERIFY(f.page->sendingEnabled());
        QCOMPARE(f.page->controlMode(), QStringLiteral("normal"));

        auto next = std::make_shared<RecordingCommunicator>();
        f.scope.set(communicatorProvider, RobotCommunicatorPtr(next));
        QVERIFY(f.page->connected());
        QCOMPARE(f.page->enableLabel(), QStringLiteral("使能"));
        // The labels name what a press would do next: "使能" while not enabled, "停止" while sending.
        QCOMPARE(f.page->stopSendLabel(), QStringLiteral("停止"));
        // The move must not reach the new link, since being enabled does not carry over from the
        // old one. Only a fresh pressEnable sends something.
        f.page->moveJoint(1, 5.0);
        QVERIFY(next->commands().isEmpty());
        f.page->pressEnable();
        QCOMPARE(next->commandTypes(), QStringList{"enable_hold_current"});
    }

    // A link the arm ended stays in its cell until the disconnect, yet counts as none: the page
    // shows its not-connected text, and no press sends anything or changes the page's look.
    void aClosedLinkCountsAsNone_data()
    {
        QTest::addColumn<bool>("enabledBefore");
        QTest::newRow("enabled when it closes") << true;
        QTest::newRow("not enabled yet") << false;
    }
    void aClosedLinkCountsAsNone()
    {
        QFETCH(bool, enabledBefore);
        Fixture f;
        if (enabledBefore) {
            f.enable();
        }
        // The link ends while the cell still holds the same pointer, so no change of the provider
        // tells the page about it.
        f.link->closeFromArm();
        // connected() already answers false here, without a turn of the event loop, while the
        // enabled flag is reset later. That is why only the next check waits.
        QVERIFY(!f.page->connected());
        // The page hears of it on the next turn of the event loop, as it would from a socket.
        QTRY_VERIFY(!f.page->armEnabled());
        QCOMPARE(f.scope.read(communicatorProvider), RobotCommunicatorPtr(f.link));
        QVERIFY(f.page->sendingEnabled());

        // Created after the reset has arrived, so its count covers the presses alone. With 0
        // expected, even a press that sends nothing may not make the page redraw.
        QSignalSpy changed(f.page.get(), &JointControlScreenState::changed);
        f.page->pressEnable();
        f.page->pressNormal();
        f.page->pressZeroGravity();
        f.page->pressStopSend();
        f.page->pressBackToZero();
        f.page->pressBackToInitial();
        f.page->selectSpeedMode(SpeedMode::Sport);
        f.page->moveJoint(1, 5.0);
        f.page->moveGripper(0.8);
        QCOMPARE(f.link->commands(), QStringList());
        QVERIFY(!f.page->armEnabled());
        QCOMPARE(f.page->enableLabel(), QStringLiteral("使能"));
        // Normal is the mode the page started with, so the request for Sport was dropped.
        QCOMPARE(f.scope.read(speedModeProvider), SpeedMode::Normal);
        QCOMPARE(changed.count(), 0);
    }

    // With sending stopped only "发送" and "失能" act; "发送" brings sliders back.
    void stoppedSendsNothing()
    {
        Fixture f;
        // The gripper card has to be shown for this test. Without it moveGripper would send
        // nothing anyway, and the check would not depend on sending being stopped.
        f.page->setGripperSettingsSource([] { return GripperSettings{true, [](double p) { return p; }, {}}; });
        f.enable();
        f.page->pressStopSend();
        QCOMPARE(f.page->stopSendLabel(), QStringLiteral("发送"));
        f.page->moveJoint(2, 20.0);
        f.page->moveGripper(0.9);
        f.page->pressNormal();
        f.page->pressZeroGravity();
        f.page->pressBackToZero();
        f.page->pressBackToInitial();
        f.page->selectSpeedMode(SpeedMode::Sport);
        f.page->selectCommandMode(int(ArmControlMode::precise));
        QVERIFY(f.link->commands().isEmpty());
        QCOMPARE(f.scope.read(speedModeProvider), SpeedMode::Normal);
        // The command mode and the gripper slider are local to the page, yet they are locked too:
        // balance and 0.5 are their starting values.
        QCOMPARE(f.page->commandMode(), ArmControlMode::balance);
        QCOMPARE(f.page->gripperPercent(), 0.5);

        // The second press resumes sending. The move that was ignored above is repeated and now
        // gives one set_joint; nothing from the stopped time is sent late.
        f.page->pressStopSend();
        f.page->moveJoint(2, 20.0);
        QCOMPARE(f.link->commandTypes(), QStringList{"set_joint"});
    }

    // The first fill also reads the measured gripper opening into its slider.
    void gripperSliderFromFeedback()
    {
        ProviderScope scope;
        // The measured opening is in its cell before the page exists. It is a motor position, not
        // a share of the slider.
        scope.set(gripperStateProvider, std::optional<MotorState>(MotorState{0.5, 0.0, 0.0, 0}));
        JointControlScreenState page;
        // The source must be in place before the joint feedback below, since that is what starts
        // the first fill.
        page.setGripperSettingsSource([] {
            return GripperSettings{true, [](double p) { return 2.0 - 2.0 * p; }, [](double pos) { return 1.0 - pos / 2.0; }};
        });
        scope.get(jointStatesProvider).updateAll(jointsAtRadians({0, 0, 0, 0, 0, 0}));
        QVERIFY(page.slidersInitialized());
        // The inverse function gives the share: 1.0 - 0.5 / 2.0 = 0.75.
        QCOMPARE(page.gripperPercent(), 0.75);
        QCOMPARE(page.gripperPercentText(), QStringLiteral("75%"));
    }

    // The gripper card follows the device configuration; nothing non-finite is sent.
    void gripperCardAndFiniteCommands()
    {
        Fixture f;
        QVERIFY(!f.page->gripperShown());
        f.enable();
        f.page->moveGripper(0.2);
        QVERIFY(f.link->commands().isEmpty());  // no card, no command

        f.page->setGripperSettingsSource([] {
            // The mapping returns infinity above 0.99, so moveGripper(1.0) yields a target that
            // JSON cannot express. The page must drop it, just as it drops the NaN angle given to
            // joint 1.
            return GripperSettings{true, [](double p) { return p > 0.99 ? qInf() : p; }, {}};
        });
        QVERIFY(f.page->gripperShown());
        // With no inverse function and no measured opening the slider stands at its starting value
        // of one half.
        QCOMPARE(f.page->gripperPercentText(), QStringLiteral("50%"));
        f.page->moveGripper(1.0);
        f.page->moveJoint(1, qQNaN());
        QVERIFY(f.link->commands().isEmpty());
        // A finite value after the two dropped ones still goes out. Rounding is for display only:
        // the text says 46% while the command carries 0.456.
        f.page->moveGripper(0.456);
        QCOMPARE(f.page->gripperPercentText(), QStringLiteral("46%"));
        QCOMPARE(f.link->commands(), QStringList{R"({"type":"set_gripper","target_pos":0.456})"});
    }
};

// These tests use no window, so the variant without a GUI is enough. The moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QUILLMOOR_TEST_GUILESS_MAIN(TestJointControlState)
#include "test_joint_control_state.moc"
