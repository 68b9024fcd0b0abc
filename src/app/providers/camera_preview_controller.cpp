/*
 * Runs the live camera picture for the selected robot and publishes it as one view state. A change
 * of robot, page visibility or overlay leads to reevaluateActivity, which starts the remote
 * preview, resumes the frame timer, or stops the timer and arms a delayed shutdown. Each timer
 * tick fetches one frame, checks it and patches the state with the picture, the rate or a status
 * text. Every wait may outlive the robot it was begun for, so the coroutines note _generation
 * first and drop their outcome when it has moved on. Code that changes the target or starts over
 * must therefore raise _generation and reset the running, preparing and in-flight flags together.
 */
#include "camera_preview_controller.h"

#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "utils/preview_frame_check.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {
const QString pausedText = QStringLiteral("末端画面已暂停，重新打开即可继续");

// Coroutines and timers may ask for the time after the scope has gone; the system clock then
// stands in.
Clock& clockOf(const QPointer<ProviderScope>& scope)
{
    return scope ? scope->clock() : Clock::system();
}
}  // namespace

// Smooths the frame rate and limits how often the displayed figure changes. The average takes in
// every measurable gap, but the caller gets its old figure back until publishIntervalMs has passed
// since the last publication, or at once when none is displayed yet.
std::optional<double> FpsEstimator::onFrame(std::optional<qint64> lastFrameMs, qint64 nowMs,
                                            std::optional<double> shown, qint64 publishIntervalMs)
{
    if (lastFrameMs) {
        const qint64 ms = nowMs - *lastFrameMs;
        // Two frames in the same millisecond, or a clock set back, give no usable gap: this avoids
        // a division by zero and a negative rate.
        if (ms > 0) {
            const double instant = 1000.0 / double(ms);
            // The newest gap weighs 30 %: with an average of 30 and a gap of 50 ms, the instant
            // rate is 20 and the new average 0.7 * 30 + 0.3 * 20 = 27. The first gap is taken as
            // it is.
            smoothed = smoothed ? 0.7 * *smoothed + 0.3 * instant : instant;
        }
    }
    if (smoothed && (!lastPublishedAtMs || nowMs - *lastPublishedAtMs >= publishIntervalMs || !shown)) {
        lastPublishedAtMs = nowMs;
        return smoothed;
    }
    return shown;
}

CameraPreviewController::CameraPreviewController(QString id, ProviderScope& scope,
                                                 std::shared_ptr<CameraPreviewService> service,
                                                 CameraPreviewControllerTimings timings)
    : Cell<CameraPreviewViewState>(std::move(id), CameraPreviewViewState::initial(scope.read(selectedRobotProvider))),
      _scope(&scope),
      _service(std::move(service)),
      _timings(timings)
{
    // A coarse timer stretches the period by up to 5 %, which caps the rate below 30/s.
    _previewTimer.setTimerType(Qt::PreciseTimer);
    _previewTimer.setInterval(_timings.framePeriod);
    QObject::connect(&_previewTimer, &QTimer::timeout, this, [this] { guarded_zone::spawn(fetchPreviewFrame()); });
    _idleShutdownTimer.setTimerType(Qt::PreciseTimer);
    _idleShutdownTimer.setSingleShot(true);
    _idleShutdownTimer.setInterval(_timings.idleShutdown);

    _robotWatch = scope.listen(selectedRobotProvider, this, [this] {
        if (_scope) {
            syncRobot(_scope->read(selectedRobotProvider));
        }
    });
    _overlayWatch = scope.listen(cameraPreviewOverlayProvider, this, [this] {
        if (!_scope) {
            return;
        }
        const CameraPreviewOverlayState& overlay = _scope->read(cameraPreviewOverlayProvider);
        _overlayVisible = overlay.enabled && overlay.cameraAvailable;
        reevaluateActivity();
    });
    // Read once here so that _overlayVisible is right before the overlay first changes.
    const CameraPreviewOverlayState& overlay = scope.read(cameraPreviewOverlayProvider);
    _overlayVisible = overlay.enabled && overlay.cameraAvailable;
    // The first sync is queued, so it runs from the event loop after construction is complete; Qt
    // drops it if the controller is destroyed before then. It is forced because the state already
    // holds this same robot and would otherwise count as unchanged.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_scope) {
                syncRobot(_scope->read(selectedRobotProvider), true);
            }
        },
        Qt::QueuedConnection);
}

CameraPreviewController::~CameraPreviewController()
{
    // Worked out before anything is torn down. The target fields are set by syncRobot, so before
    // the first sync there is nothing to stop.
    const bool running = _previewRunning && _targetIp && _targetSerial;
    _disposed = true;
    _previewTimer.stop();
    _idleShutdownTimer.stop();
    if (running) {
        sendStopWithoutWaiting(*_targetIp, *_targetSerial);
    }
    _service->dispose();
}

// Sets the pause between fetches from the number of failures in a row: the frame period at 0, then
// failureBackoff, doubled for each further failure up to failureBackoffMax. With a backoff of 500
// ms and a maximum of 4000 ms, failures 1 to 5 would give 500, 1000, 2000, 4000 and 4000 ms.
void CameraPreviewController::setFailureStreak(int failures)
{
    _failureStreak = failures;
    std::chrono::milliseconds pause = _timings.framePeriod;
    if (failures > 0) {
        pause = std::max(_timings.failureBackoff, _timings.framePeriod);
        // Stopping at the maximum also keeps a long streak from doubling the value until it
        // overflows.
        for (int i = 1; i < failures && pause < _timings.failureBackoffMax; ++i) {
            pause *= 2;
        }
        // The cap itself is at least the frame period, so a failing camera is not polled faster
        // than a working one.
        pause = std::min(pause, std::max(_timings.failureBackoffMax, _timings.framePeriod));
    }
    // After a failure the pause counts from now, not from the last tick.
    if (_previewTimer.isActive() && (failures > 0 || _previewTimer.intervalAsDuration() != pause)) {
        _previewTimer.start(pause);
    } else {
        // On a stopped timer this only stores the period, so a reply that arrives after the loop
        // was stopped does not start it again.
        _previewTimer.setInterval(pause);
    }
}

// Compares with the published state. A missing ip or serial is unequal to any string, so with no
// robot selected this is false.
bool CameraPreviewController::targetIs(const QString& ip, const QString& serial) const
{
    return value().ip == ip && value().serial == serial;
}

QString CameraPreviewController::openingText() const
{
    return value().connectionMode == CameraConnectionMode::autoDetect ? QStringLiteral("正在打开末端画面并检测相机...")
                                                                       : QStringLiteral("正在打开末端画面...");
}

void CameraPreviewController::patch(const CameraPreviewViewStatePatch& changes)
{
    set(value().copyWith(changes));
}

// Turns a caught exception into status text. UserFacingError is tried first for its own message;
// another standard exception loses its 11-character prefix, so "Exception: timeout" becomes
// "timeout". Unknown types and blank messages end in the general text.
QString CameraPreviewController::humanizeRuntimeError(const std::exception_ptr& error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const UserFacingError& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
        if (message.startsWith(QLatin1String("Exception: "))) {
            message = message.mid(11);
        }
    } catch (...) {
    }
    message = message.trimmed();
    return message.isEmpty() ? QStringLiteral("准备末端画面失败，请稍后重试") : message;
}

void CameraPreviewController::setPageVisible(bool visible)
{
    if (_disposed || visible == _pageVisible) {
        return;
    }
    _pageVisible = visible;
    reevaluateActivity();
}

// Brings timers and preview in line with the current state, and can be called after any change: a
// loop already running is left alone, and a start already under way makes a second one return at
// once.
void CameraPreviewController::reevaluateActivity()
{
    if (_disposed) {
        return;
    }
    const CameraPreviewViewState& state = value();
    if (state.ip && state.serial && state.connectionMode != CameraConnectionMode::disconnected) {
        // A view that comes back before the idle timer runs out finds the remote preview still
        // running, and only the frame loop has to resume.
        if (shown()) {
            _idleShutdownTimer.stop();
            if (_previewRunning) {
                ensurePreviewLoopRunning();
            } else {
                guarded_zone::spawn(preparePreviewAndStart(*state.ip, *state.serial));
            }
        } else {
            // Fetching ends at once when nothing is shown, while the remote preview is kept until
            // the idle timer fires.
            stopPreviewLoop();
            scheduleIdleShutdown();
        }
        return;
    }
    // Without a usable target there is no one to send a delayed stop to.
    _idleShutdownTimer.stop();
    stopPreviewLoop();
}

// Starts the remote preview, waits until it is ready and then begins fetching. The strings are
// taken by value because the state they come from can be replaced during the waits.
QCoro::Task<void> CameraPreviewController::preparePreviewAndStart(QString ip, QString serial)
{
    if (_disposed || _preparing || !shown()) {
        co_return;
    }
    QPointer<CameraPreviewController> self(this);
    // Noted before the first wait. The service is held by its own shared pointer, so it outlives
    // the controller if that is destroyed while a call is pending.
    const quint64 generation = _generation;
    std::shared_ptr<CameraPreviewService> service = _service;
    _idleShutdownTimer.stop();
    _preparing = true;
    // No deadline while starting means that the startup text is kept without limit; the deadline
    // is set once the preview reports ready.
    _startupGraceUntil.reset();
    patch({.statusMessage = openingText(),
           .requestInFlight = false,
           .starting = true,
           .paused = false,
           .framesDamaged = false});

    // self is tested first, as the members must not be touched once the controller is gone.
    const auto current = [&] { return self && !_disposed && _generation == generation && targetIs(ip, serial); };
    std::exception_ptr failure;
    try {
        co_await service->startPreview(ip, serial);
        if (!current()) {
            // Started for an arm that is no longer the target: best effort to stop it again,
            // unless that arm is the target again (its own start is under way then).
            if (self && !_disposed && !targetIs(ip, serial)) {
                sendStopWithoutWaiting(ip, serial);
            }
            // _preparing is left alone: whoever raised _generation has already reset it, and by
            // now it may belong to a newer start.
            co_return;
        }
        // Set before the wait for readiness, so that a change of robot or the destructor during
        // that wait sends a stop for this preview.
        _previewRunning = true;
        co_await service->waitUntilPreviewReady(ip, serial);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current()) {
        co_return;
    }
    if (failure) {
        // Lets the next showing or refresh go through a full start again.
        _previewRunning = false;
        _startupGraceUntil.reset();
        patch({.statusMessage = humanizeRuntimeError(failure),
               .requestInFlight = false,
               .starting = false,
               .paused = false,
               .framesDamaged = false,
               .clearFrame = true});
    } else if (shown()) {
        // From here, missing frames still count as starting up until the grace period has passed.
        _startupGraceUntil = clockOf(_scope).nowMs() + _timings.startupGrace.count();
        patch({.statusMessage = openingText(), .starting = true, .paused = false});
        ensurePreviewLoopRunning();
    } else {
        // The views were hidden during the start. If that happened before _previewRunning was set,
        // the shutdown could not be armed then, so it is armed here.
        scheduleIdleShutdown();
    }
    _preparing = false;
}

void CameraPreviewController::startPreviewLoop()
{
    _previewTimer.stop();
    // The timer is stopped at this point, so this resets its period to the frame period without
    // starting it.
    setFailureStreak(0);
    // The first frame is asked for at once and does not wait for a whole timer period.
    guarded_zone::spawn(fetchPreviewFrame());
    _previewTimer.start();
}

void CameraPreviewController::ensurePreviewLoopRunning()
{
    if (!_previewTimer.isActive()) {
        startPreviewLoop();
    }
}

void CameraPreviewController::stopPreviewLoop()
{
    _previewTimer.stop();
    // A pending request is not cancelled. Clearing the flag lets a restarted loop fetch at once,
    // and the request number keeps the old one from clearing the newer one's flag.
    _fetchInFlight = false;
    if (!_disposed && value().requestInFlight) {
        patch({.requestInFlight = false});
    }
}

// Fetches and publishes one frame. One request runs at a time: a tick that finds another
// outstanding returns, so a slow camera lowers the rate and requests do not pile up.
QCoro::Task<void> CameraPreviewController::fetchPreviewFrame()
{
    const std::optional<QString> ip = value().ip;
    if (_disposed || !ip || _fetchInFlight || !shown()) {
        co_return;
    }
    QPointer<CameraPreviewController> self(this);
    const quint64 generation = _generation;
    const quint64 fetchId = ++_fetchId;
    std::shared_ptr<CameraPreviewService> service = _service;
    const qint64 frameCap = service->limits.frameBytes;
    _fetchInFlight = true;
    patch({.requestInFlight = true});

    std::optional<QByteArray> bytes;
    std::optional<camera_runtime::FrameFailure> failure;
    try {
        const QString address = *ip;
        bytes = co_await service->fetchPreviewFrameBytes(address);
        // Only a whole frame is a frame: anything else fails like a failed request, so garbage
        // or a half-decoded picture never shows as a live picture with a rate.
        if (bytes) {
            // The check runs on a pool thread, so that examining a picture does not hold up the
            // event loop.
            const PreviewFrameCheck check = co_await QtConcurrent::run(&checkPreviewFrame, *bytes);
            if (check != PreviewFrameCheck::whole) {
                const QString reason = previewFrameFailureText(check);
                failure = camera_runtime::FrameFailure{QStringLiteral("check:") + reason, reason, reason, true};
            }
        }
    } catch (...) {
        failure = camera_runtime::frameFailureOf(std::current_exception(), frameCap);
    }
    // The robot changed or the preview was started over during the wait: the frame belongs to the
    // earlier run, and the flags have been reset since.
    if (!self || _disposed || _generation != generation) {
        co_return;
    }
    if (failure) {
        const QString heading = failure->unshowable ? QStringLiteral("画面帧不可用")
                                                    : QStringLiteral("获取画面失败（") + *ip + QStringLiteral("）");
        _frameFailureLog.failed(failure->kind, heading, failure->logReason);
    } else if (bytes) {
        // Only a whole frame resets the log; an empty reply leaves it as it is.
        _frameFailureLog.reset();
    }
    if (value().ip == ip) {
        const bool autoDetect = value().connectionMode == CameraConnectionMode::autoDetect;
        // An empty reply is not a failure: it clears the streak, and polling goes on at the frame
        // period.
        setFailureStreak(failure ? _failureStreak + 1 : 0);
        if (failure) {
            const bool damaged = failure->unshowable;
            // Both are tested because an empty reply clears the picture but leaves
            // _hasReceivedFrame set; with no picture to keep, the status text has to explain the
            // failure.
            if (_hasReceivedFrame && value().frameBytes) {
                // The last picture stays (the views call it frozen after 2 s); a rate is only
                // for pictures that were shown.
                if (damaged) {
                    _fps = {};
                }
                patch({.requestInFlight = false, .framesDamaged = damaged, .clearEstimatedFps = damaged});
            } else {
                const bool keep = keepStartupState();
                const QString text = keep ? openingText()
                                   : autoDetect ? QStringLiteral("暂时还没有检测到末端画面，请稍后重试")
                                                : QStringLiteral("暂时无法获取末端画面，请稍后重试");
                patch({.statusMessage = text,
                       .requestInFlight = false,
                       .starting = keep,
                       .paused = false,
                       .framesDamaged = damaged});
            }
        } else if (!bytes) {
            // The camera answered that it has no picture, so the old one is cleared here, whereas
            // a failed request keeps it.
            const bool keep = keepStartupState();
            const QString text = keep ? openingText()
                               : autoDetect ? QStringLiteral("当前没有检测到可用末端相机")
                                            : QStringLiteral("末端相机画面暂未就绪");
            patch({.statusMessage = text,
                   .requestInFlight = false,
                   .starting = keep,
                   .paused = false,
                   .framesDamaged = false,
                   .clearFrame = true});
        } else {
            const qint64 nowMs = clockOf(_scope).nowMs();
            // The rate is measured between received frames, taken from the stamp of the last one
            // and not from the timer period.
            const std::optional<qint64> lastMs =
                value().lastFrameReceivedAt ? std::optional<qint64>(value().lastFrameReceivedAt->toMSecsSinceEpoch())
                                            : std::nullopt;
            const std::optional<double> shownFps =
                _fps.onFrame(lastMs, nowMs, value().estimatedFps, _timings.fpsPublishInterval.count());
            // Ends the startup phase: later failures keep this picture on screen.
            _hasReceivedFrame = true;
            _startupGraceUntil.reset();
            patch({.frameBytes = std::move(bytes),
                   .statusMessage = QStringLiteral("末端画面已连接"),
                   .requestInFlight = false,
                   .starting = false,
                   // UTC: a local-time stamp looks the zone up again on every read.
                   .lastFrameReceivedAt = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC),
                   .estimatedFps = shownFps,
                   .paused = false,
                   .framesDamaged = false,
                   .clearEstimatedFps = !shownFps});
        }
    }
    // Only this request's own flag: a newer request may be outstanding by now.
    if (_fetchId == fetchId) {
        _fetchInFlight = false;
        if (value().requestInFlight) {
            patch({.requestInFlight = false});
        }
    }
}

// Tells whether a missing frame still counts as starting up. If the deadline is 108000 ms, a miss
// at 107999 keeps the startup text and one at 108000 ends it.
bool CameraPreviewController::keepStartupState()
{
    if (!value().starting) {
        return false;
    }
    if (!_startupGraceUntil) {
        return true;
    }
    if (clockOf(_scope).nowMs() < *_startupGraceUntil) {
        return true;
    }
    // An empty deadline means no limit, so the caller must now publish starting as false; the
    // first test above then answers later calls.
    _startupGraceUntil.reset();
    return false;
}

void CameraPreviewController::scheduleIdleShutdown()
{
    const std::optional<QString> ip = value().ip;
    const std::optional<QString> serial = value().serial;
    // Arms only when a preview runs, its target is known, nothing is shown and no countdown is
    // under way.
    if (!_previewRunning || !ip || !serial || shown() || _idleShutdownTimer.isActive()) {
        return;
    }
    // Re-arming would restart the count: the 12 s run from the first arming.
    const quint64 generation = _generation;
    // Removes the connection from the previous arming; otherwise one timeout would also run the
    // shutdown for an earlier robot.
    _idleShutdownTimer.disconnect(this);
    QObject::connect(&_idleShutdownTimer, &QTimer::timeout, this, [this, ip, serial, generation] {
        guarded_zone::spawn(idleShutdown(*ip, *serial, generation));
    });
    _idleShutdownTimer.start();
}

QCoro::Task<void> CameraPreviewController::idleShutdown(QString ip, QString serial, quint64 generation)
{
    // The situation may have changed since the timer was armed: a view is shown again, the preview
    // has ended or the robot is another one.
    if (!_previewRunning || shown() || _generation != generation) {
        co_return;
    }
    QPointer<CameraPreviewController> self(this);
    std::shared_ptr<CameraPreviewService> service = _service;
    try {
        co_await service->stopPreview(ip, serial);
    } catch (...) {
        // The runtime may still run; the preview is paused here all the same.
    }
    // If the target changed during the stop, the state now describes another robot and must not be
    // marked as paused.
    if (!self || _disposed || _generation != generation || !targetIs(ip, serial)) {
        co_return;
    }
    // The next showing then takes the full start and not just the frame loop.
    _previewRunning = false;
    _hasReceivedFrame = false;
    _startupGraceUntil.reset();
    _fps = {};
    patch({.statusMessage = pausedText,
           .requestInFlight = false,
           .starting = false,
           .paused = true,
           .framesDamaged = false,
           .clearFrame = true,
           .clearLastFrameReceivedAt = true,
           .clearEstimatedFps = true});
}

void CameraPreviewController::sendStopWithoutWaiting(const QString& ip, const QString& serial)
{
    std::shared_ptr<CameraPreviewService> service = _service;
    // Everything is passed as a parameter and nothing captured: parameters are copied into the
    // coroutine's frame, while captures would die with this lambda when the function returns.
    auto stop = [](std::shared_ptr<CameraPreviewService> service, QString ip, QString serial) -> QCoro::Task<void> {
        try {
            co_await service->stopPreview(ip, serial);
        } catch (...) {
            // Best effort: the outcome is not waited for.
        }
    };
    guarded_zone::spawn(stop(service, ip, serial));
}

// With a running preview this asks for a single extra frame, otherwise it makes a full start.
// Either way nothing happens while no view is shown.
QCoro::Task<void> CameraPreviewController::refreshPreview()
{
    const std::optional<QString> ip = value().ip;
    const std::optional<QString> serial = value().serial;
    if (_disposed || !ip || !serial) {
        co_return;
    }
    if (_previewRunning) {
        co_await fetchPreviewFrame();
    } else {
        co_await preparePreviewAndStart(*ip, *serial);
    }
}

// Starts over for the same robot, sending no stop first. If no view is shown, the state is left as
// paused and the next showing starts the preview.
QCoro::Task<void> CameraPreviewController::recoverAfterCalibrationExit()
{
    const std::optional<QString> ip = value().ip;
    const std::optional<QString> serial = value().serial;
    if (_disposed || !ip || !serial || value().connectionMode == CameraConnectionMode::disconnected) {
        co_return;
    }
    _idleShutdownTimer.stop();
    stopPreviewLoop();
    // Outstanding starts and fetches now drop their results. Clearing _preparing below belongs to
    // this, as the new start would otherwise be refused.
    ++_generation;
    _previewRunning = false;
    _preparing = false;
    _fetchInFlight = false;
    _hasReceivedFrame = false;
    _startupGraceUntil.reset();
    _fps = {};
    const bool isShown = shown();
    patch({.statusMessage = isShown ? openingText() : pausedText,
           .requestInFlight = false,
           .starting = isShown,
           .paused = !isShown,
           .framesDamaged = false,
           .clearFrame = true,
           .clearLastFrameReceivedAt = true,
           .clearEstimatedFps = true});
    if (isShown) {
        co_await preparePreviewAndStart(*ip, *serial);
    }
}

// Takes over the selected robot. Any difference in ip, serial or connection mode counts as a new
// target and resets everything tied to the old one; an unchanged target is passed on only when
// forced.
void CameraPreviewController::syncRobot(const std::optional<QMap<QString, QString>>& record, bool force)
{
    if (_disposed) {
        return;
    }
    const CameraPreviewViewState next = CameraPreviewViewState::initial(record);
    const CameraPreviewViewState& state = value();
    if (next.ip == state.ip && next.serial == state.serial && next.connectionMode == state.connectionMode) {
        // The first sync finds the target the controller was built with: a start already under
        // way for a view opened meanwhile is kept, not dropped and sent a second time.
        if (force) {
            _targetIp = next.ip;
            _targetSerial = next.serial;
            reevaluateActivity();
        }
        return;
    }
    // Copied because state refers to the published value, which is replaced further down, while
    // the stop still needs the old address.
    const std::optional<QString> oldIp = state.ip;
    const std::optional<QString> oldSerial = state.serial;
    // A start that has not yet reached _previewRunning is not stopped from here;
    // preparePreviewAndStart notices the new target when its wait ends and sends the stop itself.
    const bool wasRunning = _previewRunning && oldIp && oldSerial;
    ++_generation;
    _previewTimer.stop();
    _fetchInFlight = false;
    _previewRunning = false;
    _preparing = false;
    _hasReceivedFrame = false;
    _startupGraceUntil.reset();
    _fps = {};
    _frameFailureLog.reset();
    _targetIp = next.ip;
    _targetSerial = next.serial;
    _idleShutdownTimer.stop();
    set(next);
    if (wasRunning) {
        sendStopWithoutWaiting(*oldIp, *oldSerial);
    }
    // Comes after the new state is set, since it reads the target from there.
    reevaluateActivity();
}
