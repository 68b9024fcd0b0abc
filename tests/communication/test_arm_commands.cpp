/*
 * Builds arm commands with the arm_commands functions and compares their serialized JSON with
 * literal text, so a change in key order, number format or escaping fails a test. A data table
 * pairs each command with its expected string, and one test body runs once per row. Other tests
 * cover input that must produce no command or no text, and pin the port numbers used to reach the
 * arm. The tests share only constant limits, so they can run in any order.
 */
#include "communication/arm_commands.h"
#include "communication/link_address.h"
#include "utils/json_write.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>

// QTest keeps table cells by meta-type, so Json has to be known to that system before it can be a
// column type. The macro must stay at global scope, outside the namespace below.
Q_DECLARE_METATYPE(Json)

namespace {
// Three different values, so a swap between velocity, acceleration and jerk shows up in the
// expected text.
const arm_commands::MotionLimits normalLimits{.vel = 10.0, .acc = 30.0, .jerk = 50.0};
}  // namespace

// The exact text of every command the station sends, as the arm reads it.
class TestArmCommands : public QObject {
    Q_OBJECT
private slots:
    // QTest pairs this with goldenBytes() by the _data suffix; renaming one without the other
    // leaves the test without its rows.
    void goldenBytes_data()
    {
        // Names and types here must match the QFETCH calls in goldenBytes(), and each row streams
        // its values in this column order.
        QTest::addColumn<Json>("command");
        QTest::addColumn<QString>("text");

        QTest::newRow("set_joint balance") << arm_commands::setJoint(1, 0.5, 0.0, 0, normalLimits)
                                           << R"({"type":"set_joint","can_id":1,"target_pos":0.5,"target_vel":0.0,)"
                                              R"("mode":0,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        // Whole-valued doubles keep their fraction (10.0, not 10), while the integer can_id and
        // mode have none.
        QTest::newRow("set_joint precise") << arm_commands::setJoint(6, -1.0, 10.0, 4, normalLimits)
                                           << R"({"type":"set_joint","can_id":6,"target_pos":-1.0,"target_vel":10.0,)"
                                              R"("mode":4,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("set_joint zero") << arm_commands::setJointZero(3)
                                        << R"({"type":"set_joint","can_id":3,"target_pos":0.0,"target_vel":0.0,)"
                                           R"("target_tau":0.0,"enable":false,"set_zero":true})";
        // Negative zero goes in for y and qy but must come out as 0.0, and the small z stays in
        // exponent form as 1e-7.
        QTest::newRow("set_tf") << arm_commands::setTf(0.25, -0.0, 1e-7, 1.0, 0.0, -0.0, 0.5, normalLimits)
                                << R"({"type":"set_tf","mode":"absolute","x":0.25,"y":0.0,"z":1e-7,"qw":1.0,"qx":0.0,)"
                                   R"("qy":0.0,"qz":0.5,"max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})";
        QTest::newRow("set_gripper") << arm_commands::setGripper(0.02)
                                     << R"({"type":"set_gripper","target_pos":0.02})";
        QTest::newRow("set_gripper zero") << arm_commands::setGripperZero()
                                          << R"({"type":"set_gripper","target_pos":0.0,"target_vel":0.0,)"
                                             R"("target_tau":0.0,"set_zero":true})";
        // Limits differ from normalLimits, which shows that the caller's values are written rather
        // than fixed ones.
        QTest::newRow("enable_hold_current")
            << arm_commands::enableHoldCurrent({.vel = 5.0, .acc = 15.0, .jerk = 25.0})
            << R"({"type":"enable_hold_current","max_vel":5.0,"max_acc":15.0,"max_jerk":25.0})";
        QTest::newRow("zero_gravity_mode") << arm_commands::zeroGravityMode() << R"({"type":"zero_gravity_mode"})";
        QTest::newRow("normal_mode") << arm_commands::normalMode() << R"({"type":"normal_mode"})";
        QTest::newRow("back_to_zero") << arm_commands::backToZero() << R"({"type":"back_to_zero"})";
        QTest::newRow("back_to_initial") << arm_commands::backToInitial() << R"({"type":"back_to_initial"})";
        QTest::newRow("safe speed") << *arm_commands::speedCommand("safe") << R"({"type":"safe_speed"})";
        QTest::newRow("normal speed") << *arm_commands::speedCommand("normal") << R"({"type":"normal_speed"})";
        // The mode name and the wire type differ here: "sport" is sent as motion_speed, not
        // sport_speed.
        QTest::newRow("sport speed") << *arm_commands::speedCommand("sport") << R"({"type":"motion_speed"})";
        QTest::newRow("get_status") << arm_commands::getStatus() << R"({"type":"get_status"})";

        // Keys are added out of alphabetical order, so the expected text also proves that
        // insertion order survives.
        Json config = Json::object();
        config["gripper"] = "none";
        config["camera"] = false;
        QTest::newRow("set_config") << arm_commands::setConfig(config)
                                    << R"({"type":"set_config","config":{"gripper":"none","camera":false}})";
        QTest::newRow("select_sn") << arm_commands::selectSn("S1") << R"({"type":"select_sn","sn":"S1"})";
        QTest::newRow("set_display_name") << arm_commands::setDisplayName("S1", QStringLiteral("左臂 \"A\""))
                                          // Plain literal: moc misreads a raw string holding a quote and a backslash.
                                          << QStringLiteral("{\"type\":\"set_display_name\",\"sn\":\"S1\","
                                                            "\"display_name\":\"左臂 \\\"A\\\"\"}");
        // A null QString still yields the display_name key with an empty string, not JSON null or
        // a missing key.
        QTest::newRow("set_display_name cleared") << arm_commands::setDisplayName("S1", QString())
                                                  << R"({"type":"set_display_name","sn":"S1","display_name":""})";
        QTest::newRow("active_hand_eye_result") << arm_commands::activeHandEyeResult("S1")
                                                << R"({"type":"active_hand_eye_result","sn":"S1"})";
        QTest::newRow("shutdown_control") << arm_commands::shutdownControl("S1")
                                          << R"({"type":"shutdown_control","sn":"S1"})";
    }

    void goldenBytes()
    {
        QFETCH(Json, command);
        QFETCH(QString, text);
        QCOMPARE(json_write::requireText(command), text);
    }

    // Matching is exact: a null string, a different case, and "motion", taken from the wire type
    // instead of the mode name, all give an empty result.
    void unknownSpeedModeSendsNothing()
    {
        QVERIFY(!arm_commands::speedCommand(QString()));
        QVERIFY(!arm_commands::speedCommand(QStringLiteral("Sport")));
        QVERIFY(!arm_commands::speedCommand(QStringLiteral("motion")));
    }

    // A value JSON cannot carry reaches the writer unchanged, so it refuses the whole command.
    void nonFiniteTargetIsRefused()
    {
        // NaN is tried as a joint target and infinity as the z coordinate, so both kinds of
        // non-finite number are covered.
        const Json command = arm_commands::setJoint(1, std::nan(""), 0.0, 0, normalLimits);
        QVERIFY(!json_write::compact(command));
        QVERIFY(!json_write::compact(arm_commands::setTf(0, 0, INFINITY, 1, 0, 0, 0, normalLimits)));
    }

    void portsAreTheArmServices()
    {
        QCOMPARE(link_ports::control, 8888);
        QCOMPARE(link_ports::armLink, 8889);
        QCOMPARE(link_ports::firmwareDefault, 8890);
        QCOMPARE(link_ports::calibration, 8891);
        QCOMPARE(link_ports::preview, 8892);
        QCOMPARE(link_ports::capture, 8894);
        // An address built without a port falls back to control, 8888, not to firmwareDefault,
        // 8890.
        QCOMPARE(LinkAddress{}.port, link_ports::control);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestArmCommands)
#include "test_arm_commands.moc"
