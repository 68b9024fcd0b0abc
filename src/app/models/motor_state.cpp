/*
 * Reads motor states, poses and CAN ids from JSON, and turns a pose's quaternion into roll, pitch
 * and yaw. Motor fields go through the tolerant json_read conversions, while pose fields must be
 * real JSON numbers. Both throw JsonFormatError on the first bad field, whereas parseCanId answers
 * none.
 */
#include "motor_state.h"

#include "utils/number_text.h"

#include <cmath>
#include <numbers>

namespace {
// An absent field and a null one both read as "null" in the error text.
QString describe(const Json* value)
{
    if (!value) {
        return QStringLiteral("null");
    }
    return json_read::toAnyText(*value).value_or(QStringLiteral("null"));
}

double readReal(const Json& json, const char* key)
{
    const Json* v = json_read::find(json, key);
    if (v) {
        if (auto d = json_read::toDouble(*v)) {
            return *d;
        }
    }
    throw JsonFormatError(QStringLiteral("Expected number, got ") + describe(v));
}

bool readBool(const Json& json, const char* key)
{
    const Json* v = json_read::find(json, key);
    if (v) {
        if (auto b = json_read::toBool(*v)) {
            return *b;
        }
    }
    throw JsonFormatError(QStringLiteral("Expected bool, got ") + describe(v));
}

int readInt(const Json& json, const char* key)
{
    const Json* v = json_read::find(json, key);
    if (v) {
        // toInt gives 64 bits, so the range is checked before narrowing; 3000000000 is refused
        // instead of wrapping.
        if (auto i = json_read::toInt(*v); i && *i >= std::numeric_limits<int>::min()
                                             && *i <= std::numeric_limits<int>::max()) {
            return int(*i);
        }
    }
    throw JsonFormatError(QStringLiteral("Expected integer, got ") + describe(v));
}

double readStrictNumber(const Json& json, const char* key)
{
    // No conversion is tried: a text such as "1.5" is refused like a missing field.
    if (json.is_object()) {
        auto it = json.find(key);
        if (it != json.end() && it->is_number()) {
            return it->get<double>();
        }
    }
    throw JsonFormatError(json_read::missingFieldMessage(key));
}
}  // namespace

MotorState MotorState::fromJson(const Json& json)
{
    MotorState s;
    s.position = readReal(json, "position");
    s.velocity = readReal(json, "velocity");
    s.torque = readReal(json, "torque");
    (void)readBool(json, "enable");
    s.mode = readInt(json, "mode");
    return s;
}

Pose Pose::fromJson(const Json& json)
{
    Pose p;
    p.x = readStrictNumber(json, "x");
    p.y = readStrictNumber(json, "y");
    p.z = readStrictNumber(json, "z");
    p.qw = readStrictNumber(json, "qw");
    p.qx = readStrictNumber(json, "qx");
    p.qy = readStrictNumber(json, "qy");
    p.qz = readStrictNumber(json, "qz");
    return p;
}

Pose::Euler Pose::eulerZYX() const
{
    return quaternionToEulerZYX(qw, qx, qy, qz);
}

QString Pose::toString() const
{
    const Euler e = eulerZYX();
    auto f = [](double v) { return number_text::fixed(v, 3); };
    return QStringLiteral("Pose(x: %1, y: %2, z: %3, roll: %4, pitch: %5, yaw: %6 rad)")
        .arg(f(x), f(y), f(z), f(e.rx), f(e.ry), f(e.rz));
}

Pose::Euler quaternionToEulerZYX(double w, double x, double y, double z)
{
    double n = std::sqrt(w * w + x * x + y * y + z * z);
    // Written as a negation so that a NaN length also lands here. Dividing by 1 then leaves the
    // parts as they are, and an all-zero quaternion gives three zero angles instead of a division
    // by zero.
    if (!(n > 1e-9)) {
        n = 1;
    }
    w /= n;
    x /= n;
    y /= n;
    z /= n;
    const double s = 2 * (w * y - z * x);
    Pose::Euler e;
    // Rounding can push s just past 1, where asin would give NaN, so pitch is held at a quarter
    // turn with the sign of s.
    e.ry = std::abs(s) >= 1 ? std::copysign(std::numbers::pi / 2, s) : std::asin(s);
    e.rx = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
    // For w = z = 0.7071 and x = y = 0 this is atan2(1, 0), a yaw of about 1.571 rad.
    e.rz = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
    return e;
}

std::optional<int> parseCanId(const Json& value)
{
    std::optional<qint64> id;
    if (value.is_number_integer() || value.is_number_float()) {
        id = json_read::toInt(value);
    } else if (value.is_string()) {
        const QString t = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        // The text is already in lower case, so "0X1A" also matches; its "1a" is read in base 16
        // and gives 26.
        if (t.startsWith(QLatin1String("0x"))) {
            id = json_read::parseInt(t.mid(2).toStdString(), 16);
        } else {
            id = json_read::parseInt(t.toStdString(), 10);
        }
    }
    // Other JSON types, such as booleans, leave id empty and end here too, as do values that do
    // not fit an int.
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*id);
}
