#pragma once

#include "models/camera_connection_mode.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QPointF>
#include <QString>

#include <optional>

struct CameraPreviewViewStatePatch;

// The live wrist-camera preview as every view of it sees it.
struct CameraPreviewViewState {
    std::optional<QByteArray> frameBytes;
    QString statusMessage;
    bool requestInFlight = false;
    bool starting = false;
    std::optional<QDateTime> lastFrameReceivedAt;
    std::optional<double> estimatedFps;
    bool paused = false;
    // Pictures keep arriving but the last could not be shown: damaged, cut short or over the
    // size cap. The views say so instead of blaming the connection.
    bool framesDamaged = false;
    CameraConnectionMode connectionMode = CameraConnectionMode::autoDetect;
    std::optional<QString> ip;
    std::optional<QString> serial;

    bool operator==(const CameraPreviewViewState&) const = default;

    // The state before anything was fetched for the selected arm (or for none).
    static CameraPreviewViewState initial(const std::optional<QMap<QString, QString>>& robot);

    // Fields not given keep their values; the clear flags win over a value given with them.
    CameraPreviewViewState copyWith(const CameraPreviewViewStatePatch& patch) const;
};

// The changes one copyWith makes (connection mode, ip and serial change only with a new
// initial state).
struct CameraPreviewViewStatePatch {
    std::optional<QByteArray> frameBytes{};
    std::optional<QString> statusMessage{};
    std::optional<bool> requestInFlight{};
    std::optional<bool> starting{};
    std::optional<QDateTime> lastFrameReceivedAt{};
    std::optional<double> estimatedFps{};
    std::optional<bool> paused{};
    std::optional<bool> framesDamaged{};
    bool clearFrame = false;
    bool clearLastFrameReceivedAt = false;
    bool clearEstimatedFps = false;
};

enum class CameraPreviewOverlaySizeTier { small, medium, large };

// The floating camera window: shown only when enabled and the camera is available.
struct CameraPreviewOverlayState {
    bool enabled = false;
    bool cameraAvailable = false;
    QPointF offset{24, 120};
    CameraPreviewOverlaySizeTier sizeTier = CameraPreviewOverlaySizeTier::medium;

    bool operator==(const CameraPreviewOverlayState&) const = default;

    // A record exists and its camera mode is not "disconnected".
    static bool cameraAvailableFor(const std::optional<QMap<QString, QString>>& robot);
};
