/*
 * Keeps the floating camera window's state in a cell and saves its layout after a delay. Changes
 * are made on a copy of the current value and go through replaceState, which publishes the copy
 * and, on request, starts the timer that leads to persistNow. Camera availability follows the
 * selected robot, and the stored layout is loaded once, from the event loop.
 */
#include "camera_preview_overlay_controller.h"

#include "providers/robot_provider.h"

CameraPreviewOverlayController::CameraPreviewOverlayController(
    QString id, ProviderScope& scope, std::shared_ptr<CameraPreviewOverlayStorageService> storage,
    CameraPreviewOverlayTimings timings)
    : Cell<CameraPreviewOverlayState>(std::move(id), {}), _storageService(std::move(storage))
{
    _persistTimer.setTimerType(Qt::PreciseTimer);
    _persistTimer.setSingleShot(true);
    _persistTimer.setInterval(timings.persistDelay);
    QObject::connect(&_persistTimer, &QTimer::timeout, this, [this] { persistNow(); });

    // Turns null when the scope is destroyed, so a late callback returns early.
    QPointer<ProviderScope> scopeGuard(&scope);
    _selectedRobot = scope.listen(selectedRobotProvider, this, [this, scopeGuard] {
        if (!scopeGuard) {
            return;
        }
        const bool available = CameraPreviewOverlayState::cameraAvailableFor(scopeGuard->read(selectedRobotProvider));
        if (available != value().cameraAvailable) {
            CameraPreviewOverlayState next = value();
            next.cameraAvailable = available;
            replaceState(next);
        }
    });
    // Queued so that it runs after the initial state below is set, which would otherwise overwrite
    // the loaded layout.
    QMetaObject::invokeMethod(this, [this] { restoreState(); }, Qt::QueuedConnection);

    CameraPreviewOverlayState initial;
    initial.cameraAvailable = CameraPreviewOverlayState::cameraAvailableFor(scope.read(selectedRobotProvider));
    _value = initial;
    _lastPersisted = CameraPreviewOverlayLayoutState::of(initial);
}

CameraPreviewOverlayController::~CameraPreviewOverlayController()
{
    // An active timer means a change is still unwritten.
    if (_persistTimer.isActive()) {
        persistNow();
    }
    _persistTimer.stop();
}

void CameraPreviewOverlayController::show()
{
    CameraPreviewOverlayState next = value();
    next.enabled = true;
    replaceState(next, true);
}

void CameraPreviewOverlayController::hide()
{
    CameraPreviewOverlayState next = value();
    next.enabled = false;
    replaceState(next, true);
}

void CameraPreviewOverlayController::setSizeTier(CameraPreviewOverlaySizeTier tier)
{
    if (tier == value().sizeTier) {
        return;
    }
    CameraPreviewOverlayState next = value();
    next.sizeTier = tier;
    replaceState(next, true);
}

void CameraPreviewOverlayController::setOffset(QPointF offset)
{
    CameraPreviewOverlayState next = value();
    next.offset = offset;
    replaceState(next, true);
}

void CameraPreviewOverlayController::replaceState(CameraPreviewOverlayState state, bool persist)
{
    // Taken before state is moved from. Updated even without persist, so a pending write saves the
    // newest layout.
    _lastPersisted = CameraPreviewOverlayLayoutState::of(state);
    set(std::move(state));
    if (persist) {
        // Restarts a running timer: with 180 ms, changes at 0, 100 and 200 ms give one write at
        // 380 ms.
        _persistTimer.start();
    }
}

void CameraPreviewOverlayController::persistNow()
{
    _persistTimer.stop();
    // The destructor calls this too, and an exception escaping it would end the program.
    try {
        _storageService->saveState(_lastPersisted);
    } catch (const std::exception&) {
        // Tried again at the next change.
    }
}

void CameraPreviewOverlayController::restoreState()
{
    if (_restoreStarted) {
        return;
    }
    _restoreStarted = true;
    const CameraPreviewOverlayLayoutState loaded = _storageService->loadState();
    CameraPreviewOverlayState next = value();
    next.offset = loaded.offset;
    next.sizeTier = loaded.sizeTier;
    // Not persisted, as these values just came from storage.
    replaceState(next);
}
