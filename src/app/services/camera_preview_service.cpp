/*
 * Starts and stops the arm's camera preview over a control link and reads its health and JPEG
 * frames over HTTP. Control commands go out through the link factory, while health and frame
 * requests share one HTTP client that dispose() drops. The intended sequence is startPreview,
 * waitUntilPreviewReady, then frame fetches, but nothing here enforces it. Refusals and error
 * replies are turned into operator texts and thrown as CameraPreviewException.
 */
#include "camera_preview_service.h"

namespace {
const QString readFailedText = QStringLiteral("读取末端画面信息失败，请稍后重试");
const QString frameFailedText = QStringLiteral("获取末端画面失败，请稍后重试");
const QString notSupportedText = QStringLiteral("当前设备暂不支持末端画面");
}  // namespace

// An empty factory selects the default link. In the initializers `timings` is the parameter, so
// reading timings.link before the member of that name is initialized is fine.
CameraPreviewService::CameraPreviewService(CameraRuntimeTimings timings, ControlLinkFactory factory, quint16 port)
    : controlLinkFactory(factory ? std::move(factory) : camera_runtime::defaultControlLinkFactory(timings.link)),
      port(port),
      timings(timings),
      _http(std::make_unique<HttpExchange>())
{
}

CameraPreviewService::~CameraPreviewService() = default;

void CameraPreviewService::dispose()
{
    // Later health and frame requests get a null client and throw their "failed" text. Control
    // commands do not use _http and keep working.
    _http.reset();
}

QString CameraPreviewService::humanizeControlReason(const std::optional<QString>& reason)
{
    // A refusal without a reason reads as "not supported", unlike an unknown code, which gets the
    // general retry text at the end.
    if (!reason || reason->isEmpty()) {
        return notSupportedText;
    }
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("unknown_message_type"), notSupportedText},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再查看末端画面")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再查看末端画面")},
        {QStringLiteral("preview_start_failed"), QStringLiteral("准备末端画面失败，请稍后重试")},
        {QStringLiteral("preview_not_deployed"), notSupportedText},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("busy_by_calibration"), QStringLiteral("手眼标定正在占用末端相机，请先退出标定")},
        {QStringLiteral("not_running"), QStringLiteral("末端画面尚未启动")},
        {QStringLiteral("busy"), QStringLiteral("设备当前忙碌，无法启动末端画面")},
    };
    // Whole strings are compared, so "busy_by_calibration" is not caught by "busy" and the row
    // order does not matter.
    for (const auto& [code, message] : table) {
        if (*reason == code) {
            return message;
        }
    }
    return QStringLiteral("暂时无法启动末端画面，请稍后重试");
}

// Picks the text for a failed frame reply. A reason outranks a message:
// {"reason":"x","message":"y"} gives frameFailedText, and y is shown verbatim only when the reason
// is missing or empty.
QString CameraPreviewService::extractMessage(const QByteArray& body)
{
    const std::optional<Json> object = camera_runtime::decodeMaybeObject(body);
    // Gives none when the body is not a JSON object or lacks the key, so an HTML or empty error
    // body ends at frameFailedText.
    const auto textOf = [&object](std::string_view key) -> std::optional<QString> {
        const Json* value = object ? json_read::find(*object, key) : nullptr;
        return value ? json_read::toAnyText(*value) : std::nullopt;
    };
    const std::optional<QString> reason = textOf("reason");
    const std::optional<QString> message = textOf("message");
    if (reason == QLatin1String("preview_not_ready")) {
        return QStringLiteral("末端相机画面暂未就绪");
    }
    if (reason && !reason->isEmpty()) {
        return frameFailedText;
    }
    if (message && !message->isEmpty()) {
        return *message;
    }
    return frameFailedText;
}

QUrl CameraPreviewService::runtimeHttpUri(const QString& ip, const QString& path) const
{
    std::optional<QUrl> url = camera_runtime::runtimeUrl(ip, port, path);
    if (!url) {
        throw CameraPreviewException(camera_runtime::invalidAddressText());
    }
    return *url;
}

// The parameter order differs from the template's (ip, serial, requestType, ackType). All are
// QString, so a swapped pair would still compile.
QCoro::Task<Json> CameraPreviewService::sendControlCommand(QString ackType, QString ip, QString requestType,
                                                           QString serial, QString timeoutText)
{
    co_return co_await camera_runtime::sendControlCommand<CameraPreviewException>(
        controlLinkFactory, ip, serial, requestType, ackType, timings, timeoutText, &humanizeControlReason);
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::startPreview(QString ip, QString serial)
{
    const QString ackType = QStringLiteral("camera_preview_ack");
    const QString requestType = QStringLiteral("start_camera_preview");
    const QString timeoutText = QStringLiteral("等待设备准备末端画面超时");
    const Json reply = co_await sendControlCommand(ackType, ip, requestType, serial, timeoutText);
    CameraPreviewRuntimeStatus status = CameraPreviewRuntimeStatus::fromControlJson(reply);
    // An "error" reply has already thrown inside sendControlCommand. This catches the other form
    // of refusal, an acknowledgement whose status is "rejected".
    if (status.status == QLatin1String("rejected")) {
        throw CameraPreviewException(humanizeControlReason(status.reason));
    }
    co_return status;
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::stopPreview(QString ip, QString serial)
{
    const QString ackType = QStringLiteral("camera_preview_stop_ack");
    const QString requestType = QStringLiteral("stop_camera_preview");
    const QString timeoutText = QStringLiteral("停止末端画面超时");
    const Json reply = co_await sendControlCommand(ackType, ip, requestType, serial, timeoutText);
    // A status of "rejected" is returned to the caller here, not thrown as in startPreview.
    co_return CameraPreviewRuntimeStatus::fromControlJson(reply);
}

QCoro::Task<Json> CameraPreviewService::requestObject(QUrl url)
{
    const camera_runtime::JsonRequestTexts texts{notSupportedText, QStringLiteral("检查末端画面状态超时"), readFailedText};
    const QByteArray body = co_await camera_runtime::requestJsonBody<CameraPreviewException>(
        _http.get(), url, timings, limits.jsonBytes, texts);
    // Not JSON: the decoder's own format error reaches the caller.
    std::optional<Json> object = camera_runtime::decodeObject(body);
    // Valid JSON of another shape, such as an array.
    if (!object) {
        throw CameraPreviewException(readFailedText);
    }
    co_return std::move(*object);
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::fetchPreviewHealth(QString ip, QString serial)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/camera-preview/health"));
    const Json reply = co_await requestObject(url);
    CameraPreviewRuntimeStatus status = CameraPreviewRuntimeStatus::fromHealthJson(reply);
    // Guards against another arm answering at the same address. A reply that carries no serial is
    // accepted.
    if (status.serial && *status.serial != serial) {
        throw CameraPreviewException(QStringLiteral("当前设备信息已变化，请重新进入末端画面"));
    }
    co_return status;
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::waitUntilPreviewReady(QString ip, QString serial)
{
    // The lambda is no coroutine itself; it returns the task of fetchPreviewHealth, which takes
    // its own copies of ip and serial.
    std::function<QCoro::Task<CameraPreviewRuntimeStatus>()> poll = [this, ip, serial] {
        return fetchPreviewHealth(ip, serial);
    };
    std::function<bool(const CameraPreviewRuntimeStatus&)> ready = [](const CameraPreviewRuntimeStatus& status) {
        return status.isReady();
    };
    const QString timeoutText = QStringLiteral("等待末端画面准备完成超时");
    // A CameraPreviewException from a poll, a serial mismatch included, is retried until the
    // deadline, but a reply that is not JSON ends the wait at once. The deadline is checked before
    // each poll: with the defaults, one begun at 11.9 s may run for its full 8 s HTTP wait, and a
    // ready status from it still counts.
    co_return co_await camera_runtime::waitUntilReady<CameraPreviewException, CameraPreviewRuntimeStatus>(
        std::move(poll), std::move(ready), timings, timeoutText);
}

QCoro::Task<std::optional<QByteArray>> CameraPreviewService::fetchPreviewFrameBytes(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/camera-preview/frame.jpg"));
    const QString timeoutText = QStringLiteral("获取末端画面超时");
    // The closing false is logTransportFailure. A body over limits.frameBytes leaves as HttpError,
    // so whoever passes it to frameFailureOf must give the same cap for the text to name the right
    // size.
    co_return co_await camera_runtime::requestFrame<CameraPreviewException>(
        _http.get(), url, timings, limits.frameBytes, timeoutText, frameFailedText, &extractMessage, false);
}
