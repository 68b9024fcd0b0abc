#pragma once

#include "models/camera_preview_overlay_layout.h"
#include "providers/core/provider_scope.h"
#include "services/camera_preview_overlay_storage_service.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

struct CameraPreviewOverlayTimings {
    // A burst of changes is written once, this long after the last.
    std::chrono::milliseconds persistDelay{180};
};

// The floating camera window's state: opened by the camera page, moved and resized by the
// window itself; its layout survives restarts, whether it is open does not.
class CameraPreviewOverlayController : public Cell<CameraPreviewOverlayState> {
public:
    CameraPreviewOverlayController(QString id, ProviderScope& scope,
                                   std::shared_ptr<CameraPreviewOverlayStorageService> storage,
                                   CameraPreviewOverlayTimings timings = {});
    // A pending write runs at once.
    ~CameraPreviewOverlayController() override;

    void show();
    void hide();
    void setSizeTier(CameraPreviewOverlaySizeTier tier);
    void setOffset(QPointF offset);

    bool writePending() const { return _persistTimer.isActive(); }

private:
    void replaceState(CameraPreviewOverlayState state, bool persist = false);
    void persistNow();
    void restoreState();

    std::shared_ptr<CameraPreviewOverlayStorageService> _storageService;
    QTimer _persistTimer;
    bool _restoreStarted = false;
    CameraPreviewOverlayLayoutState _lastPersisted;
    CellSubscription _selectedRobot;
};
