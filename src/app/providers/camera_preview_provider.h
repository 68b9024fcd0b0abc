#pragma once

#include "models/camera_preview_state.h"
#include "providers/camera_preview_controller.h"
#include "providers/camera_preview_overlay_controller.h"
#include "providers/camera_runtime_provider.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"

// Where the floating window's layout is kept.
inline const auto cameraPreviewOverlayStorageServiceProvider =
    ProviderDef<Cell<std::shared_ptr<CameraPreviewOverlayStorageService>>>{
        QStringLiteral("cameraPreviewOverlayStorageServiceProvider"), [](Ref& ref, const QString& id) {
            const QString dir = settingsDirectory(ref.read(settingsDirProvider).value());
            return std::make_unique<Cell<std::shared_ptr<CameraPreviewOverlayStorageService>>>(
                id, std::make_shared<CameraPreviewOverlayStorageService>(dir));
        }};

// The floating camera window's state, app-wide.
inline const auto cameraPreviewOverlayProvider = ProviderDef<CameraPreviewOverlayController>{
    QStringLiteral("cameraPreviewOverlayProvider"), [](Ref& ref, const QString& id) {
        return std::make_unique<CameraPreviewOverlayController>(
            id, ref.scope(), ref.read(cameraPreviewOverlayStorageServiceProvider).value());
    }};

// Time constants of the preview controller; tests put in shorter ones before its first use.
inline const auto cameraPreviewControllerTimingsProvider =
    stateProvider<CameraPreviewControllerTimings>(QStringLiteral("cameraPreviewControllerTimingsProvider"), {});

// The wrist camera's preview, app-wide; the status bar's watch creates it.
inline const auto cameraPreviewControllerProvider = ProviderDef<CameraPreviewController>{
    QStringLiteral("cameraPreviewControllerProvider"), [](Ref& ref, const QString& id) {
        return std::make_unique<CameraPreviewController>(id, ref.scope(),
                                                         ref.read(cameraPreviewServiceProvider).value(),
                                                         ref.read(cameraPreviewControllerTimingsProvider).value());
    }};
