#pragma once

#include "models/calibration_runtime.h"

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

// The arm a calibration works on; equal exactly when both fields are.
struct CalibrationTarget {
    QString ip;
    QString serial;

    bool operator==(const CalibrationTarget&) const = default;
    // One text per target, for keyed cells.
    QString key() const { return ip + QLatin1Char('|') + serial; }
};

inline size_t qHash(const CalibrationTarget& target, size_t seed = 0)
{
    return qHashMulti(seed, target.ip, target.serial);
}

// Where a calibration stands; the page maps labels and colours by this order.
enum class CalibrationUiPhase {
    idle,
    startingRuntime,
    runtimeUnavailable,
    runtimeReady,
    startingSession,
    sessionActive,
    solving,
    resultReady,
    applyInProgress,
    rollbackInProgress,
    error,
};

struct HandEyeCalibrationViewStatePatch;

// Everything the calibration page draws; changed only through copyWith.
struct HandEyeCalibrationViewState {
    CalibrationUiPhase phase = CalibrationUiPhase::idle;
    std::optional<CalibrationRuntimeStatus> runtimeStatus;
    std::vector<CalibrationCameraInfo> cameras;
    std::vector<CalibrationProfile> profiles;
    std::vector<CalibrationBoardPreset> boards;
    std::optional<QString> selectedCameraId;
    std::optional<QString> selectedProfileId;
    std::optional<QString> selectedBoardId;
    std::optional<CalibrationSessionState> session;
    std::optional<CalibrationPreviewMetrics> metrics;
    std::vector<CalibrationSampleSummary> samples;
    std::optional<CalibrationResult> result;
    std::optional<QString> feedbackMessage;
    std::optional<QString> errorMessage;

    // A field given a value takes it, one given nothing keeps its value; only the clear flags
    // empty a field, and they win over a value given for it.
    HandEyeCalibrationViewState copyWith(const HandEyeCalibrationViewStatePatch& patch) const;

    bool canRestartCalibration() const;
    std::vector<CalibrationProfile> visibleProfiles() const;
};

struct HandEyeCalibrationViewStatePatch {
    std::optional<CalibrationUiPhase> phase{};
    std::optional<CalibrationRuntimeStatus> runtimeStatus{};
    std::optional<std::vector<CalibrationCameraInfo>> cameras{};
    std::optional<std::vector<CalibrationProfile>> profiles{};
    std::optional<std::vector<CalibrationBoardPreset>> boards{};
    std::optional<QString> selectedCameraId{};
    std::optional<QString> selectedProfileId{};
    std::optional<QString> selectedBoardId{};
    std::optional<CalibrationSessionState> session{};
    std::optional<CalibrationPreviewMetrics> metrics{};
    std::optional<std::vector<CalibrationSampleSummary>> samples{};
    std::optional<CalibrationResult> result{};
    std::optional<QString> feedbackMessage{};
    std::optional<QString> errorMessage{};
    bool clearSession = false;
    bool clearMetrics = false;
    bool clearResult = false;
    bool clearError = false;
};

Q_DECLARE_METATYPE(HandEyeCalibrationViewState)
