#pragma once

#include "models/calibration_runtime.h"
#include "services/camera_runtime_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A failure of the hand-eye calibration, with the text the operator reads.
class HandEyeCalibrationException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Time constants of the calibration: the client's, the controller's heartbeat and the page's
// frame loop. Tests pass shorter ones.
struct HandEyeCalibrationTimings {
    std::chrono::milliseconds readyWait{12000};
    std::chrono::milliseconds pollPause{800};
    std::chrono::milliseconds controlReplyWait{8000};
    std::chrono::milliseconds httpWait{8000};
    // The bridge link's command is left this long before the link is closed.
    std::chrono::milliseconds bridgeHold{120};
    // A bridge link that is not open after this fails the command instead of dropping it.
    std::chrono::milliseconds bridgeOpenWait{2000};
    std::chrono::milliseconds heartbeatPeriod{20000};
    std::chrono::milliseconds framePeriod{33};
    // createDelay is the 500 ms pause of every new link.
    LinkTimings link{};

    CameraRuntimeTimings runtime() const;
};

// Opens the event channel; the channel reports its own connection failures later.
using CalibrationWebSocketConnector = std::function<std::unique_ptr<QWebSocket>(const QUrl& url)>;

// The client of the arm's calibration runtime (HTTP and events on 8891), started and stopped
// over the control service, with zero-gravity and hold commands on short bridge links (8889).
// Keeps no state between calls but its HTTP client.
class HandEyeCalibrationService {
public:
    using Timings = HandEyeCalibrationTimings;

    explicit HandEyeCalibrationService(Timings timings = {});
    ~HandEyeCalibrationService();
    HandEyeCalibrationService(const HandEyeCalibrationService&) = delete;
    HandEyeCalibrationService& operator=(const HandEyeCalibrationService&) = delete;

    ControlLinkFactory controlLinkFactory;
    ControlLinkFactory bridgeLinkFactory;
    CalibrationWebSocketConnector webSocketConnector;
    quint16 port = link_ports::calibration;
    Timings timings;
    CameraRuntimeLimits limits;

    QCoro::Task<CalibrationRuntimeStatus> startRuntime(QString ip, QString serial);
    QCoro::Task<CalibrationRuntimeStatus> stopRuntime(QString ip, QString serial);
    QCoro::Task<CalibrationRuntimeStatus> fetchRuntimeHealth(QString ip, QString serial);
    QCoro::Task<CalibrationRuntimeStatus> waitUntilRuntimeReady(QString ip, QString serial);
    QCoro::Task<void> sendRuntimeHeartbeat(QString ip);
    QCoro::Task<void> enterZeroGravityMode(QString ip, QString serial);
    QCoro::Task<void> enableHoldCurrent(QString ip, QString serial);

    QCoro::Task<std::vector<CalibrationCameraInfo>> fetchCameras(QString ip);
    QCoro::Task<std::vector<CalibrationProfile>> fetchProfiles(QString ip);
    QCoro::Task<std::vector<CalibrationBoardPreset>> fetchBoards(QString ip);
    QCoro::Task<std::optional<CalibrationSessionState>> fetchCurrentSession(QString ip);
    QCoro::Task<std::vector<CalibrationSampleSummary>> fetchSamples(QString ip);
    QCoro::Task<std::optional<CalibrationResult>> fetchCurrentResult(QString ip);
    QCoro::Task<CalibrationSessionState> startSession(QString ip, QString cameraId, QString profileId, QString boardId);
    QCoro::Task<void> closeSession(QString ip);
    QCoro::Task<CalibrationResult> solve(QString ip);
    QCoro::Task<CalibrationResult> applyResult(QString ip);
    QCoro::Task<CalibrationResult> rollbackResult(QString ip);
    // The latest JPEG; none while the runtime has no frame (404).
    QCoro::Task<std::optional<QByteArray>> fetchPreviewFrameBytes(QString ip);

    // ws://ip:8891/ws/calibration, opened at once.
    std::unique_ptr<QWebSocket> connectEventChannel(const QString& ip);
    static CalibrationRuntimeEvent parseEventMessage(const QString& text);

    void dispose();

    // None (empty) for an absent or empty reason.
    static QString humanizeApiReason(const std::optional<QString>& reason);
    static QString humanizeControlReason(const std::optional<QString>& reason);
    static QString extractFrameMessage(const QByteArray& body);
    // The records of a list reply: the list key, else "items", else "data".
    template <class Record>
    static std::vector<Record> extractList(const Json& reply, const char* listKey);
    // The object under `key` when it is one, else the reply itself.
    static const Json& objectUnder(const Json& reply, const char* key);

private:
    QCoro::Task<Json> requestObject(QUrl url, QString timeoutText);
    QCoro::Task<std::optional<Json>> requestOptionalObject(QUrl url);
    QCoro::Task<Json> postObject(QUrl url, Json body);
    QCoro::Task<void> sendBestEffortControlCommand(QString ip, QString serial, Json command, QString failureText);
    QUrl runtimeHttpUri(const QString& ip, const QString& path) const;

    std::unique_ptr<HttpExchange> _http;
};
