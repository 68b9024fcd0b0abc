#pragma once

#include <QString>

// Whether the arm has a wrist camera, as the operator set it.
enum class CameraConnectionMode { autoDetect, connected, disconnected };

QString cameraConnectionModeText(CameraConnectionMode mode);
// "connected" and "disconnected" read as such; anything else (or none) is autoDetect.
CameraConnectionMode cameraConnectionModeFromText(const QString& text);
