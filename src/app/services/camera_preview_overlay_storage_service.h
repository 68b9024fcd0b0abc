#pragma once

#include "models/camera_preview_overlay_layout.h"
#include "services/settings_file.h"

// Keeps the floating camera window's position and size in "camera_preview_overlay.json".
class CameraPreviewOverlayStorageService {
public:
    explicit CameraPreviewOverlayStorageService(const QString& dir);

    // The stored layout, or the default; never fails.
    CameraPreviewOverlayLayoutState loadState();
    // Throws SettingsWriteException when the file cannot be written.
    void saveState(const CameraPreviewOverlayLayoutState& layout);

    QString path() const { return _file.path(); }

private:
    SettingsFile _file;
};
