#pragma once

#include "models/motor_state.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

// One full_arm_state message read straight into fixed fields, no JSON tree in between.
struct ArmStateFrame {
    static constexpr int maxMotors = 7;
    // Motors by CAN id 1..7 at index id - 1; bit id - 1 of `motorMask` marks the ids present.
    std::array<MotorState, maxMotors> motors{};
    std::uint8_t motorMask = 0;
    bool hasJoints = false;
    bool hasGripper = false;
    bool hasPose = false;
    MotorState gripper;
    Pose pose;

    bool hasMotor(int id) const { return id >= 1 && id <= maxMotors && (motorMask >> (id - 1)) & 1u; }
};

// Reads the usual shape of a state payload: "type" "full_arm_state", an optional numeric
// "timestamp", "joints" of at most seven distinct ids 1..7 with plain numbers, a bool "enable"
// and integer "can_id" and "mode", a plain "gripper" and a complete "eef_pose". Everything else
// (other types, unknown, repeated or escaped keys, escapes in strings, numbers as text, bad
// JSON) is refused, so that the general reader decides it exactly as before. One pass over the
// bytes, no copy, nothing allocated, nothing read past the end.
class ArmStateFrameReader {
public:
    static bool read(std::string_view payload, ArmStateFrame& frame);
};

// The fast path for one binary frame on the link whose serial is `serial`: a frame that is a
// state frame for it with a payload ArmStateFrameReader takes. False sends the frame the
// general way (pongs, other topics, byte-order marks, anything unusual).
class ArmStateFrameDecoder {
public:
    explicit ArmStateFrameDecoder(const QString& serial);
    bool decode(QByteArrayView bytes, ArmStateFrame& frame);

private:
    QByteArray _topic;
};

// Strict UTF-8, the check a binary frame passes before it counts as text.
bool isValidUtf8(QByteArrayView bytes);
