#pragma once

#include "support/fake_capture_runtime.h"

#include <QString>

#include <chrono>

// The arm the preview tests open the camera of.
inline const QString previewArmSerial = QStringLiteral("DEMO01");

// The camera runtime client's waits in the preview tests: the capture runtime's long ones, so
// that a loaded machine never turns a reply into a timeout, polling a little faster.
inline CameraRuntimeTimings patientPreviewTimings()
{
    CameraRuntimeTimings t = shortCaptureRuntimeTimings();
    t.pollPause = std::chrono::milliseconds(40);
    return t;
}
