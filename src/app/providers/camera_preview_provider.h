#pragma once

#include "models/camera_preview_state.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"

// App-wide camera preview cells. They hold their start values for the selected arm at first
// use; the preview controller and the floating window's controller drive them.
inline const ProviderDef<Cell<CameraPreviewViewState>> cameraPreviewControllerProvider{
    QStringLiteral("cameraPreviewControllerProvider"), [](Ref& ref, const QString& id) {
        return std::make_unique<Cell<CameraPreviewViewState>>(
            id, CameraPreviewViewState::initial(ref.read(selectedRobotProvider).value()));
    }};

inline const ProviderDef<Cell<CameraPreviewOverlayState>> cameraPreviewOverlayProvider{
    QStringLiteral("cameraPreviewOverlayProvider"), [](Ref& ref, const QString& id) {
        CameraPreviewOverlayState state;
        state.cameraAvailable = CameraPreviewOverlayState::cameraAvailableFor(ref.read(selectedRobotProvider).value());
        return std::make_unique<Cell<CameraPreviewOverlayState>>(id, state);
    }};
