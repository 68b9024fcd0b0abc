/*
 * Client of the arm's hand-eye calibration service, over four channels. Starting and stopping the
 * runtime goes over a control link, the calibration data and actions go as JSON over HTTP, events
 * arrive on a WebSocket, and the two motor-mode commands use a short-lived bridge link. The public
 * calls build a URL or command, pass it to a shared helper (requestObject, requestOptionalObject,
 * postObject or sendBestEffortControlCommand) and turn the reply into a record. Most failures
 * become a HandEyeCalibrationException with text for the user. The HTTP calls share one
 * HttpExchange, which dispose() gives up.
 */
#include "hand_eye_calibration_service.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QElapsedTimer>

namespace {
const QString calibrationNotSupportedText = QStringLiteral("当前设备暂不支持手眼标定，或标定功能尚未准备好");
const QString calibrationReadFailedText = QStringLiteral("读取标定信息失败，请稍后重试");
const QString readTimeoutText = QStringLiteral("读取标定信息超时");
const QString operationFailedText = QStringLiteral("操作失败，请稍后重试");
const QString calibrationFrameFailedText = QStringLiteral("获取实时画面失败，请稍后重试");
// Pause between two looks at whether a bridge link has opened.
constexpr auto bridgeOpenPoll = std::chrono::milliseconds(10);
}  // namespace

// The camera_runtime helpers take their own timing type, so the waits are copied field by field; a
// new wait that those helpers need must be added here too.
CameraRuntimeTimings HandEyeCalibrationTimings::runtime() const
{
    CameraRuntimeTimings t;
    t.controlReplyWait = controlReplyWait;
    t.httpWait = httpWait;
    t.readyWait = readyWait;
    t.pollPause = pollPause;
    t.link = link;
    return t;
}

// The default factories and the connector copy the link timings and the JSON limit here. Later
// changes to the timings or limits members do not reach them.
HandEyeCalibrationService::HandEyeCalibrationService(Timings timings)
    : controlLinkFactory(camera_runtime::defaultControlLinkFactory(timings.link)),
      timings(timings),
      _http(std::make_unique<HttpExchange>())
{
    const LinkTimings linkTimings = timings.link;
    // The bridge link is like the working link: port 8889, the serial as its first frame.
    bridgeLinkFactory = [linkTimings](QString ip, QString serial) {
        QMap<QString, QString> config{{QStringLiteral("ip"), ip},
                                      {QStringLiteral("ws_port"), QString::number(link_ports::armLink)},
                                      {QStringLiteral("serial"), serial}};
        return createCommunicator(std::move(config), true, linkTimings);
    };
    const qint64 maxEventBytes = limits.jsonBytes;
    webSocketConnector = [maxEventBytes](const QUrl& url) {
        auto socket = std::make_unique<QWebSocket>();
        // Set before open(), so the limit already holds for the first event. QWebSocket drops the
        // connection when a message or frame is larger.
        socket->setMaxAllowedIncomingMessageSize(quint64(maxEventBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(maxEventBytes));
        socket->open(url);
        return socket;
    };
}

HandEyeCalibrationService::~HandEyeCalibrationService() = default;

void HandEyeCalibrationService::dispose()
{
    // After this postObject and requestOptionalObject find no exchange and throw their general
    // failure text.
    _http.reset();
}

// An empty result means the arm gave no reason, which lets the caller choose its own text. An
// unknown code is not empty: it gives the general failure text, so raw codes are not shown.
QString HandEyeCalibrationService::humanizeApiReason(const std::optional<QString>& reason)
{
    if (!reason || reason->isEmpty()) {
        return QString();
    }
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("runtime_unavailable"), calibrationNotSupportedText},
        {QStringLiteral("session_not_started"), QStringLiteral("请先开始标定")},
        {QStringLiteral("result_not_ready"), QStringLiteral("当前还没有可用的标定结果")},
        {QStringLiteral("no_camera"), QStringLiteral("当前没有可用相机")},
    };
    for (const auto& [code, message] : table) {
        if (*reason == code) {
            return message;
        }
    }
    return operationFailedText;
}

// Unlike humanizeApiReason this never returns an empty text. A missing reason reads as "not
// supported", and an unknown code as "cannot start now, try later".
QString HandEyeCalibrationService::humanizeControlReason(const std::optional<QString>& reason)
{
    const QString notSupported = QStringLiteral("当前设备暂不支持手眼标定");
    if (!reason || reason->isEmpty()) {
        return notSupported;
    }
    const QString connectFirst = QStringLiteral("请先正常连接机械臂后再进入手眼标定");
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("unknown_message_type"), notSupported},
        {QStringLiteral("arm_group_not_running"), connectFirst},
        {QStringLiteral("not_connected"), connectFirst},
        {QStringLiteral("runtime_start_failed"), QStringLiteral("准备标定失败，请稍后重试")},
        {QStringLiteral("runtime_not_deployed"), notSupported},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("not_running"), QStringLiteral("标定尚未开始")},
        {QStringLiteral("busy"), QStringLiteral("设备当前忙碌，无法启动手眼标定")},
    };
    for (const auto& [code, message] : table) {
        if (*reason == code) {
            return message;
        }
    }
    return QStringLiteral("暂时无法开始标定，请稍后重试");
}

// Text for a failed preview request. The reason wins over the message:
// {"reason":"no_camera","message":"x"} gives the no-camera text, and an unknown reason gives the
// general failure text. The message "x" is used only when the reason is missing or empty.
QString HandEyeCalibrationService::extractFrameMessage(const QByteArray& body)
{
    const std::optional<Json> object = camera_runtime::decodeMaybeObject(body);
    const auto textOf = [&object](std::string_view key) -> std::optional<QString> {
        const Json* value = object ? json_read::find(*object, key) : nullptr;
        return value ? json_read::toAnyText(*value) : std::nullopt;
    };
    const QString humanized = humanizeApiReason(textOf("reason"));
    if (!humanized.isEmpty()) {
        return humanized;
    }
    const std::optional<QString> message = textOf("message");
    return message && !message->isEmpty() ? *message : calibrationFrameFailedText;
}

// Accepts a reply with or without a wrapper: for key "session", {"session":{...}} gives the inner
// object and a bare {...} gives the reply itself. The result refers into reply, which must outlive
// it.
const Json& HandEyeCalibrationService::objectUnder(const Json& reply, const char* key)
{
    const Json* inner = json_read::find(reply, key);
    return inner && inner->is_object() ? *inner : reply;
}

// Finds the list under its own key, then "items", then "data". A missing or null entry moves on to
// the next key, but the first non-null one is final: {"cameras":5,"items":[]} throws and does not
// fall back to "items". An empty array gives an empty vector.
template <class Record>
std::vector<Record> HandEyeCalibrationService::extractList(const Json& reply, const char* listKey)
{
    const Json* list = nullptr;
    for (const char* key : {listKey, "items", "data"}) {
        list = json_read::find(reply, key);
        if (list && !list->is_null()) {
            break;
        }
    }
    if (!list || !list->is_array()) {
        throw HandEyeCalibrationException(QStringLiteral("手眼标定列表响应格式错误"));
    }
    // All items are checked before the first is parsed, so one wrong item rejects the whole list
    // with the same error wherever it stands.
    for (const Json& item : *list) {
        if (!item.is_object()) {
            throw HandEyeCalibrationException(QStringLiteral("手眼标定列表项格式错误"));
        }
    }
    std::vector<Record> records;
    records.reserve(list->size());
    for (const Json& item : *list) {
        records.push_back(Record::fromJson(item));
    }
    return records;
}

// The template's body is in this source file, so other sources can link only to the record types
// instantiated here; a new one needs its own line.
template std::vector<CalibrationCameraInfo> HandEyeCalibrationService::extractList(const Json&, const char*);
template std::vector<CalibrationProfile> HandEyeCalibrationService::extractList(const Json&, const char*);
template std::vector<CalibrationBoardPreset> HandEyeCalibrationService::extractList(const Json&, const char*);
template std::vector<CalibrationSampleSummary> HandEyeCalibrationService::extractList(const Json&, const char*);

// Throws on an address that gives no URL. Callers build the URL first, so a bad address fails
// before any request goes out.
QUrl HandEyeCalibrationService::runtimeHttpUri(const QString& ip, const QString& path) const
{
    std::optional<QUrl> url = camera_runtime::runtimeUrl(ip, port, path);
    if (!url) {
        throw HandEyeCalibrationException(camera_runtime::invalidAddressText());
    }
    return *url;
}

// For reads where a missing resource is an error. The parameters are taken by value, because the
// coroutine still needs them after the caller's arguments may be gone.
QCoro::Task<Json> HandEyeCalibrationService::requestObject(QUrl url, QString timeoutText)
{
    const camera_runtime::JsonRequestTexts texts{calibrationNotSupportedText, timeoutText, calibrationReadFailedText};
    const QByteArray body = co_await camera_runtime::requestJsonBody<HandEyeCalibrationException>(
        _http.get(), url, timings.runtime(), limits.jsonBytes, texts);
    // Not JSON: the decoder's own format error reaches the caller.
    std::optional<Json> object = camera_runtime::decodeObject(body);
    // JSON that is not an object, such as a bare array, is reported as a failed read.
    if (!object) {
        throw HandEyeCalibrationException(calibrationReadFailedText);
    }
    co_return std::move(*object);
}

// For resources that may not exist yet: a 404 gives nullopt rather than an exception, and the
// callers turn it into "none" or an empty list. Other failures still throw.
QCoro::Task<std::optional<Json>> HandEyeCalibrationService::requestOptionalObject(QUrl url)
{
    if (!_http) {
        throw HandEyeCalibrationException(calibrationReadFailedText);
    }
    HttpResponse response;
    try {
        HttpHeaders headers{{"Accept", "application/json"}};
        HttpLimits httpLimits{timings.httpWait, limits.jsonBytes};
        response = co_await _http->get(url, headers, httpLimits);
    } catch (const HttpError& error) {
        if (error.kind() == HttpErrorKind::httpStatus && error.statusCode() == 404) {
            co_return std::nullopt;
        }
        // Only a timeout has its own text; other statuses and network errors share the general
        // one.
        throw HandEyeCalibrationException(error.kind() == HttpErrorKind::timeout ? readTimeoutText : calibrationReadFailedText);
    }
    std::optional<Json> object = camera_runtime::decodeMaybeObject(response.body);
    if (!object) {
        throw HandEyeCalibrationException(calibrationReadFailedText);
    }
    co_return object;
}

// Sends a JSON body and returns the reply object. Failures come out as
// HandEyeCalibrationException, with the arm's own reason put into words where it gave one.
QCoro::Task<Json> HandEyeCalibrationService::postObject(QUrl url, Json body)
{
    if (!_http) {
        throw HandEyeCalibrationException(operationFailedText);
    }
    HttpResponse response;
    std::optional<HttpError> failure;
    try {
        HttpLimits httpLimits{timings.httpWait, limits.jsonBytes};
        response = co_await _http->postJson(url, std::move(body), httpLimits);
    } catch (const HttpError& error) {
        failure = error;
    } catch (const HandEyeCalibrationException&) {
        // Passed on unchanged; the handler below would replace its text with the general one.
        throw;
    } catch (...) {
        throw HandEyeCalibrationException(operationFailedText);
    }
    if (failure) {
        if (failure->kind() == HttpErrorKind::timeout) {
            throw HandEyeCalibrationException(QStringLiteral("操作超时，请稍后重试"));
        }
        if (failure->kind() != HttpErrorKind::httpStatus) {
            throw HandEyeCalibrationException(operationFailedText);
        }
        // Tested before the general range below, because here a 404 means the arm lacks the
        // calibration interface, whatever the body says.
        if (failure->statusCode() == 404) {
            throw HandEyeCalibrationException(calibrationNotSupportedText);
        }
        // The error body may name a reason. A 409 with {"reason":"session_not_started"} tells the
        // user to start the calibration first; a 500 whose body has no reason gives the general
        // failure text.
        if (failure->statusCode() >= 400) {
            const std::optional<Json> object = camera_runtime::decodeMaybeObject(failure->body());
            const Json* reason = object ? json_read::find(*object, "reason") : nullptr;
            const QString message = humanizeApiReason(reason ? json_read::toAnyText(*reason) : std::nullopt);
            throw HandEyeCalibrationException(message.isEmpty() ? operationFailedText : message);
        }
        // A status error below 400 is not treated as a failure: its body goes through the same
        // decoding as a normal reply.
        response.body = failure->body();
    }
    std::optional<Json> object = camera_runtime::decodeMaybeObject(response.body);
    if (!object) {
        throw HandEyeCalibrationException(operationFailedText);
    }
    co_return std::move(*object);
}

// Sends the start command and waits for its acknowledgement. That does not mean the runtime can be
// used yet; waitUntilRuntimeReady polls for that.
QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::startRuntime(QString ip, QString serial)
{
    const QString ackType = QStringLiteral("calibration_runtime_ack");
    const QString requestType = QStringLiteral("start_calibration_runtime");
    const QString timeoutText = QStringLiteral("等待设备准备标定超时");
    const Json reply = co_await camera_runtime::sendControlCommand<HandEyeCalibrationException>(
        controlLinkFactory, ip, serial, requestType, ackType, timings.runtime(), timeoutText, &humanizeControlReason);
    CalibrationRuntimeStatus status = CalibrationRuntimeStatus::fromControlJson(reply);
    // The arm can acknowledge the command and still refuse it, so a refusal is turned into an
    // exception here.
    if (status.status == QLatin1String("rejected")) {
        throw HandEyeCalibrationException(humanizeControlReason(status.reason));
    }
    co_return status;
}

QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::stopRuntime(QString ip, QString serial)
{
    const QString ackType = QStringLiteral("calibration_runtime_stop_ack");
    const QString requestType = QStringLiteral("stop_calibration_runtime");
    const QString timeoutText = QStringLiteral("结束标定超时");
    const Json reply = co_await camera_runtime::sendControlCommand<HandEyeCalibrationException>(
        controlLinkFactory, ip, serial, requestType, ackType, timings.runtime(), timeoutText, &humanizeControlReason);
    // No test for "rejected" as in startRuntime: the status goes back as the arm sent it, and the
    // caller has to read it.
    co_return CalibrationRuntimeStatus::fromControlJson(reply);
}

QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::fetchRuntimeHealth(QString ip, QString serial)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/runtime/health"));
    const QString timeoutText = QStringLiteral("检查设备状态超时");
    const Json reply = co_await requestObject(url, timeoutText);
    CalibrationRuntimeStatus status = CalibrationRuntimeStatus::fromHealthJson(reply);
    // Another arm may now answer at the same address, so a different serial ends the calibration
    // page's work. A reply without a serial passes. Only the caller's serial is trimmed: " A1 "
    // matches a reported "A1".
    if (status.serial && *status.serial != serial.trimmed()) {
        throw HandEyeCalibrationException(QStringLiteral("当前设备信息已变化，请重新进入标定页面"));
    }
    co_return status;
}

// Polls fetchRuntimeHealth through the shared wait helper until isReady() holds.
QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::waitUntilRuntimeReady(QString ip, QString serial)
{
    // The lambda holds its own ip and serial, but calls through this, so the service must live
    // until the wait ends.
    std::function<QCoro::Task<CalibrationRuntimeStatus>()> poll = [this, ip, serial] {
        return fetchRuntimeHealth(ip, serial);
    };
    std::function<bool(const CalibrationRuntimeStatus&)> ready = [](const CalibrationRuntimeStatus& status) {
        return status.isReady();
    };
    const QString timeoutText = QStringLiteral("等待标定准备完成超时");
    co_return co_await camera_runtime::waitUntilReady<HandEyeCalibrationException, CalibrationRuntimeStatus>(
        std::move(poll), std::move(ready), timings.runtime(), timeoutText);
}

// The reply's content is ignored, but it must still be a JSON object: postObject throws otherwise,
// as it does on a failed request.
QCoro::Task<void> HandEyeCalibrationService::sendRuntimeHeartbeat(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/runtime/heartbeat"));
    (void)co_await postObject(url, Json::object());
}

QCoro::Task<std::vector<CalibrationCameraInfo>> HandEyeCalibrationService::fetchCameras(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/cameras"));
    const Json reply = co_await requestObject(url, readTimeoutText);
    co_return extractList<CalibrationCameraInfo>(reply, "cameras");
}

QCoro::Task<std::vector<CalibrationProfile>> HandEyeCalibrationService::fetchProfiles(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/profiles"));
    const Json reply = co_await requestObject(url, readTimeoutText);
    co_return extractList<CalibrationProfile>(reply, "profiles");
}

QCoro::Task<std::vector<CalibrationBoardPreset>> HandEyeCalibrationService::fetchBoards(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/boards"));
    const Json reply = co_await requestObject(url, readTimeoutText);
    co_return extractList<CalibrationBoardPreset>(reply, "boards");
}

// nullopt means the arm answered 404, that is, it has no current session. Trouble with the
// connection throws instead, so the two cannot be confused.
QCoro::Task<std::optional<CalibrationSessionState>> HandEyeCalibrationService::fetchCurrentSession(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/session/current"));
    const std::optional<Json> reply = co_await requestOptionalObject(url);
    if (!reply) {
        co_return std::nullopt;
    }
    co_return CalibrationSessionState::fromJson(objectUnder(*reply, "session"));
}

QCoro::Task<std::vector<CalibrationSampleSummary>> HandEyeCalibrationService::fetchSamples(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/samples"));
    const std::optional<Json> reply = co_await requestOptionalObject(url);
    // With no sample resource yet the list is empty, so callers need no separate case for it.
    if (!reply) {
        co_return std::vector<CalibrationSampleSummary>{};
    }
    co_return extractList<CalibrationSampleSummary>(*reply, "samples");
}

// As with the session, a 404 means there is no result yet and is not an error.
QCoro::Task<std::optional<CalibrationResult>> HandEyeCalibrationService::fetchCurrentResult(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/result/current"));
    const std::optional<Json> reply = co_await requestOptionalObject(url);
    if (!reply) {
        co_return std::nullopt;
    }
    co_return CalibrationResult::fromJson(objectUnder(*reply, "result"));
}

QCoro::Task<CalibrationSessionState> HandEyeCalibrationService::startSession(QString ip, QString cameraId,
                                                                              QString profileId, QString boardId)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/session/start"));
    Json body = Json::object();
    // toStdString() gives UTF-8, the encoding that JSON text needs, so ids with other than ASCII
    // characters survive.
    body["cameraId"] = cameraId.toStdString();
    body["profileId"] = profileId.toStdString();
    body["boardId"] = boardId.toStdString();
    const Json reply = co_await postObject(url, std::move(body));
    co_return CalibrationSessionState::fromJson(objectUnder(reply, "session"));
}

QCoro::Task<void> HandEyeCalibrationService::closeSession(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/session/close"));
    (void)co_await postObject(url, Json::object());
}

// Computes the result on the arm and returns it in the same reply, so the work is bound by the
// same httpWait as other posts; beyond it the caller gets the timeout text.
QCoro::Task<CalibrationResult> HandEyeCalibrationService::solve(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/solve"));
    const Json reply = co_await postObject(url, Json::object());
    co_return CalibrationResult::fromJson(objectUnder(reply, "result"));
}

// Sends no result of its own: the body is empty, so the arm applies the one it holds, and its
// reply is returned as a record.
QCoro::Task<CalibrationResult> HandEyeCalibrationService::applyResult(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/result/apply"));
    const Json reply = co_await postObject(url, Json::object());
    co_return CalibrationResult::fromJson(objectUnder(reply, "result"));
}

QCoro::Task<CalibrationResult> HandEyeCalibrationService::rollbackResult(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/result/rollback"));
    const Json reply = co_await postObject(url, Json::object());
    co_return CalibrationResult::fromJson(objectUnder(reply, "result"));
}

// Uses the frame limit instead of the JSON limit, and hands over extractFrameMessage so that an
// error body can supply the text shown.
QCoro::Task<std::optional<QByteArray>> HandEyeCalibrationService::fetchPreviewFrameBytes(QString ip)
{
    const QUrl url = runtimeHttpUri(ip, QStringLiteral("/api/calibration/preview/frame.jpg"));
    const QString timeoutText = QStringLiteral("获取实时画面超时");
    co_return co_await camera_runtime::requestFrame<HandEyeCalibrationException>(
        _http.get(), url, timings.runtime(), limits.frameBytes, timeoutText, calibrationFrameFailedText, &extractFrameMessage);
}

std::unique_ptr<QWebSocket> HandEyeCalibrationService::connectEventChannel(const QString& ip)
{
    // Built as an HTTP address first to get the same address check and port as the requests; only
    // the scheme then changes.
    QUrl url = runtimeHttpUri(ip, QStringLiteral("/ws/calibration"));
    url.setScheme(QStringLiteral("ws"));
    // The default connector returns while the socket is still connecting. The caller owns it and
    // learns of success or failure from its signals.
    return webSocketConnector(url);
}

// Throws JsonFormatError, not HandEyeCalibrationException, when the text is not an object, so a
// reader of the event channel has to catch that type as well.
CalibrationRuntimeEvent HandEyeCalibrationService::parseEventMessage(const QString& text)
{
    std::optional<Json> object = camera_runtime::decodeObject(text.toUtf8());
    if (!object) {
        throw JsonFormatError(QStringLiteral("手眼标定事件格式错误"));
    }
    return CalibrationRuntimeEvent::fromJson(*object);
}

// Opens a link for one command, sends it and closes the link. No reply is read: a normal return
// means the link was open when the command was handed over, not that the arm obeyed.
QCoro::Task<void> HandEyeCalibrationService::sendBestEffortControlCommand(QString ip, QString serial, Json command,
                                                                          QString failureText)
{
    // Copies, so that nothing after the first await reads a member of the service.
    const ControlLinkFactory factory = bridgeLinkFactory;
    const Timings t = timings;
    RobotCommunicatorPtr link;
    bool failed = false;
    try {
        link = co_await factory(ip, serial);
        // A factory that returns no link counts as a failure just like one that throws; the code
        // below then never uses a null link.
        failed = !link;
    } catch (...) {
        failed = true;
    }
    if (!failed) {
        // Sent only once the link is open (its serial frame goes first on opening): a command
        // on a link still connecting would be dropped without a word.
        QElapsedTimer waited;
        waited.start();
        // Looks every 10 ms until the link opens or bridgeOpenWait has passed. A link that is
        // already open goes through without a pause.
        while (!link->isOpen() && std::chrono::milliseconds(waited.elapsed()) < t.bridgeOpenWait) {
            co_await precise_wait::sleepFor(bridgeOpenPoll);
        }
        failed = !link->isOpen();
    }
    if (!failed) {
        link->sendCommand(command);
        // Keeps the link up for a while after sending, so that the close does not follow directly
        // on the command.
        co_await precise_wait::sleepFor(t.bridgeHold);
    }
    // Also runs for a link that never opened, so it is closed before the exception below leaves
    // the coroutine.
    if (link) {
        try {
            co_await link->dispose();
        } catch (...) {
            // The command is out; a failed close changes nothing for the caller.
        }
    }
    if (failed) {
        throw HandEyeCalibrationException(failureText);
    }
}

// Success says only that the command was sent. The caller cannot tell from it that the arm has
// actually changed its mode.
QCoro::Task<void> HandEyeCalibrationService::enterZeroGravityMode(QString ip, QString serial)
{
    Json command = Json::object();
    command["type"] = "zero_gravity_mode";
    const QString failureText = QStringLiteral("切换零重力模式失败，请确认设备连接正常");
    co_await sendBestEffortControlCommand(ip, serial, std::move(command), failureText);
}

// Counterpart of enterZeroGravityMode, sent over a new link of its own. On failure the arm may
// still be in zero-gravity mode, so the text asks the user to switch back by hand.
QCoro::Task<void> HandEyeCalibrationService::enableHoldCurrent(QString ip, QString serial)
{
    Json command = Json::object();
    command["type"] = "enable_hold_current";
    const QString failureText = QStringLiteral("恢复普通保持模式失败，请手动切回普通模式");
    co_await sendBestEffortControlCommand(ip, serial, std::move(command), failureText);
}
