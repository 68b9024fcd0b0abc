#include "arm_state_frame.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// On-demand parsing is compiled into the caller: this is the kernel the build targets.
namespace od = simdjson::ondemand;

namespace {
// A number as the general reader stores it. It widens integers to doubles, which rounds them
// exactly as reading their digits as a double does, except "-0": an integer, so 0.0.
bool readReal(od::value value, double& out)
{
    if (value.get_double().get(out)) {
        return false;
    }
    if (out == 0 && std::signbit(out)) {
        // "-0" followed by ".", "e" or "E" is a real and keeps its sign.
        const std::string_view token = value.raw_json_token();
        if (token.size() < 3 || (token[2] != '.' && token[2] != 'e' && token[2] != 'E')) {
            out = 0.0;
        }
    }
    return true;
}

bool readSmallInt(od::value value, int& out)
{
    std::int64_t v = 0;
    if (value.get_int64().get(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return false;
    }
    out = int(v);
    return true;
}

// A key as the text holds it, closing quote included, as two words to compare under masks.
struct KeyPattern {
    std::uint64_t word[2] = {};
    std::uint64_t mask[2] = {};

    constexpr KeyPattern(std::string_view name)
    {
        const std::string_view quoted[] = {name, "\""};
        size_t at = 0;
        for (const std::string_view part : quoted) {
            for (const char c : part) {
                const unsigned shift = std::endian::native == std::endian::little ? 8 * (at % 8) : 56 - 8 * (at % 8);
                word[at / 8] |= std::uint64_t(std::uint8_t(c)) << shift;
                mask[at / 8] |= std::uint64_t(0xff) << shift;
                ++at;
            }
        }
    }

    // `raw` has 16 readable bytes: a key lies in the text, which the padding follows.
    bool matches(const char* raw) const
    {
        std::uint64_t bytes[2];
        std::memcpy(bytes, raw, sizeof bytes);
        return (((bytes[0] ^ word[0]) & mask[0]) | ((bytes[1] ^ word[1]) & mask[1])) == 0;
    }
};

template <size_t N>
constexpr std::array<KeyPattern, N> keyPatterns(const std::array<std::string_view, N>& names)
{
    return [&]<size_t... I>(std::index_sequence<I...>) { return std::array<KeyPattern, N>{KeyPattern(names[I])...}; }(
        std::make_index_sequence<N>());
}

// Index of the key among `names`, or -1; an escaped key never matches and so is refused.
// Senders list the keys in one order: the search starts after the previous key's place.
template <size_t N>
int keyIndex(od::raw_json_string key, const std::array<KeyPattern, N>& names, size_t from)
{
    const char* raw = key.raw();
    for (size_t k = 0; k < N; ++k) {
        const size_t i = from + k < N ? from + k : from + k - N;
        if (names[i].matches(raw)) {
            return int(i);
        }
    }
    return -1;
}

// Hands each field of the object to take(index, value) in order. False on a malformed object,
// an unknown, escaped or repeated key, or a value take refuses; `seen` marks the keys read.
template <size_t N, class Take>
bool readFields(od::object object, const std::array<KeyPattern, N>& names, unsigned& seen, Take&& take)
{
    size_t next = 0;
    for (auto entry : object) {
        od::field field;
        if (std::move(entry).get(field)) {
            return false;
        }
        const int index = keyIndex(field.key(), names, next);
        if (index < 0 || (seen >> index) & 1u) {
            return false;
        }
        seen |= 1u << index;
        next = size_t(index) + 1;
        if (!take(index, od::value(field.value()))) {
            return false;
        }
    }
    return true;
}

// position, velocity, torque, enable, mode and (for joints) can_id, each exactly once.
bool readMotor(od::object object, MotorState& motor, int* canId)
{
    static constexpr auto names = keyPatterns<6>({"position", "velocity", "torque", "enable", "mode", "can_id"});
    unsigned seen = 0;
    const bool read = readFields(object, names, seen, [&](int index, od::value value) {
        switch (index) {
        case 0:
            return readReal(value, motor.position);
        case 1:
            return readReal(value, motor.velocity);
        case 2:
            return readReal(value, motor.torque);
        case 3: {
            bool enable = false;
            return !value.get_bool().get(enable);
        }
        case 4:
            return readSmallInt(value, motor.mode);
        default:
            return canId && readSmallInt(value, *canId);
        }
    });
    return read && seen == (canId ? 0x3fu : 0x1fu);
}

bool readJoints(od::value value, ArmStateFrame& frame)
{
    od::array list;
    if (value.get_array().get(list)) {
        return false;
    }
    for (auto element : list) {
        od::object object;
        if (element.get_object().get(object)) {
            return false;
        }
        MotorState motor;
        int id = 0;
        if (!readMotor(object, motor, &id) || id < 1 || id > ArmStateFrame::maxMotors) {
            return false;
        }
        // A repeated id (the later one wins, a second gripper entry sets it again) is the
        // general reader's to decide.
        const auto bit = std::uint8_t(1u << (id - 1));
        if (frame.motorMask & bit) {
            return false;
        }
        frame.motorMask |= bit;
        frame.motors[size_t(id - 1)] = motor;
    }
    frame.hasJoints = true;
    return true;
}

bool readPose(od::value value, Pose& pose)
{
    static constexpr auto names = keyPatterns<7>({"x", "y", "z", "qw", "qx", "qy", "qz"});
    od::object object;
    if (value.get_object().get(object)) {
        return false;
    }
    double* fields[] = {&pose.x, &pose.y, &pose.z, &pose.qw, &pose.qx, &pose.qy, &pose.qz};
    unsigned seen = 0;
    const bool read = readFields(object, names, seen,
                                 [&](int index, od::value field) { return readReal(field, *fields[index]); });
    return read && seen == 0x7fu;
}
}  // namespace

struct ArmStateFrameReader::Impl {
    od::parser parser;
    // The payload copied with the spare bytes the parser reads past its end.
    std::vector<char> padded;
};

ArmStateFrameReader::ArmStateFrameReader() : _impl(std::make_unique<Impl>()) {}
ArmStateFrameReader::~ArmStateFrameReader() = default;

bool ArmStateFrameReader::read(std::string_view payload, ArmStateFrame& frame)
{
    frame = ArmStateFrame{};
    if (_impl->padded.size() < payload.size() + simdjson::SIMDJSON_PADDING) {
        _impl->padded.resize(payload.size() + simdjson::SIMDJSON_PADDING);
    }
    std::copy(payload.begin(), payload.end(), _impl->padded.begin());
    od::document document;
    if (_impl->parser.iterate(_impl->padded.data(), payload.size(), _impl->padded.size()).get(document)) {
        return false;
    }
    od::object object;
    if (document.get_object().get(object)) {
        return false;
    }
    static constexpr auto names = keyPatterns<5>({"type", "timestamp", "joints", "gripper", "eef_pose"});
    unsigned seen = 0;
    const bool read = readFields(object, names, seen, [&](int index, od::value value) {
        switch (index) {
        case 0: {
            std::string_view type;
            return !value.get_string().get(type) && type == "full_arm_state";
        }
        case 1: {
            double ignored = 0;
            return readReal(value, ignored);
        }
        case 2:
            return readJoints(value, frame);
        case 3: {
            od::object gripper;
            frame.hasGripper = !value.get_object().get(gripper) && readMotor(gripper, frame.gripper, nullptr);
            return frame.hasGripper;
        }
        default:
            frame.hasPose = readPose(value, frame.pose);
            return frame.hasPose;
        }
    });
    if (!read) {
        return false;
    }
    // Parsing on demand checks only what it reads: the whole text must have been read.
    return (seen & 1u) && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

ArmStateFrameDecoder::ArmStateFrameDecoder(const QString& serial)
    : _topic(QByteArrayLiteral("states_") + serial.toUtf8())
{
}

bool ArmStateFrameDecoder::decode(QByteArrayView bytes, ArmStateFrame& frame)
{
    if (_topic.contains('\0')) {
        return false;
    }
    // A leading byte-order mark is dropped when a frame becomes text; that case goes the general way.
    if (bytes.startsWith(QByteArrayView("\xEF\xBB\xBF"))) {
        return false;
    }
    if (bytes.size() <= _topic.size() + 1 || bytes[_topic.size()] != '\0' || !bytes.startsWith(_topic)) {
        return false;
    }
    // The topic holds no 0x00 of its own, so this is the first one.
    const QByteArrayView payload = bytes.sliced(_topic.size() + 1);
    return _reader.read(std::string_view(payload.data(), size_t(payload.size())), frame);
}

bool isValidUtf8(QByteArrayView bytes)
{
    return simdjson::validate_utf8(bytes.data(), size_t(bytes.size()));
}
