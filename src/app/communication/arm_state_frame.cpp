#include "arm_state_frame.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

namespace {
// A key as the text holds it after its opening quote: the name and closing quote, and then the
// colon that compact text puts right after, as two words to compare under masks.
struct KeyPattern {
    std::uint64_t word[2] = {};
    std::uint64_t nameMask[2] = {};
    std::uint64_t colonMask[2] = {};
    // The name with its closing quote.
    size_t length = 0;

    constexpr KeyPattern(std::string_view name)
    {
        const std::string_view quoted[] = {name, "\":"};
        size_t at = 0;
        for (const std::string_view part : quoted) {
            for (const char c : part) {
                const unsigned shift = std::endian::native == std::endian::little ? 8 * (at % 8) : 56 - 8 * (at % 8);
                word[at / 8] |= std::uint64_t(std::uint8_t(c)) << shift;
                colonMask[at / 8] |= std::uint64_t(0xff) << shift;
                if (at <= name.size()) {
                    nameMask[at / 8] |= std::uint64_t(0xff) << shift;
                }
                ++at;
            }
        }
        length = name.size() + 1;
    }

    static bool same(const std::uint64_t (&bytes)[2], const std::uint64_t (&word)[2], const std::uint64_t (&mask)[2])
    {
        return (((bytes[0] ^ word[0]) & mask[0]) | ((bytes[1] ^ word[1]) & mask[1])) == 0;
    }
};

template <size_t N>
constexpr std::array<KeyPattern, N> keyPatterns(const std::array<std::string_view, N>& names)
{
    return [&]<size_t... I>(std::index_sequence<I...>) { return std::array<KeyPattern, N>{KeyPattern(names[I])...}; }(
        std::make_index_sequence<N>());
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One forward pass over the payload, in the JSON grammar, never past its end. Every rule it
// does not fully take (escapes, other value kinds, nesting, unknown or repeated keys) refuses the
// frame, so the general reader decides those as it always has. The loops work on a local copy
// of the cursor: kept in a register, not stored back at every byte.
class Scanner {
public:
    explicit Scanner(std::string_view text) : _at(text.data()), _end(text.data() + text.size()) {}

    bool atEnd() const { return _at == _end; }

    void skipSpace()
    {
        // Compact text has none: one test for that case.
        if (_at < _end && std::uint8_t(*_at) <= ' ') {
            const char* at = _at;
            while (at < _end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) {
                ++at;
            }
            _at = at;
        }
    }

    bool take(char c)
    {
        if (_at == _end || *_at != c) {
            return false;
        }
        ++_at;
        return true;
    }

    bool takeWord(std::string_view word)
    {
        if (size_t(_end - _at) < word.size() || std::memcmp(_at, word.data(), word.size()) != 0) {
            return false;
        }
        _at += word.size();
        return true;
    }

    bool boolean() { return takeWord("true") || takeWord("false"); }

    // What follows a member or an element: a comma (true) or the closing bracket (true, with
    // `closed` set); anything else is false. Compact text puts the comma right after the value.
    bool separator(char close, bool& closed)
    {
        closed = false;
        if (!take(',')) {
            skipSpace();
            if (take(close)) {
                closed = true;
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
        skipSpace();
        return true;
    }

    // A key and its colon, as the index of the first of `names` (searched from `from` on) it
    // spells; -1 for any other string, escaped ones too.
    template <size_t N>
    int key(const std::array<KeyPattern, N>& names, size_t from)
    {
        if (!take('"')) {
            return -1;
        }
        // Past the end the words read as zero bytes, which no closing quote matches.
        std::uint64_t words[2] = {};
        if (_end - _at >= std::ptrdiff_t(sizeof words)) {
            std::memcpy(words, _at, sizeof words);
        } else {
            std::memcpy(words, _at, size_t(_end - _at));
        }
        for (size_t k = 0; k < N; ++k) {
            const size_t i = from + k < N ? from + k : from + k - N;
            if (KeyPattern::same(words, names[i].word, names[i].colonMask)) {
                _at += names[i].length + 1;
                return int(i);
            }
        }
        // Spaced text: the key, then space before the colon.
        for (size_t i = 0; i < N; ++i) {
            if (KeyPattern::same(words, names[i].word, names[i].nameMask)) {
                _at += names[i].length;
                skipSpace();
                return take(':') ? int(i) : -1;
            }
        }
        return -1;
    }

    // A number as the general reader stores it, correctly rounded. It widens integers to
    // doubles, which rounds them exactly as reading their digits as a double does, except "-0":
    // an integer, so 0.0. Infinite results are errors there too.
    bool real(double& out)
    {
        const char* const start = _at;
        Number number;
        if (!scanNumber(number)) {
            return false;
        }
        // Exact digits and an exact power of ten: one rounding, the correct one (Clinger).
        static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double");
        if (number.digitCount <= 19 && number.mantissa <= (std::uint64_t(1) << 53) && number.exponent >= -22 &&
            number.exponent <= 22) {
            static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
            const double magnitude = number.exponent < 0 ? double(number.mantissa) / powers[-number.exponent]
                                                         : double(number.mantissa) * powers[number.exponent];
            out = number.negative && !(number.integer && number.mantissa == 0) ? -magnitude : magnitude;
            return true;
        }
        const auto [end, error] = std::from_chars(start, _at, out);
        if (error != std::errc() || end != _at || !std::isfinite(out)) {
            return false;
        }
        if (number.integer && out == 0) {
            out = 0.0;
        }
        return true;
    }

    // An integer token within int.
    bool smallInt(int& out)
    {
        Number number;
        if (!scanNumber(number) || !number.integer || number.digitCount > 10) {
            return false;
        }
        const std::int64_t value = number.negative ? -std::int64_t(number.mantissa) : std::int64_t(number.mantissa);
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            return false;
        }
        out = int(value);
        return true;
    }

private:
    struct Number {
        std::uint64_t mantissa = 0;  // the digits, exact while digitCount <= 19
        int digitCount = 0;
        int exponent = 0;
        bool negative = false;
        bool integer = true;
    };

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; a digit after a leading 0 is left for
    // the caller's next rule to refuse.
    bool scanNumber(Number& number)
    {
        const char* at = _at;
        const char* const end = _end;
        number.negative = at < end && *at == '-';
        at += number.negative ? 1 : 0;
        std::uint64_t mantissa = 0;
        const char* digits = at;
        if (at < end && *at == '0') {
            ++at;
        } else {
            while (at < end && isDigit(*at)) {
                mantissa = mantissa * 10 + std::uint64_t(*at - '0');
                ++at;
            }
            if (at == digits) {
                return false;
            }
        }
        number.digitCount = int(at - digits);
        if (at < end && *at == '.') {
            ++at;
            const char* fraction = at;
            while (at < end && isDigit(*at)) {
                mantissa = mantissa * 10 + std::uint64_t(*at - '0');
                ++at;
            }
            if (at == fraction) {
                return false;
            }
            number.integer = false;
            number.digitCount += int(at - fraction);
            number.exponent = -int(at - fraction);
        }
        if (at < end && (*at == 'e' || *at == 'E')) {
            ++at;
            number.integer = false;
            bool down = false;
            if (at < end && (*at == '+' || *at == '-')) {
                down = *at == '-';
                ++at;
            }
            const char* written = at;
            int power = 0;
            while (at < end && isDigit(*at)) {
                // Past this the exact case is out of reach anyway.
                if (power < 100000) {
                    power = power * 10 + (*at - '0');
                }
                ++at;
            }
            if (at == written) {
                return false;
            }
            number.exponent += down ? -power : power;
        }
        number.mantissa = mantissa;
        _at = at;
        return true;
    }

    const char* _at;
    const char* _end;
};

// Reads one object whose keys are all among `names`, each at most once, handing each value to
// take(scanner, index). `seen` marks the keys read. Senders list the keys in one order: the
// search starts after the previous key's place.
template <size_t N, class Take>
bool readObject(Scanner& in, const std::array<KeyPattern, N>& names, unsigned& seen, Take&& take)
{
    if (!in.take('{')) {
        return false;
    }
    in.skipSpace();
    if (in.take('}')) {
        return true;
    }
    size_t next = 0;
    for (;;) {
        const int index = in.key(names, next);
        if (index < 0 || (seen >> index) & 1u) {
            return false;
        }
        seen |= 1u << index;
        next = size_t(index) + 1;
        in.skipSpace();
        bool closed = false;
        if (!take(in, index) || !in.separator('}', closed)) {
            return false;
        }
        if (closed) {
            return true;
        }
    }
}

// (for joints) can_id, position, velocity, torque, enable and mode, each exactly once.
bool readMotor(Scanner& in, MotorState& motor, int* canId)
{
    // In the order senders write them.
    static constexpr auto names = keyPatterns<6>({"can_id", "position", "velocity", "torque", "enable", "mode"});
    unsigned seen = 0;
    const bool read = readObject(in, names, seen, [&](Scanner& value, int index) {
        switch (index) {
        case 0:
            return canId && value.smallInt(*canId);
        case 1:
            return value.real(motor.position);
        case 2:
            return value.real(motor.velocity);
        case 3:
            return value.real(motor.torque);
        case 4:
            return value.boolean();
        default:
            return value.smallInt(motor.mode);
        }
    });
    return read && seen == (canId ? 0x3fu : 0x3eu);
}

bool readJoints(Scanner& in, ArmStateFrame& frame)
{
    if (!in.take('[')) {
        return false;
    }
    in.skipSpace();
    if (!in.take(']')) {
        for (;;) {
            MotorState motor;
            int id = 0;
            if (!readMotor(in, motor, &id) || id < 1 || id > ArmStateFrame::maxMotors) {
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
            bool closed = false;
            if (!in.separator(']', closed)) {
                return false;
            }
            if (closed) {
                break;
            }
        }
    }
    frame.hasJoints = true;
    return true;
}

bool readPose(Scanner& in, Pose& pose)
{
    static constexpr auto names = keyPatterns<7>({"x", "y", "z", "qw", "qx", "qy", "qz"});
    double* fields[] = {&pose.x, &pose.y, &pose.z, &pose.qw, &pose.qx, &pose.qy, &pose.qz};
    unsigned seen = 0;
    const bool read = readObject(in, names, seen, [&](Scanner& value, int index) { return value.real(*fields[index]); });
    return read && seen == 0x7fu;
}
}  // namespace

bool ArmStateFrameReader::read(std::string_view payload, ArmStateFrame& frame)
{
    frame = ArmStateFrame{};
    static constexpr auto names = keyPatterns<5>({"type", "timestamp", "joints", "gripper", "eef_pose"});
    Scanner in(payload);
    in.skipSpace();
    unsigned seen = 0;
    const bool read = readObject(in, names, seen, [&](Scanner& value, int index) {
        switch (index) {
        case 0:
            return value.takeWord("\"full_arm_state\"");
        case 1: {
            double ignored = 0;
            return value.real(ignored);
        }
        case 2:
            return readJoints(value, frame);
        case 3:
            frame.hasGripper = readMotor(value, frame.gripper, nullptr);
            return frame.hasGripper;
        default:
            frame.hasPose = readPose(value, frame.pose);
            return frame.hasPose;
        }
    });
    in.skipSpace();
    return read && (seen & 1u) && in.atEnd();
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
    return ArmStateFrameReader::read(std::string_view(payload.data(), size_t(payload.size())), frame);
}

bool isValidUtf8(QByteArrayView bytes)
{
    return simdjson::validate_utf8(bytes.data(), size_t(bytes.size()));
}
