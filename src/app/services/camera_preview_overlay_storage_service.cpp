/*
 * Loads and saves the overlay layout as one JSON object; loading falls back to the default layout,
 * while saving lets errors through.
 */
#include "camera_preview_overlay_storage_service.h"

CameraPreviewOverlayStorageService::CameraPreviewOverlayStorageService(const QString& dir)
    : _file(dir, QStringLiteral("camera_preview_overlay.json"))
{
}

CameraPreviewOverlayLayoutState CameraPreviewOverlayStorageService::loadState()
{
    try {
        const std::optional<Json> object = _file.readObject();
        return object ? CameraPreviewOverlayLayoutState::fromJson(*object) : CameraPreviewOverlayLayoutState{};
    } catch (const std::exception&) {
        // Covers an unreadable file as well as stored values that fromJson refuses.
        return {};
    }
}

void CameraPreviewOverlayStorageService::saveState(const CameraPreviewOverlayLayoutState& layout)
{
    _file.writeObject(layout.toJson());
}
