#pragma once

#include "providers/core/provider_scope.h"
#include "services/camera_preview_service.h"
#include "services/capture_runtime_service.h"

#include <memory>

// The preview runtime's client; the preview controller, its only user, disposes of it.
inline const auto cameraPreviewServiceProvider = ProviderDef<Cell<std::shared_ptr<CameraPreviewService>>>{
    QStringLiteral("cameraPreviewServiceProvider"), [](Ref&, const QString& id) {
        return std::make_unique<Cell<std::shared_ptr<CameraPreviewService>>>(id,
                                                                             std::make_shared<CameraPreviewService>());
    }};

// The capture runtime's client for the pick workflows; its HTTP client goes with the cell.
inline const auto captureRuntimeServiceProvider = ProviderDef<Cell<std::shared_ptr<CaptureRuntimeService>>>{
    QStringLiteral("captureRuntimeServiceProvider"), [](Ref&, const QString& id) {
        return std::make_unique<Cell<std::shared_ptr<CaptureRuntimeService>>>(id,
                                                                              std::make_shared<CaptureRuntimeService>());
    }};
