#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// One step of a block program, in palette order; the index is used by every switch over it.
enum class BlockType {
    moveJoint,
    moveToPose,
    gripper,
    wait,
    zeroGravity,
    backToZero,
    backToInitial,
    setSpeed,
    playTrajectory,
};

inline constexpr int kBlockTypeCount = 9;

// The value's name as written in program files ("moveToPose").
QString blockTypeName(BlockType type);
std::optional<BlockType> blockTypeFromName(std::string_view name);
// The name shown to the operator ("位姿移动").
QString blockTypeDisplayName(BlockType type);

// One program step; immutable. `params` is a JSON object whose numbers keep their kind
// (integer or real) and whose keys keep the order in which they were first set.
class Block {
public:
    Block(QString id, BlockType type, Json params = Json::object());

    const QString& id() const { return _id; }
    BlockType type() const { return _type; }
    const Json& params() const { return _params; }

    QString displayName() const { return blockTypeDisplayName(_type); }
    // One-line summary of the parameters, defaults filled in for missing keys.
    QString description() const;

    Block copyWith(Json params) const;

    static Json getDefaultParams(BlockType type);

    Json toJson() const;
    // Throws JsonFormatError when "id" is missing or "params" is neither an object nor null.
    static Block fromJson(const Json& json);

    friend bool operator==(const Block&, const Block&) = default;

private:
    QString _id;
    BlockType _type;
    Json _params;
};
