/*
 * Holds one arm's settings, reads and writes them as JSON, and expands them into the full
 * controller and motor tables sent to the arm. The tables are fixed texts built once; buildPayload
 * copies them and puts the camera mode and, if fitted, a gripper row on top. The same gripper row
 * supplies the stroke limits for converting between grip fraction and motor position, so both uses
 * agree. A gripper counts only when it is enabled and its model is known.
 */
#include "device_config.h"

#include <algorithm>
#include <cmath>

namespace {
// The order is tied to the value lists below: moving a key here without moving its value in each
// row would send values under the wrong names.
const char* const kRowKeys[] = {"can_id", "mst_id", "model", "mode", "joint_min", "joint_max", "pos_kp",
                                "pos_ki", "pos_kd", "vel_kp", "vel_ki", "vel_kd", "ff_kp", "ff_kd"};

// Pairs values with kRowKeys by position, so a row may have at most 14 values; a shorter one
// simply lacks the last keys.
Json makeRow(std::initializer_list<const char*> values)
{
    Json row = Json::object();
    size_t i = 0;
    for (const char* value : values) {
        row[kRowKeys[i++]] = value;
    }
    return row;
}

// Built on first use and then shared as const, so callers copy it before changing an entry.
const Json& controllerTable()
{
    static const Json table = [] {
        Json t = Json::object();
        t["prefix"] = "arm_default";
        t["com_hz"] = "1000";
        t["driver_control_hz"] = "1000";
        t["motion_control_hz"] = "250";
        t["max_vel"] = "10";
        t["max_acc"] = "30";
        t["max_jerk"] = "50";
        t["urdf_file"] = "/home/robot/Arm_Code/arm_driver_new/vantor_v4/urdf/robot_v4.urdf";
        t["eef_name"] = "l_quest_eef";
        t["init_position"] = "0.0;0.6;2.1;0.0;0.0;0.0";
        t["camera_connection_mode"] = "auto_detect";
        return t;
    }();
    return table;
}

// One row per joint, ordered by can_id from 0x01 to 0x06; the gripper's 0x07 row is appended after
// them.
const Json& jointRows()
{
    static const Json rows = Json::array({
        makeRow({"0x01", "0x11", "DM4340", "MIT_MODE", "-3.14", "3.14", "35", "0.0", "2.0", "5", "0.15", "0.0", "40.0", "0.8"}),
        makeRow({"0x02", "0x12", "DM4340", "MIT_MODE", "-2.181662", "2.181662", "35", "0.0", "1.5", "5", "0.15", "0.0", "60.0", "0.8"}),
        makeRow({"0x03", "0x13", "DM4340", "MIT_MODE", "-2.181662", "2.181662", "35", "0.0", "1.5", "5", "0.15", "0.0", "60.0", "0.8"}),
        makeRow({"0x04", "0x14", "DM4310", "MIT_MODE", "-3", "3", "45.0", "0.0", "1", "0.30", "0.01", "0.0", "20.0", "0.8"}),
        makeRow({"0x05", "0x15", "DM4310", "MIT_MODE", "-1.570796", "1.570796", "35.0", "0.0", "1.5", "0.30", "0.01", "0.0", "20.0", "0.8"}),
        makeRow({"0x06", "0x16", "DM4310", "MIT_MODE", "-1.570796", "1.570796", "25.0", "0.0", "1.5", "0.30", "0.01", "0.0", "20.0", "0.8"}),
    });
    return rows;
}

// The model changes gains and mass only; both grippers have the stroke 0.01 to 2.2. The row also
// carries five keys that joint rows don't have.
Json gripperRow(GripperModel model)
{
    const bool standard = model == GripperModel::standardParallel;
    Json row = makeRow({"0x07", "0x17", "DM4310", "MIT_MODE", "0.01", "2.2", standard ? "15.0" : "1.0", "0.0",
                        standard ? "1" : "0.1", standard ? "0.35" : "0.15", "0.01", "0.0", "4", "0.1"});
    row["gripper"] = "true";
    row["mass"] = standard ? "0.55" : "0.58";
    row["origin_x"] = "0.084";
    row["origin_y"] = "0.0";
    row["origin_z"] = "0.0";
    return row;
}

// The table stores numbers as text, so they are parsed back here; a missing, non-text or
// unparsable entry gives the fallback.
double textNumber(const Json& row, const char* key, double fallback)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_string()) {
        return fallback;
    }
    return json_read::parseDouble(it->get_ref<const std::string&>()).value_or(fallback);
}
}  // namespace

QString gripperModelName(GripperModel model)
{
    return model == GripperModel::standardParallel ? QStringLiteral("standardParallel")
                                                   : QStringLiteral("compactParallel");
}

QString gripperModelLabel(GripperModel model)
{
    return model == GripperModel::standardParallel ? QStringLiteral("T3") : QStringLiteral("T3S");
}

// Takes the stored names, not the labels: "T3" gives none.
std::optional<GripperModel> gripperModelFromName(const QString& name)
{
    if (name == QLatin1String("standardParallel")) {
        return GripperModel::standardParallel;
    }
    if (name == QLatin1String("compactParallel")) {
        return GripperModel::compactParallel;
    }
    return std::nullopt;
}

int normalizeGripperFeedforwardKp(std::optional<double> value)
{
    if (!value || !std::isfinite(*value)) {
        return 4;
    }
    // Clamping before rounding keeps the result in 1..5: 0.2 gives 1, 2.5 gives 3 and 9 gives 5.
    // Infinity never gets here and so gives 4, not 5.
    return int(std::lround(std::clamp(*value, 1.0, 5.0)));
}

const DeviceConfig& DeviceConfig::defaults()
{
    static const DeviceConfig config;
    return config;
}

DeviceConfig DeviceConfig::fromJson(const Json& json)
{
    DeviceConfig config;
    if (!json.is_object()) {
        return config;
    }
    auto value = [&](const char* key) -> const Json* {
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    if (const Json* v = value("gripperEnabled")) {
        // Only the JSON boolean true enables the gripper; the text "true" or the number 1 turns it
        // off.
        config.gripperEnabled = v->is_boolean() && v->get<bool>();
    }
    // Must follow the gripperEnabled step, whose outcome decides whether a stored model is taken
    // at all. An enabled gripper with an unknown model name keeps none and is left out of the
    // payload.
    if (const Json* v = value("gripperModel"); v && config.gripperEnabled) {
        if (auto text = json_read::toAnyText(*v)) {
            config.gripperModel = gripperModelFromName(*text);
        }
    }
    if (const Json* v = value("cameraConnectionMode")) {
        config.cameraConnectionMode = cameraConnectionModeFromText(json_read::toAnyText(*v).value_or(QString()));
    }
    std::optional<double> kp;
    if (const Json* v = value("gripperFeedforwardKp")) {
        // Going through text lets both a JSON number and a text holding a number be read.
        if (auto text = json_read::toAnyText(*v)) {
            const QByteArray bytes = text->toUtf8();
            kp = json_read::parseDouble(std::string_view(bytes.constData(), size_t(bytes.size())));
        }
    }
    // Runs for a missing key as well, with kp still none.
    config.gripperFeedforwardKp = normalizeGripperFeedforwardKp(kp);
    if (const Json* v = value("developerMode")) {
        config.developerMode = v->is_boolean() && v->get<bool>();
    }
    return config;
}

Json DeviceConfig::toJson() const
{
    Json json = Json::object();
    json["gripperEnabled"] = gripperEnabled;
    // No model is written as null, so the object has the same keys for each configuration.
    json["gripperModel"] = gripperModel ? Json(gripperModelName(*gripperModel).toStdString()) : Json(nullptr);
    json["cameraConnectionMode"] = cameraConnectionModeText(cameraConnectionMode).toStdString();
    json["gripperFeedforwardKp"] = gripperFeedforwardKp;
    json["developerMode"] = developerMode;
    return json;
}

std::pair<double, double> DeviceConfig::gripperStrokeRange() const
{
    if (gripperEnabled && gripperModel) {
        const Json row = gripperRow(*gripperModel);
        return {textNumber(row, "joint_max", 1.0), textNumber(row, "joint_min", 0.0)};
    }
    // Without a usable gripper the stroke is one unit long, and a position is then 1 minus the
    // fraction.
    return {1.0, 0.0};
}

// percent is a fraction from 0 to 1, running from the stroke's maximum to its minimum. With the
// stroke 2.2 to 0.01, 0.25 gives 2.2 - 2.19 * 0.25 = 1.6525. Values outside are clamped, and a
// non-finite one counts as 0, the maximum position.
double DeviceConfig::gripperPercentToPosition(double percent) const
{
    const auto [max, min] = gripperStrokeRange();
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 1.0) : 0.0;
    return max - (max - min) * p;
}

// The inverse of gripperPercentToPosition: 1.6525 gives 0.5475 / 2.19 = 0.25. Positions beyond the
// stroke end at 0 or 1.
double DeviceConfig::gripperPositionToPercent(double position) const
{
    const auto [max, min] = gripperStrokeRange();
    // Guards the division against a stroke of no length and keeps NaN out of clamp, which would
    // pass it on.
    if (std::abs(max - min) < 1e-9 || !std::isfinite(position)) {
        return 0.0;
    }
    return std::clamp((max - position) / (max - min), 0.0, 1.0);
}

Json DeviceConfig::buildPayload() const
{
    Json motors = jointRows();
    if (gripperEnabled && gripperModel) {
        Json row = gripperRow(*gripperModel);
        // Replaces the row's own "4". The field is public and may hold a value that did not come
        // through fromJson, so it is brought into range again: 9 is sent as "5".
        row["ff_kp"] = std::to_string(normalizeGripperFeedforwardKp(double(gripperFeedforwardKp)));
        motors.push_back(std::move(row));
    }
    Json controller = controllerTable();
    controller["camera_connection_mode"] = cameraConnectionModeText(cameraConnectionMode).toStdString();
    Json payload = Json::object();
    payload["controller"] = std::move(controller);
    payload["motors"] = std::move(motors);
    return payload;
}
