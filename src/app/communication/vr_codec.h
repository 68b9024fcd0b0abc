#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// One controller as the headset reports it ("lefthand" / "righthand" of a hand frame).
struct VrHandSample {
    QString side;  // "left" or "right"
    double x = 0, y = 0, z = 0;
    double qw = 1, qx = 0, qy = 0, qz = 0;
    double gripAxis = 0;
    double triggerAxis = 0;
    double joystickX = 0;
    double joystickY = 0;
    bool gripperHold = false;  // gripAxis > 0.7
    bool aPressed = false;  // Buttons bit 0
    bool bPressed = false;  // bit 1
    bool triggerClick = false;  // bit 4
};

// What one binary frame from the headset asks for.
struct VrIncomingFrame {
    enum class Kind { dropped, ping, hands };
    Kind kind = Kind::dropped;
    // For hands: the frame's sequence number, newer than the last one accepted.
    qint64 seq = 0;
    // The hand records that decoded, left before right; a malformed record ends the list.
    std::vector<VrHandSample> hands;
};

// The headset wire forms: JSON texts to it, a JSON ping and MessagePack hand frames from it,
// MessagePack joint feedback to it. Every input is bounded: frames over maxFrameBytes are
// dropped, and MessagePack containers, strings and nesting are limited before they are built.
namespace vr_codec {

inline constexpr qsizetype maxFrameBytes = 64 * 1024;

// A binary frame; `lastSeq` is raised when the frame carries a newer "seq".
VrIncomingFrame decodeBinary(const QByteArray& bytes, qint64& lastSeq);
// The same into `frame`, whose hand list keeps its storage from frame to frame.
void decodeBinary(const QByteArray& bytes, qint64& lastSeq, VrIncomingFrame& frame);

QByteArray welcome(const std::optional<QString>& serverIp);
QByteArray pong(qint64 epochMs);
// {"seq", "ts", "joints"}; every real as float 64.
QByteArray jointFeedback(qint64 seq, qint64 epochMs, const std::array<double, 6>& joints);
QByteArray beacon(const std::optional<QString>& ip, int port);

}  // namespace vr_codec
