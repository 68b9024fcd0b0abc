/*
 * Talks to the capture runtime of an arm over two routes: the control link asks for the runtime to
 * be started, and HTTP then serves its health and preview frames. The usual path is startRuntime,
 * then waitUntilRuntimeReady, which polls fetchRuntimeHealth until the status is ready, then
 * fetchPreviewFrameBytes. The transport work sits in the camera_runtime helpers; the code here
 * supplies paths, limits, operator texts and the exception type. The HTTP calls share one
 * exchange, which dispose releases.
 */
#include "capture_runtime_service.h"

namespace {
const QString captureReadFailedText = QStringLiteral("读取抓取采集状态失败，请稍后重试");
const QString captureNotSupportedText = QStringLiteral("当前设备暂不支持抓取采集 runtime");
}  // namespace

// The default link factory is built from the timings argument, so a later change to the public
// timings member does not reach it.
CaptureRuntimeService::CaptureRuntimeService(CameraRuntimeTimings timings, ControlLinkFactory factory, quint16 port)
    : controlLinkFactory(factory ? std::move(factory) : camera_runtime::defaultControlLinkFactory(timings.link)),
      port(port),
      timings(timings),
      _http(std::make_unique<HttpExchange>())
{
}

CaptureRuntimeService::~CaptureRuntimeService() = default;

// Releases the exchange that health and preview requests use. Nothing here creates another, so
// call it only when the service is finished with.
void CaptureRuntimeService::dispose()
{
    _http.reset();
}

// Scans the table for an exact code; an absent reason equals no entry and gets the general text at
// the end, as an unknown code does. The code itself is not shown to the operator.
QString CaptureRuntimeService::humanizeControlReason(const std::optional<QString>& reason)
{
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("unknown_message_type"), captureNotSupportedText},
        {QStringLiteral("runtime_not_deployed"), captureNotSupportedText},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再进入视觉抓取")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再进入视觉抓取")},
        {QStringLiteral("runtime_start_failed"), QStringLiteral("准备抓取采集失败，请稍后重试")},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("busy"), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {QStringLiteral("busy_by_calibration"), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {QStringLiteral("not_running"), QStringLiteral("抓取采集尚未开始")},
    };
    for (const auto& [code, message] : table) {
        if (reason == code) {
            return message;
        }
    }
    return QStringLiteral("暂时无法开始抓取采集，请稍后重试");
}

// Prefers the device's own message over its reason code. A blank text counts as absent: a message
// of two spaces with reason "busy" gives the calibration text. A body that is not an object gets
// the general text.
QString CaptureRuntimeService::extractMessage(const QByteArray& body)
{
    const std::optional<Json> object = camera_runtime::decodeMaybeObject(body);
    if (object) {
        const auto trimmedText = [&object](std::string_view key) -> QString {
            const Json* value = json_read::find(*object, key);
            const std::optional<QString> text = value ? json_read::toAnyText(*value) : std::nullopt;
            return text ? text->trimmed() : QString();
        };
        if (const QString message = trimmedText("message"); !message.isEmpty()) {
            return message;
        }
        if (const QString reason = trimmedText("reason"); !reason.isEmpty()) {
            return humanizeControlReason(reason);
        }
    }
    return QStringLiteral("读取抓取采集画面失败，请稍后重试");
}

// Both callers are coroutines, so the exception for a bad address reaches whoever awaits their
// task.
QUrl CaptureRuntimeService::runtimeHttpUri(const QString& ip, const QString& path) const
{
    std::optional<QUrl> url = camera_runtime::runtimeUrl(ip, port, path);
    if (!url) {
        throw CaptureRuntimeException(camera_runtime::invalidAddressText());
    }
    return *url;
}

// Parameters are taken by value and the texts are locals, so all of them stay in the coroutine
// frame while the exchange is awaited.
QCoro::Task<Json> CaptureRuntimeService::sendControlCommand(QString ip, QString serial)
{
    const QString requestType = QStringLiteral("start_capture_runtime");
    const QString ackType = QStringLiteral("capture_runtime_ack");
    const QString timeoutText = QStringLiteral("等待设备准备抓取采集超时");
    co_return co_await camera_runtime::sendControlCommand<CaptureRuntimeException>(
        controlLinkFactory, ip, serial, requestType, ackType, timings, timeoutText, &humanizeControlReason);
}

QCoro::Task<CaptureRuntimeStatus> CaptureRuntimeService::startRuntime(QString ip, QString serial)
{
    const Json reply = co_await sendControlCommand(ip, serial);
    CaptureRuntimeStatus status = CaptureRuntimeStatus::fromControlJson(reply);
    // Only a rejection becomes an exception. Another status is returned as it is, so a normal
    // return does not yet mean that the runtime is ready.
    if (status.status == QLatin1String("rejected")) {
        throw CaptureRuntimeException(humanizeControlReason(status.reason));
    }
    co_return status;
}

QCoro::Task<Json> CaptureRuntimeService::requestObject(QUrl url)
{
    const camera_runtime::JsonRequestTexts texts{captureNotSupportedText, QStringLiteral("检查抓取采集状态超时"), captureReadFailedText};
    const QByteArray body = co_await camera_runtime::requestJsonBody<CaptureRuntimeException>(
        _http.get(), url, timings, limits.jsonBytes, texts);
    std::optional<Json> object = camera_runtime::decodeMaybeObject(body);
    if (!object) {
        throw CaptureRuntimeException(captureReadFailedText);
    }
    // Dereferencing the optional does not move by itself; without the explicit move the whole
    // document would be copied.
    co_return std::move(*object);
}

QCoro::Task<CaptureRuntimeStatus> CaptureRuntimeService::fetchRuntimeHealth(QString ip, QString serial)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/capture/runtime/health"));
    const Json reply = co_await requestObject(url);
    CaptureRuntimeStatus status = CaptureRuntimeStatus::fromHealthJson(reply);
    // Catches another arm answering at the same address. A reply without a serial passes, since
    // there is nothing to compare.
    if (!status.serial.isEmpty() && status.serial != serial) {
        throw CaptureRuntimeException(QStringLiteral("当前设备信息已变化，请重新进入视觉抓取页面"));
    }
    co_return status;
}

QCoro::Task<CaptureRuntimeStatus> CaptureRuntimeService::waitUntilRuntimeReady(QString ip, QString serial)
{
    // The address and serial are captured by value because the function runs once per poll. The
    // service is captured by pointer and has to outlive the wait.
    std::function<QCoro::Task<CaptureRuntimeStatus>()> poll = [this, ip, serial] {
        return fetchRuntimeHealth(ip, serial);
    };
    std::function<bool(const CaptureRuntimeStatus&)> ready = [](const CaptureRuntimeStatus& status) {
        return status.isReady();
    };
    const QString timeoutText = QStringLiteral("等待抓取采集准备完成超时");
    co_return co_await camera_runtime::waitUntilReady<CaptureRuntimeException, CaptureRuntimeStatus>(
        std::move(poll), std::move(ready), timings, timeoutText);
}

// Takes no serial and so cannot notice a changed device; that check belongs to fetchRuntimeHealth.
QCoro::Task<std::optional<QByteArray>> CaptureRuntimeService::fetchPreviewFrameBytes(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/capture/preview/frame.jpg"));
    const QString timeoutText = QStringLiteral("获取抓取预览画面超时");
    const QString closedText = QStringLiteral("读取抓取采集画面失败，请稍后重试");
    co_return co_await camera_runtime::requestFrame<CaptureRuntimeException>(
        _http.get(), url, timings, limits.frameBytes, timeoutText, closedText, &extractMessage, false);
}
