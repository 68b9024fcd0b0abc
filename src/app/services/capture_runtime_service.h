#pragma once

#include "models/camera_runtime_status.h"
#include "services/camera_runtime_client.h"

#include <QByteArray>
#include <QCoroTask>

#include <memory>
#include <optional>

// A failure of the capture runtime, with the text the operator reads.
class CaptureRuntimeException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The client of the arm's capture runtime (HTTP 8894) that the pick workflows use; started over
// the control service, never stopped from here.
class CaptureRuntimeService {
public:
    explicit CaptureRuntimeService(CameraRuntimeTimings timings = {}, ControlLinkFactory factory = {},
                                   quint16 port = link_ports::capture);
    ~CaptureRuntimeService();
    CaptureRuntimeService(const CaptureRuntimeService&) = delete;
    CaptureRuntimeService& operator=(const CaptureRuntimeService&) = delete;

    ControlLinkFactory controlLinkFactory;
    quint16 port;
    CameraRuntimeTimings timings;
    CameraRuntimeLimits limits;

    QCoro::Task<CaptureRuntimeStatus> startRuntime(QString ip, QString serial);
    QCoro::Task<CaptureRuntimeStatus> fetchRuntimeHealth(QString ip, QString serial);
    QCoro::Task<CaptureRuntimeStatus> waitUntilRuntimeReady(QString ip, QString serial);
    // The latest JPEG; none while the runtime has no frame (404). Transport failures are not
    // logged here: the poll logs them once per kind.
    QCoro::Task<std::optional<QByteArray>> fetchPreviewFrameBytes(QString ip);
    void dispose();

    static QString humanizeControlReason(const std::optional<QString>& reason);
    static QString extractMessage(const QByteArray& body);

private:
    QCoro::Task<Json> sendControlCommand(QString ip, QString serial);
    QCoro::Task<Json> requestObject(QUrl url);
    QUrl runtimeHttpUri(const QString& ip, const QString& path) const;

    std::unique_ptr<HttpExchange> _http;
};
