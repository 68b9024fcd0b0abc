#pragma once

#include "models/calibration_view_state.h"
#include "providers/core/provider_scope.h"
#include "services/hand_eye_calibration_service.h"
#include "services/motion_stop_registry.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Drives one hand-eye calibration of one arm: runtime start and readiness, zero-gravity mode,
// the runtime's lists, the sampling session and its events, solve/apply/rollback, the heartbeat,
// and the way out (session closed, arm holding, runtime stopped).
//
// From the zero-gravity command until a shutdown ends, an awaited entry in the motion-stop
// registry runs that shutdown, so that a disconnect or the shell's exit puts the arm back into
// holding before anything else moves it.
class HandEyeCalibrationController : public Cell<HandEyeCalibrationViewState> {
public:
    HandEyeCalibrationController(QString id, CalibrationTarget target, std::function<void()> onResultChanged,
                                 HandEyeCalibrationTimings timings = {},
                                 std::shared_ptr<MotionStopRegistry> motionStops = {});
    ~HandEyeCalibrationController() override;

    const CalibrationTarget& target() const { return _target; }
    HandEyeCalibrationService& service() { return *_service; }

    // None of these fails to its caller; failures land in the state.
    QCoro::Task<void> initialize();
    QCoro::Task<void> refresh();
    QCoro::Task<void> startSession();
    QCoro::Task<void> solve();
    QCoro::Task<void> applyResult();
    QCoro::Task<void> rollbackResult();
    QCoro::Task<void> restartCalibration();
    void selectCamera(const std::optional<QString>& cameraId);
    void selectProfile(const std::optional<QString>& profileId);
    void selectBoard(const std::optional<QString>& boardId);
    void handlePrimaryConnectionLost();
    // Closes the session, sends the hold command and stops the runtime, each step awaited and
    // each tolerating failure. Joins a shutdown already under way; runs on after dispose.
    QCoro::Task<void> shutdown();
    void dispose();

    bool mounted() const { return _mounted; }
    bool heartbeatRunning() const { return _heartbeatTimer.isActive(); }
    int heartbeatFailures() const { return _heartbeatFailures; }
    bool eventsConnected() const { return _eventChannel != nullptr; }
    bool holdsMotionStop() const;

    // The failure's user-facing text.
    static QString messageOf(const std::exception_ptr& error);
    static std::optional<QString> pickProfile(const std::vector<CalibrationProfile>& profiles,
                                              const std::vector<CalibrationCameraInfo>& cameras,
                                              const std::optional<QString>& cameraId,
                                              const std::optional<QString>& current);
    static QString readyMessage(const HandEyeCalibrationViewState& state);

    // The close -> hold -> stop of one zero-gravity stretch; shared with the registry's entry.
    struct Teardown;

private:
    struct Loaded;
    struct ResultSwap;
    QCoro::Task<void> swapResult(ResultSwap swap);
    void patch(const HandEyeCalibrationViewStatePatch& changes);
    void stopLocalWork();
    void startHeartbeat();
    void beat();
    void connectEventStream();
    void handleEventText(const QString& text);
    void handleRuntimeEvent(const CalibrationRuntimeEvent& event);
    QCoro::Task<void> refreshResultFromRuntime();
    QCoro::Task<Loaded> loadRuntimeData();
    void applyLoaded(const Loaded& loaded, const CalibrationRuntimeStatus& status, const QString& feedbackSuffix);
    void armMotionStop();
    void releaseServiceWhenIdle();

    CalibrationTarget _target;
    std::function<void()> _onResultChanged;
    HandEyeCalibrationTimings _timings;
    std::shared_ptr<HandEyeCalibrationService> _service;
    std::shared_ptr<MotionStopRegistry> _motionStops;
    std::shared_ptr<Teardown> _teardown;
    QTimer _heartbeatTimer;
    int _heartbeatFailures = 0;
    std::unique_ptr<QWebSocket> _eventChannel;
    bool _initializing = false;
    bool _mounted = true;
};

// Time constants of the calibration; tests put in shorter ones before the first use.
inline const auto handEyeCalibrationTimingsProvider =
    stateProvider<HandEyeCalibrationTimings>(QStringLiteral("handEyeCalibrationTimingsProvider"), {});
