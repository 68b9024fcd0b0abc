// Whatever the arm's camera runtimes answer (control acknowledgements, health bodies, frame
// error bodies) and whatever the floating window's layout file holds: only the readers' own
// format errors escape, every message is a non-empty text, and a layout read back is finite.
#include "fuzz_support.h"
#include "models/camera_preview_overlay_layout.h"
#include "models/camera_runtime_status.h"
#include "services/camera_preview_service.h"
#include "services/capture_runtime_service.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz_support::bytes(data, size).toByteArray();

    if (CameraPreviewService::extractMessage(body).isEmpty() || CaptureRuntimeService::extractMessage(body).isEmpty()) {
        std::abort();
    }

    std::optional<Json> object;
    try {
        object = camera_runtime::decodeObject(body);
    } catch (const JsonFormatError& e) {
        if (e.message().isEmpty()) {
            std::abort();
        }
    }
    if (!object) {
        // Not an object: the layout falls back to the default.
        if (!(CameraPreviewOverlayLayoutState::fromJson(Json::array()) == CameraPreviewOverlayLayoutState{})) {
            std::abort();
        }
        return 0;
    }
    for (auto read : {&CameraPreviewRuntimeStatus::fromControlJson, &CameraPreviewRuntimeStatus::fromHealthJson}) {
        try {
            const CameraPreviewRuntimeStatus status = read(*object);
            if (status.status.isEmpty()) {
                std::abort();
            }
        } catch (const JsonFormatError& e) {
            if (e.message().isEmpty()) {
                std::abort();
            }
        }
    }
    const CaptureRuntimeStatus control = CaptureRuntimeStatus::fromControlJson(*object);
    const CaptureRuntimeStatus health = CaptureRuntimeStatus::fromHealthJson(*object);
    if (control.ok || health.reason || CaptureRuntimeService::humanizeControlReason(control.reason).isEmpty()
        || CameraPreviewService::humanizeControlReason(control.reason).isEmpty()) {
        std::abort();
    }
    const CameraPreviewOverlayLayoutState layout = CameraPreviewOverlayLayoutState::fromJson(*object);
    if (!std::isfinite(layout.offset.x()) || !std::isfinite(layout.offset.y())) {
        std::abort();
    }
    // What is written reads back the same.
    if (!(CameraPreviewOverlayLayoutState::fromJson(layout.toJson()) == layout)) {
        std::abort();
    }
    return 0;
}
