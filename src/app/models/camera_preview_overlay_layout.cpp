/*
 * Converts the floating window's size and position to JSON and back, and gives each size its name,
 * label and scale. Reading goes through coordinate for the offset and fromName for the size, each
 * with its own fallback, so damage to one does not lose the other. The names are what toJson
 * writes and fromName matches, so changing one spelling alone turns saved small or large windows
 * into medium.
 */
#include "camera_preview_overlay_layout.h"

#include <cmath>

namespace overlay_size_tier {

QString name(CameraPreviewOverlaySizeTier tier)
{
    switch (tier) {
    case CameraPreviewOverlaySizeTier::small: return QStringLiteral("small");
    case CameraPreviewOverlaySizeTier::large: return QStringLiteral("large");
    case CameraPreviewOverlaySizeTier::medium: break;
    }
    return QStringLiteral("medium");
}

QString label(CameraPreviewOverlaySizeTier tier)
{
    switch (tier) {
    case CameraPreviewOverlaySizeTier::small: return QStringLiteral("小");
    case CameraPreviewOverlaySizeTier::large: return QStringLiteral("大");
    case CameraPreviewOverlaySizeTier::medium: break;
    }
    return QStringLiteral("中");
}

double scale(CameraPreviewOverlaySizeTier tier)
{
    switch (tier) {
    case CameraPreviewOverlaySizeTier::small: return 0.84;
    case CameraPreviewOverlaySizeTier::large: return 1.18;
    case CameraPreviewOverlaySizeTier::medium: break;
    }
    return 1.0;
}

CameraPreviewOverlaySizeTier fromName(const QString& name)
{
    if (name == QLatin1String("small")) {
        return CameraPreviewOverlaySizeTier::small;
    }
    if (name == QLatin1String("large")) {
        return CameraPreviewOverlaySizeTier::large;
    }
    return CameraPreviewOverlaySizeTier::medium;
}

}  // namespace overlay_size_tier

namespace {
// A number, or any other value's text parsed as one; "NaN", "Infinity" and overflowing
// numbers give none.
std::optional<double> coordinate(const Json& offset, const char* key)
{
    const auto it = offset.find(key);
    std::optional<double> value;
    // The end test has to come first, because an end iterator must not be dereferenced.
    if (it != offset.end() && it->is_number()) {
        value = it->get<double>();
    } else {
        const QString text = it == offset.end() ? QString() : json_read::toAnyText(*it).value_or(QString());
        value = json_read::parseDouble(text.toStdString());
    }
    return value && std::isfinite(*value) ? value : std::nullopt;
}
}  // namespace

Json CameraPreviewOverlayLayoutState::toJson() const
{
    Json offsetJson = Json::object();
    offsetJson["dx"] = offset.x();
    offsetJson["dy"] = offset.y();
    Json json = Json::object();
    json["offset"] = std::move(offsetJson);
    json["sizeTier"] = overlay_size_tier::name(sizeTier).toStdString();
    return json;
}

CameraPreviewOverlayLayoutState CameraPreviewOverlayLayoutState::fromJson(const Json& json)
{
    CameraPreviewOverlayLayoutState layout;
    // Anything but an object gives the default layout: offset 24, 120 and medium size.
    if (!json.is_object()) {
        return layout;
    }
    if (const auto offset = json.find("offset"); offset != json.end() && offset->is_object()) {
        const std::optional<double> dx = coordinate(*offset, "dx");
        const std::optional<double> dy = coordinate(*offset, "dy");
        // The offset is taken only as a pair: with dx 50 and no readable dy it stays at 24, 120
        // instead of becoming 50, 120.
        if (dx && dy) {
            layout.offset = QPointF(*dx, *dy);
        }
    }
    // The size is read even when the offset was unusable.
    const auto tier = json.find("sizeTier");
    const QString tierText = tier == json.end() ? QString() : json_read::toAnyText(*tier).value_or(QString());
    layout.sizeTier = overlay_size_tier::fromName(tierText);
    return layout;
}
