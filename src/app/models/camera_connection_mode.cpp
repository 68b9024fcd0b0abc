/*
 * Turns the camera mode into its word and back; both directions must keep the same spellings, or a
 * mode written by one function is read by the other as autoDetect.
 */
#include "camera_connection_mode.h"

QString cameraConnectionModeText(CameraConnectionMode mode)
{
    switch (mode) {
    case CameraConnectionMode::connected:
        return QStringLiteral("connected");
    case CameraConnectionMode::disconnected:
        return QStringLiteral("disconnected");
    case CameraConnectionMode::autoDetect:
        break;
    }
    return QStringLiteral("auto_detect");
}

CameraConnectionMode cameraConnectionModeFromText(const QString& text)
{
    if (text == QLatin1String("connected")) {
        return CameraConnectionMode::connected;
    }
    if (text == QLatin1String("disconnected")) {
        return CameraConnectionMode::disconnected;
    }
    return CameraConnectionMode::autoDetect;
}
