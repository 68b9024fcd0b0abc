#pragma once

#include "models/calibration_result.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// The calibration runtime's state, from its health reply or from a control-link acknowledgement.
struct CalibrationRuntimeStatus {
    QString status;
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> serial;
    std::optional<QString> version;

    bool isReady() const { return ok && status == QLatin1String("ready"); }

    // "ok" must be a JSON boolean here.
    static CalibrationRuntimeStatus fromHealthJson(const Json& json);
    // `ok` follows the status: false for "rejected" and "error".
    static CalibrationRuntimeStatus fromControlJson(const Json& json);
};

struct CalibrationCameraInfo {
    QString cameraId;
    QString displayName;
    std::optional<QString> defaultProfileId;  // preselected with this camera

    static CalibrationCameraInfo fromJson(const Json& json);
};

// An intrinsic profile; its matrix and coefficients are checked, not kept.
struct CalibrationProfile {
    QString profileId;
    QString cameraId;
    std::optional<QString> source;

    static CalibrationProfile fromJson(const Json& json);
};

struct CalibrationBoardPreset {
    QString boardId;
    int squaresX = 0;
    int squaresY = 0;

    static CalibrationBoardPreset fromJson(const Json& json);
};

struct CalibrationSessionState {
    QString sessionId;
    QString status;
    int acceptedSamples = 0;
    int rejectedSamples = 0;
    std::optional<QDateTime> startedAt;

    static CalibrationSessionState fromJson(const Json& json);
};

struct CalibrationSampleSummary {
    QString sampleId;
    bool accepted = false;
    std::optional<double> score;
    QStringList reasons;

    static CalibrationSampleSummary fromJson(const Json& json);
};

// Live quality figures of the runtime's image; reading never fails.
struct CalibrationPreviewMetrics {
    std::optional<double> sharpness;
    std::optional<double> exposureScore;
    std::optional<bool> boardDetected;
    std::optional<int> detectedCorners;
    std::optional<int> poseFreshnessMs;
    std::optional<QString> message;

    static CalibrationPreviewMetrics fromJson(const Json& json);
};

// One message of the runtime's event channel.
struct CalibrationRuntimeEvent {
    QString type;
    std::optional<CalibrationPreviewMetrics> metrics;
    std::optional<CalibrationSampleSummary> sample;
    std::optional<QString> hint;
    std::optional<QString> errorMessage;

    static CalibrationRuntimeEvent fromJson(const Json& json);
};

Q_DECLARE_METATYPE(CalibrationRuntimeStatus)
Q_DECLARE_METATYPE(CalibrationCameraInfo)
Q_DECLARE_METATYPE(CalibrationProfile)
Q_DECLARE_METATYPE(CalibrationBoardPreset)
Q_DECLARE_METATYPE(CalibrationSessionState)
Q_DECLARE_METATYPE(CalibrationSampleSummary)
Q_DECLARE_METATYPE(CalibrationPreviewMetrics)
