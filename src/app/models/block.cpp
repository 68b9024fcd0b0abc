/*
 * Turns block program steps into JSON and back, and into the one-line text shown to the operator.
 * One table indexed by BlockType links the enum to both of its names, so reading, writing and
 * display agree while row order follows the enum. copyWith and fromJson both build through the
 * constructor, which keeps params an object. Bad parameter values are tolerated: description()
 * puts in a fallback for display and leaves the stored JSON as it was.
 */
#include "block.h"

#include "utils/number_text.h"

#include <array>
#include <cmath>

namespace {

struct BlockTypeInfo {
    const char* name;
    const char* displayName;
};

// Row i must describe the enumerator with value i. Swapping two rows would rename those steps in
// saved programs without a compile error, and a missing row would leave null names for
// blockTypeFromName to compare against.
constexpr std::array<BlockTypeInfo, kBlockTypeCount> kBlockTypes{{
    {"moveJoint", "关节移动"},
    {"moveToPose", "位姿移动"},
    {"gripper", "夹爪控制"},
    {"wait", "等待延时"},
    {"zeroGravity", "零重力模式"},
    {"backToZero", "返回零位"},
    {"backToInitial", "返回初始"},
    {"setSpeed", "速度模式"},
    {"playTrajectory", "播放轨迹"},
}};

// A parameter as stored, or the default when missing, null or of another kind.
double realParam(const Json& params, std::string_view key, double fallback)
{
    const Json* v = json_read::find(params, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

QString textParam(const Json& params, std::string_view key, const QString& fallback)
{
    const Json* v = json_read::find(params, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : fallback;
}

// Integers as written, reals in their plain form (200.0).
QString numberParam(const Json& params, std::string_view key, double fallback)
{
    const Json* v = json_read::find(params, key);
    if (v && v->is_number_integer()) {
        // An unsigned value above the signed 64-bit maximum would come out negative if read as
        // int64_t.
        return v->is_number_unsigned() ? QString::number(v->get<std::uint64_t>())
                                       : QString::number(v->get<std::int64_t>());
    }
    if (v && v->is_number()) {
        return number_text::plain(v->get<double>());
    }
    // A whole fallback prints without decimals, so a missing jointId shows 1; the 1e15 limit keeps
    // the cast in range.
    return fallback == std::trunc(fallback) && std::fabs(fallback) < 1e15
               ? QString::number(qint64(fallback))
               : number_text::plain(fallback);
}

// Differs from numberParam in its fallback, which is printed as a real: a missing z shows 200.0,
// while a stored integer 200 shows 200.
QString realText(const Json& params, std::string_view key, double fallback)
{
    const Json* v = json_read::find(params, key);
    if (v && v->is_number_integer()) {
        return numberParam(params, key, fallback);
    }
    return number_text::plain(realParam(params, key, fallback));
}

// Not clamped: 0.5 gives 50 and 1.5 gives 150. The range test comes before the cast because
// converting NaN, infinity or a value outside qint64 is undefined.
QString gripperPercent(double position)
{
    const double percent = position * 100;
    // The whole part, toward zero: 0.57 shows 56% because 0.57 * 100 is just below 57.
    if (std::isfinite(percent) && std::fabs(percent) < 9.0e18) {
        return QString::number(qint64(std::trunc(percent)));
    }
    return number_text::plain(percent);
}

}  // namespace

QString blockTypeName(BlockType type)
{
    return QString::fromLatin1(kBlockTypes[size_t(type)].name);
}

std::optional<BlockType> blockTypeFromName(std::string_view name)
{
    for (size_t i = 0; i < kBlockTypes.size(); ++i) {
        if (name == kBlockTypes[i].name) {
            return BlockType(i);
        }
    }
    return std::nullopt;
}

QString blockTypeDisplayName(BlockType type)
{
    return QString::fromUtf8(kBlockTypes[size_t(type)].displayName);
}

// Anything but an object, such as null or an array, is replaced by an empty object, so
// description() and toJson() can count on one.
Block::Block(QString id, BlockType type, Json params)
    : _id(std::move(id)), _type(type), _params(params.is_object() ? std::move(params) : Json::object())
{
}

QString Block::description() const
{
    const Json& p = _params;
    switch (_type) {
    case BlockType::moveJoint: {
        // A non-empty allJoints object wins over jointId and position: with six keys the text
        // counts 6 joints. An empty one falls through to the single joint.
        const Json* all = json_read::find(p, "allJoints");
        if (all && all->is_object() && !all->empty()) {
            return QStringLiteral("联动姿态: %1 关节").arg(all->size());
        }
        return QStringLiteral("J") + numberParam(p, "jointId", 1) + QStringLiteral(" → ")
               + number_text::fixed(realParam(p, "position", 0.0), 1) + QStringLiteral("°");
    }
    case BlockType::moveToPose:
        // The four-argument arg() fills its markers in one pass, so a planMode containing %1 is
        // shown as it is.
        return QStringLiteral("X:%1 Y:%2 Z:%3 (%4)")
            .arg(realText(p, "x", 0.0), realText(p, "y", 0.0), realText(p, "z", 200.0),
                 textParam(p, "planMode", QStringLiteral("joint")).toUpper());
    case BlockType::gripper:
        return QStringLiteral("开合度: ") + gripperPercent(realParam(p, "position", 0.5))
               + QStringLiteral("%");
    case BlockType::wait:
        return number_text::fixed(realParam(p, "seconds", 1.0), 1) + QStringLiteral("秒");
    case BlockType::zeroGravity:
        return QStringLiteral("进入零重力示教模式");
    case BlockType::backToZero:
        return QStringLiteral("所有关节归零");
    case BlockType::backToInitial:
        return QStringLiteral("返回初始位置");
    case BlockType::setSpeed:
        return QStringLiteral("速度: ") + textParam(p, "mode", QStringLiteral("normal"));
    case BlockType::playTrajectory:
        return QStringLiteral("播放: ") + textParam(p, "trajectoryName", QStringLiteral("未选择"));
    }
    return {};
}

// Replaces the params whole rather than merging, so keys absent from the argument are gone in the
// copy.
Block Block::copyWith(Json params) const
{
    return Block(_id, _type, std::move(params));
}

// Literal kinds matter: 0.0 is stored as a real and 1 as an integer, which decides how
// description() prints them. The numbers it shows repeat its own fallbacks, so change both
// together.
Json Block::getDefaultParams(BlockType type)
{
    Json p = Json::object();
    switch (type) {
    case BlockType::moveJoint:
        p["jointId"] = 1;
        p["position"] = 0.0;
        break;
    case BlockType::moveToPose:
        p["x"] = 0.0;
        p["y"] = 0.0;
        p["z"] = 200.0;
        p["qw"] = 1.0;
        p["qx"] = 0.0;
        p["qy"] = 0.0;
        p["qz"] = 0.0;
        p["planMode"] = "joint";
        break;
    case BlockType::gripper:
        p["position"] = 0.5;
        break;
    case BlockType::wait:
        p["seconds"] = 1.0;
        break;
    case BlockType::setSpeed:
        p["mode"] = "normal";
        break;
    case BlockType::playTrajectory:
        p["trajectoryName"] = "";
        p["trajectoryIndex"] = -1;
        break;
    case BlockType::zeroGravity:
    case BlockType::backToZero:
    case BlockType::backToInitial:
        break;
    }
    return p;
}

Json Block::toJson() const
{
    Json j = Json::object();
    j["id"] = _id.toStdString();
    j["type"] = blockTypeName(_type).toStdString();
    j["params"] = _params;
    return j;
}

Block Block::fromJson(const Json& json)
{
    if (!json.is_object()) {
        throw JsonFormatError(QStringLiteral("程序块格式错误"));
    }
    const auto id = json.find("id");
    if (id == json.end() || !id->is_string()) {
        throw JsonFormatError(json_read::missingFieldMessage("id"));
    }
    // A missing, non-string or unknown type becomes moveJoint with its params kept, and toJson()
    // then writes moveJoint.
    BlockType type = BlockType::moveJoint;
    const auto typeValue = json.find("type");
    if (typeValue != json.end() && typeValue->is_string()) {
        type = blockTypeFromName(typeValue->get_ref<const std::string&>()).value_or(BlockType::moveJoint);
    }
    Json params = Json::object();
    const auto paramsValue = json.find("params");
    // Absent and null both mean an empty object. Other kinds must throw here, since the
    // constructor would quietly replace them.
    if (paramsValue != json.end() && !paramsValue->is_null()) {
        if (!paramsValue->is_object()) {
            throw JsonFormatError(json_read::missingFieldMessage("params"));
        }
        params = *paramsValue;
    }
    return Block(QString::fromStdString(id->get<std::string>()), type, std::move(params));
}
