#pragma once

#include "models/camera_preview_state.h"
#include "providers/core/provider_scope.h"
#include "services/camera_frame_failure_log.h"
#include "services/camera_preview_service.h"
#include "utils/preview_frame_check.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

struct CameraPreviewControllerTimings {
    // One frame request per period, at most one outstanding.
    std::chrono::milliseconds framePeriod{33};
    // The runtime is stopped this long after nothing shows the preview.
    std::chrono::milliseconds idleShutdown{12000};
    // After ready, a missing frame still counts as starting this long.
    std::chrono::milliseconds startupGrace{2000};
    // The shown rate changes at most this often.
    std::chrono::milliseconds fpsPublishInterval{500};
    // After a failed frame request (no reply, an error reply, a picture that cannot be shown)
    // the next one waits this long, doubled for each further failure up to the maximum; a
    // frame or a "no frame yet" brings the period back. A runtime serving pictures of 50 MB
    // would otherwise be asked again at once, each cut at the cap, at a whole core.
    std::chrono::milliseconds failureBackoff{250};
    std::chrono::milliseconds failureBackoffMax{2000};
};

// The frame-rate estimate: smoothed from the gaps between frames, published at most every
// interval. Pure, so that it can be checked on its own.
struct FpsEstimator {
    std::optional<double> smoothed;
    std::optional<qint64> lastPublishedAtMs;

    // A frame arrived at nowMs; gives the rate to show (shown stays unless it is time).
    std::optional<double> onFrame(std::optional<qint64> lastFrameMs, qint64 nowMs, std::optional<double> shown,
                                  qint64 publishIntervalMs);
};

// Runs the arm's preview runtime while a view shows it, polls frames every 33 ms and stops the
// runtime 12 s after nothing shows it; starts over for every new target.
class CameraPreviewController : public Cell<CameraPreviewViewState> {
public:
    CameraPreviewController(QString id, ProviderScope& scope, std::shared_ptr<CameraPreviewService> service,
                            CameraPreviewControllerTimings timings = {});
    // Sends the stop for a running preview without waiting for it.
    ~CameraPreviewController() override;

    void setPageVisible(bool visible);
    QCoro::Task<void> refreshPreview();
    QCoro::Task<void> recoverAfterCalibrationExit();

    // The failure's own message, trimmed; a fixed text when empty.
    static QString humanizeRuntimeError(const std::exception_ptr& error);

    bool previewRunning() const { return _previewRunning; }
    bool overlayVisible() const { return _overlayVisible; }
    bool idleStopArmed() const { return _idleShutdownTimer.isActive(); }
    bool frameLoopRunning() const { return _previewTimer.isActive(); }
    // The pause between frame requests: the period, or the back-off after failures.
    std::chrono::milliseconds framePause() const { return std::chrono::milliseconds(_previewTimer.interval()); }

private:
    // The pause before the next frame request: the period after a frame, longer after failures.
    void setFailureStreak(int failures);
    bool shown() const { return _pageVisible || _overlayVisible; }
    bool targetIs(const QString& ip, const QString& serial) const;
    QString openingText() const;
    void patch(const CameraPreviewViewStatePatch& changes);

    void reevaluateActivity();
    QCoro::Task<void> preparePreviewAndStart(QString ip, QString serial);
    void startPreviewLoop();
    void ensurePreviewLoopRunning();
    void stopPreviewLoop();
    QCoro::Task<void> fetchPreviewFrame();
    bool keepStartupState();
    void scheduleIdleShutdown();
    QCoro::Task<void> idleShutdown(QString ip, QString serial, quint64 generation);
    void sendStopWithoutWaiting(const QString& ip, const QString& serial);
    void syncRobot(const std::optional<QMap<QString, QString>>& record, bool force = false);

    QPointer<ProviderScope> _scope;
    std::shared_ptr<CameraPreviewService> _service;
    CameraPreviewControllerTimings _timings;
    QTimer _previewTimer;
    QTimer _idleShutdownTimer;
    bool _fetchInFlight = false;
    quint64 _fetchId = 0;  // the request that owns _fetchInFlight
    bool _hasReceivedFrame = false;
    int _failureStreak = 0;
    CameraFrameFailureLog _frameFailureLog{QStringLiteral("【末端画面】")};
    bool _previewRunning = false;
    bool _preparing = false;
    bool _pageVisible = false;
    bool _overlayVisible = false;
    std::optional<QString> _targetIp;
    std::optional<QString> _targetSerial;
    std::optional<qint64> _startupGraceUntil;
    FpsEstimator _fps;
    // Bumped on every target change (and recovery): results of older steps are dropped even
    // when the same arm is targeted again.
    quint64 _generation = 0;
    bool _disposed = false;
    CellSubscription _robotWatch;
    CellSubscription _overlayWatch;
};
