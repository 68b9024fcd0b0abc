#pragma once

#include "models/camera_runtime_status.h"
#include "services/camera_runtime_client.h"

#include <QByteArray>
#include <QCoroTask>

#include <memory>
#include <optional>

// A failure of the camera preview, with the text the operator reads.
class CameraPreviewException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The client of the arm's camera-preview runtime (HTTP 8892), started and stopped over the
// control service. Keeps no state between calls but its HTTP client.
class CameraPreviewService {
public:
    explicit CameraPreviewService(CameraRuntimeTimings timings = {}, ControlLinkFactory factory = {},
                                  quint16 port = link_ports::preview);
    ~CameraPreviewService();
    CameraPreviewService(const CameraPreviewService&) = delete;
    CameraPreviewService& operator=(const CameraPreviewService&) = delete;

    ControlLinkFactory controlLinkFactory;
    quint16 port;
    CameraRuntimeTimings timings;
    CameraRuntimeLimits limits;

    QCoro::Task<CameraPreviewRuntimeStatus> startPreview(QString ip, QString serial);
    QCoro::Task<CameraPreviewRuntimeStatus> stopPreview(QString ip, QString serial);
    QCoro::Task<CameraPreviewRuntimeStatus> fetchPreviewHealth(QString ip, QString serial);
    QCoro::Task<CameraPreviewRuntimeStatus> waitUntilPreviewReady(QString ip, QString serial);
    // The latest JPEG; none while the runtime has no frame (404). Transport failures are not
    // logged here: the poll logs them once per kind.
    QCoro::Task<std::optional<QByteArray>> fetchPreviewFrameBytes(QString ip);
    void dispose();

    static QString humanizeControlReason(const std::optional<QString>& reason);
    static QString extractMessage(const QByteArray& body);

private:
    QCoro::Task<Json> sendControlCommand(QString ackType, QString ip, QString requestType, QString serial,
                                         QString timeoutText);
    QCoro::Task<Json> requestObject(QUrl url);
    QUrl runtimeHttpUri(const QString& ip, const QString& path) const;

    std::unique_ptr<HttpExchange> _http;
};
