#pragma once

#include "models/camera_preview_state.h"
#include "utils/json_read.h"

#include <QPointF>
#include <QString>

// The three sizes of the floating camera window, in menu order.
namespace overlay_size_tier {
QString name(CameraPreviewOverlaySizeTier tier);   // stored in the file
QString label(CameraPreviewOverlaySizeTier tier);  // shown in the menu
double scale(CameraPreviewOverlaySizeTier tier);
// "small" and "large" exactly; anything else is medium.
CameraPreviewOverlaySizeTier fromName(const QString& name);
}  // namespace overlay_size_tier

// The stored part of the floating window's state.
struct CameraPreviewOverlayLayoutState {
    QPointF offset{24, 120};
    CameraPreviewOverlaySizeTier sizeTier = CameraPreviewOverlaySizeTier::medium;

    bool operator==(const CameraPreviewOverlayLayoutState&) const = default;

    static CameraPreviewOverlayLayoutState of(const CameraPreviewOverlayState& state)
    {
        return {state.offset, state.sizeTier};
    }
    Json toJson() const;
    // Never fails: unreadable parts fall back to the defaults.
    static CameraPreviewOverlayLayoutState fromJson(const Json& json);
};
