/*
 * Plays the calibration runtime beside a FakeArm: control messages start and stop an HTTP server,
 * whose routes answer from the session, sample and result kept here. It takes over the arm's
 * control fallback and passes on what it doesn't know to the one set before. Solving needs a
 * session with an accepted sample, applying needs a result, and rolling back needs two applied
 * ones. Samples and metrics come from the caller and go to the event sockets as JSON. Separately,
 * it records each new arm-link connection with its commands.
 */
#include "fake_arm_calibration.h"

#include "support/fake_arm_camera.h"

#include <QWebSocket>

#include <cmath>

namespace {
FakeHttpServer::Reply jsonReply(int status, const Json& body)
{
    return {status, QByteArray::fromStdString(body.dump())};
}

FakeHttpServer::Reply reasonReply(int status, const char* reason)
{
    Json body = Json::object();
    body["reason"] = reason;
    return jsonReply(status, body);
}

// The ids tie the lists together: "wrist" is the camera named in profiles(), and the default
// profile must be one of the three built there.
Json cameras()
{
    return Json::parse(R"([{"cameraId":"wrist","backend":"uvc","displayName":"末端相机","status":"ready",
        "defaultProfileId":"profile-2"}])");
}

Json profiles()
{
    Json list = Json::array();
    for (int i = 1; i <= 3; ++i) {
        Json p = Json::object();
        p["profileId"] = "profile-" + std::to_string(i);
        p["cameraId"] = "wrist";
        p["imageWidth"] = 640;
        p["imageHeight"] = 360;
        // The centre (320, 180) is the middle of the 640 x 360 image; it has to follow if the size
        // changes.
        p["cameraMatrix"] = Json::parse("[[600,0,320],[0,600,180],[0,0,1]]");
        p["distCoeffs"] = Json::parse("[0.01,-0.02,0,0,0]");
        p["source"] = "factory";
        list.push_back(p);
    }
    return list;
}

Json boards()
{
    return Json::parse(R"([{"boardId":"board-1","dictionary":"DICT_5X5_100","squaresX":7,"squaresY":5,
        "squareLengthMm":30,"markerLengthMm":22},{"boardId":"board-2","dictionary":"DICT_4X4_50","squaresX":5,
        "squaresY":4,"squareLengthMm":40,"markerLengthMm":30}])");
}
}  // namespace

FakeArmCalibration::FakeArmCalibration(FakeArm& arm, FakeArmCamera* camera, Options options, QObject* parent)
    : QObject(parent),
      _arm(arm),
      _camera(camera),
      _options(std::move(options)),
      _previous(arm.controlFallback()),
      _server(std::make_unique<FakeHttpServer>())
{
    _clock.start();
    // One shot per start: the runtime becomes ready once and stays so until stop().
    _readyTimer.setSingleShot(true);
    connect(&_readyTimer, &QTimer::timeout, this, [this] {
        _state = Runtime::ready;
        emit runtimeChanged(_state);
    });
    route();
    // The earlier fallback was copied in the initialiser list, before this replacement. Taken
    // afterwards it would be this same handler, and onControl() would call itself without end.
    _arm.setControlFallback([this](const Json& request) { return onControl(request); });
    connect(&_arm, &FakeArm::linkConnected, this, &FakeArmCalibration::onLink);
}

FakeArmCalibration::~FakeArmCalibration()
{
    // The installed handler captures this object, so the arm must not keep it. The arm therefore
    // has to outlive this object, and several such objects on one arm have to go in reverse order
    // of creation.
    _arm.setControlFallback(_previous);
}

// A turn about the z axis by 0.1 n radians with a shift in the last column. Each number gives its
// own matrix: n = 1 has cos 0.995 and x 0.01, n = 2 has cos 0.980 and x 0.02, so a reader can tell
// which solve a result came from.
std::array<std::array<double, 4>, 4> FakeArmCalibration::resultMatrix(int n)
{
    const double a = 0.1 * n;
    return {{{std::cos(a), -std::sin(a), 0, 0.01 * n},
             {std::sin(a), std::cos(a), 0, 0.02},
             {0, 0, 1, 0.05},
             {0, 0, 0, 1}}};
}

Json FakeArmCalibration::ack(const char* type, const char* status) const
{
    Json reply = Json::object();
    reply["type"] = type;
    reply["status"] = status;
    reply["serial"] = _arm.options().serial.toStdString();
    reply["version"] = _options.version.toStdString();
    return reply;
}

std::optional<Json> FakeArmCalibration::onControl(const Json& request)
{
    const std::string type = request.value("type", std::string());
    // Checked before anything else, so a refused start changes no state. Each request type gets
    // its own ack type; stop requests are not refused.
    if (_options.cameraDisabled
        && (type == "start_calibration_runtime" || type == "start_camera_preview" || type == "start_capture_runtime")) {
        const char* ackType = type == "start_calibration_runtime" ? "calibration_runtime_ack"
                              : type == "start_camera_preview"    ? "camera_preview_ack"
                                                                  : "capture_runtime_ack";
        Json refused = ack(ackType, "rejected");
        refused["reason"] = "camera_disabled";
        return refused;
    }
    if (type == "start_calibration_runtime") {
        // Read before start() changes the state. The first request answers "started", a repeat
        // during the delay "starting", and one after it "ready".
        const bool wasOff = _state == Runtime::off;
        start();
        // start() reports nothing, so the listening server is the sign of success; a port that
        // can't be opened leaves the state off and gives a rejection.
        if (!_server->isListening()) {
            Json failed = ack("calibration_runtime_ack", "rejected");
            failed["reason"] = "runtime_start_failed";
            return failed;
        }
        return ack("calibration_runtime_ack", wasOff ? "started" : (_state == Runtime::ready ? "ready" : "starting"));
    }
    if (type == "stop_calibration_runtime") {
        stop();
        return ack("calibration_runtime_stop_ack", "stopped");
    }
    if (type == "active_hand_eye_result") {
        Json reply = ack("active_hand_eye_result_ack", "ok");
        // The latest applied result is the active one. With none, the "ok" set above is
        // overwritten and there is no result key.
        if (_applied.isEmpty()) {
            reply["status"] = "none";
        } else {
            reply["result"] = _applied.last();
        }
        return reply;
    }
    // The earlier fallback has the last word, and its empty answer means silence. The error is
    // sent only when there was no fallback before.
    if (_previous) {
        return _previous(request);
    }
    Json error = Json::object();
    error["type"] = "error";
    error["reason"] = "unknown_message_type";
    return error;
}

void FakeArmCalibration::start()
{
    if (_state != Runtime::off) {
        return;
    }
    // A failure leaves the state off and the camera untouched, so a later start can try again.
    if (!_server->isListening() && !_server->start(_arm.options().host, _options.port)) {
        return;
    }
    // The runtime takes the wrist camera: a running preview stops and later starts are refused.
    if (_camera && _previous) {
        Json stopPreview = Json::object();
        stopPreview["type"] = "stop_camera_preview";
        stopPreview["sn"] = _arm.options().serial.toStdString();
        (void)_previous(stopPreview);
    }
    if (_camera) {
        _camera->setCalibrationHoldsCamera(true);
    }
    _state = Runtime::starting;
    emit runtimeChanged(_state);
    // Ready comes from the timer even with a delay of 0, so "starting" is announced first in every
    // case.
    _readyTimer.start(_options.readyDelayMs);
}

void FakeArmCalibration::stop()
{
    // A timer left running would declare a stopped runtime ready.
    _readyTimer.stop();
    _server->close();
    closeEventClients();
    // Only the session goes; the result, the applied results and the sample counts stay.
    _session.reset();
    if (_camera) {
        _camera->setCalibrationHoldsCamera(false);
    }
    // The clean-up above also runs when the runtime is already off, but the signal marks a real
    // change only.
    if (_state != Runtime::off) {
        _state = Runtime::off;
        emit runtimeChanged(_state);
    }
}

// Wraps the same records in the shape chosen for the test. For the key "cameras", named gives
// {"cameras":[...]}, while items and data put the array under those words instead.
FakeHttpServer::Reply FakeArmCalibration::list(const char* key, const Json& records) const
{
    Json body = Json::object();
    switch (_listShape) {
    case ListShape::named: body[key] = records; break;
    case ListShape::items: body["items"] = records; break;
    case ListShape::data: body["data"] = records; break;
    // The expected key is present but null and the records are under "items", so finding the key
    // is not enough for a client. The next case does the same with an empty object.
    case ListShape::nullNamed:
        body[key] = nullptr;
        body["items"] = records;
        break;
    case ListShape::objectNamed:
        body[key] = Json::object();
        body["items"] = records;
        break;
    case ListShape::numberItem: {
        // Works on a copy, since the records are const; the client gets a valid list whose last
        // element is not an object.
        Json withNumber = records;
        withNumber.push_back(7);
        body[key] = withNumber;
        break;
    }
    }
    return jsonReply(200, body);
}

Json FakeArmCalibration::sessionJson() const
{
    Json session = Json::object();
    session["sessionId"] = _session.value_or(QString()).toStdString();
    session["status"] = "collecting";
    session["acceptedSamples"] = _accepted;
    session["rejectedSamples"] = _rejected;
    session["startedAt"] = "2026-05-01T08:30:00Z";
    return session;
}

// Runs once, from the constructor. The handlers read the members when a request arrives, so later
// changes of state or list shape show in the next reply without new routes.
void FakeArmCalibration::route()
{
    FakeHttpServer& s = *_server;
    s.respond(QStringLiteral("/api/calibration/runtime/health"), [this](const FakeHttpServer::Request&) {
        Json body = Json::object();
        body["ok"] = true;
        // The server listens from the start of the delay, so health answers "starting" until the
        // timer fires.
        body["status"] = _state == Runtime::ready ? "ready" : "starting";
        body["serial"] = _arm.options().serial.toStdString();
        body["version"] = _options.version.toStdString();
        return jsonReply(200, body);
    });
    s.respond(QStringLiteral("/api/calibration/cameras"),
              [this](const FakeHttpServer::Request&) { return list("cameras", cameras()); });
    s.respond(QStringLiteral("/api/calibration/profiles"),
              [this](const FakeHttpServer::Request&) { return list("profiles", profiles()); });
    s.respond(QStringLiteral("/api/calibration/boards"),
              [this](const FakeHttpServer::Request&) { return list("boards", boards()); });
    s.respond(QStringLiteral("/api/calibration/session/current"), [this](const FakeHttpServer::Request&) {
        if (!_session) {
            return reasonReply(404, "session_not_started");
        }
        Json body = Json::object();
        body["session"] = sessionJson();
        return jsonReply(200, body);
    });
    s.respond(QStringLiteral("/api/calibration/samples"), [this](const FakeHttpServer::Request&) {
        if (!_session) {
            return reasonReply(404, "session_not_started");
        }
        Json samples = Json::array();
        // Built from the accepted count alone: a count of 3 gives sample-1 to sample-3 with equal
        // scores, and rejected samples have no entry.
        for (int i = 1; i <= _accepted; ++i) {
            Json sample = Json::object();
            sample["sampleId"] = "sample-" + std::to_string(i);
            sample["accepted"] = true;
            sample["score"] = 0.9;
            samples.push_back(sample);
        }
        return list("samples", samples);
    });
    // A result outlives its session: neither closing a session nor starting one clears it, and its
    // sessionId tells where it belongs.
    s.respond(QStringLiteral("/api/calibration/result/current"), [this](const FakeHttpServer::Request&) {
        if (!_result) {
            return reasonReply(404, "result_not_ready");
        }
        Json body = Json::object();
        body["result"] = *_result;
        return jsonReply(200, body);
    });
    s.respond(QStringLiteral("/api/calibration/runtime/heartbeat"), [this](const FakeHttpServer::Request&) {
        ++_heartbeats;
        return jsonReply(200, Json::parse(R"({"ok":true})"));
    });
    s.respond(QStringLiteral("/api/calibration/session/start"),
              [this](const FakeHttpServer::Request& request) { return sessionStart(request); });
    s.respond(QStringLiteral("/api/calibration/session/close"), [this](const FakeHttpServer::Request&) {
        // Succeeds without an open session too, so closing twice is no error.
        _session.reset();
        return jsonReply(200, Json::parse(R"({"ok":true,"status":"closed"})"));
    });
    s.respond(QStringLiteral("/api/calibration/solve"), [this](const FakeHttpServer::Request&) { return solve(); });
    s.respond(QStringLiteral("/api/calibration/result/apply"),
              [this](const FakeHttpServer::Request&) { return apply(); });
    s.respond(QStringLiteral("/api/calibration/result/rollback"),
              [this](const FakeHttpServer::Request&) { return rollback(); });
    s.respond(QStringLiteral("/api/calibration/preview/frame.jpg"),
              [this](const FakeHttpServer::Request&) { return frame(); });
    s.acceptWebSockets(QStringLiteral("/ws/calibration"));
    connect(&s, &FakeHttpServer::webSocketOpened, this, [this](QWebSocket* socket) {
        _eventClients << socket;
        emit eventClientOpened();
    });
}

FakeHttpServer::Reply FakeArmCalibration::sessionStart(const FakeHttpServer::Request& request)
{
    // A prefix test, so "application/json; charset=utf-8" is accepted as well.
    if (!request.header("Content-Type").startsWith("application/json")) {
        return reasonReply(415, "bad_content_type");
    }
    const std::array<const char*, 3> keys{"cameraId", "profileId", "boardId"};
    // The size test rules out extra keys and also keeps the index in the loop below within the
    // array.
    if (!request.json || !request.json->is_object() || request.json->size() != keys.size()) {
        return reasonReply(400, "bad_request");
    }
    size_t i = 0;
    for (auto it = request.json->begin(); it != request.json->end(); ++it, ++i) {
        // The keys must come in the order listed above. This relies on a Json type that keeps
        // insertion order; one that sorts its keys would put boardId first, and each request would
        // be refused.
        if (it.key() != keys[i] || !it.value().is_string()) {
            return reasonReply(400, "bad_request");
        }
    }
    // A session already open is simply replaced. The number keeps counting, so session-2 follows
    // session-1 even after a close, while the sample counts start again at 0.
    _session = QStringLiteral("session-%1").arg(++_sessionNumber);
    _accepted = 0;
    _rejected = 0;
    Json body = Json::object();
    body["session"] = sessionJson();
    return jsonReply(200, body);
}

FakeHttpServer::Reply FakeArmCalibration::solve()
{
    if (!_session) {
        return reasonReply(400, "session_not_started");
    }
    if (_accepted == 0) {
        return reasonReply(400, "result_not_ready");
    }
    // Counts across sessions, so ids don't repeat and each solve gets a new matrix.
    ++_resultNumber;
    Json result = Json::object();
    result["resultId"] = "result-" + std::to_string(_resultNumber);
    result["sessionId"] = _session->toStdString();
    Json rows = Json::array();
    for (const auto& row : resultMatrix(_resultNumber)) {
        rows.push_back(Json(std::vector<double>(row.begin(), row.end())));
    }
    result["gripperToCameraMatrix"] = rows;
    result["reprojectionRmsPx"] = 0.42;
    result["consistencyErrorMm"] = 1.3;
    result["consistencyAngleDeg"] = 0.25;
    result["sampleCount"] = _accepted;
    result["status"] = "solved";
    // Stored before the event goes out, so a client that reacts to result_ready at once finds the
    // result. The event is sent before this reply is returned.
    _result = result;
    sendEvent(Json::parse(R"({"type":"result_ready"})"));
    Json body = Json::object();
    body["result"] = result;
    return jsonReply(200, body);
}

FakeHttpServer::Reply FakeArmCalibration::apply()
{
    if (!_result) {
        return reasonReply(400, "result_not_ready");
    }
    // Adds to the history that rollback() walks back; applying the same result twice makes two
    // entries.
    _applied.append(*_result);
    Json body = Json::object();
    body["result"] = *_result;
    return jsonReply(200, body);
}

FakeHttpServer::Reply FakeArmCalibration::rollback()
{
    // One entry to remove and one to return to: with results 1 and 2 applied, 2 is dropped and 1
    // is the answer. A single applied result can't be undone and stays active.
    if (_applied.size() < 2) {
        return reasonReply(400, "result_not_ready");
    }
    _applied.removeLast();
    Json body = Json::object();
    body["result"] = _applied.last();
    return jsonReply(200, body);
}

FakeHttpServer::Reply FakeArmCalibration::frame()
{
    if (_state != Runtime::ready) {
        return reasonReply(404, "preview_not_ready");
    }
    // Each served frame has its own number, also drawn into the call below and kept in the list,
    // so frames received can be matched with frames served.
    const int number = _nextFrame++;
    _servedFrames.append(number);
    return {200, FakeArmCamera::frameJpeg(_options.frameSize, number, 80, 8), "image/jpeg"};
}

// The condition picks which counter to raise, and it is raised first so that the event carries the
// new totals. No session is needed. Sample ids count accepted and rejected samples together.
void FakeArmCalibration::takeSample(bool accepted, const QStringList& reasons, std::optional<double> score, bool nested)
{
    (accepted ? _accepted : _rejected) += 1;
    Json sample = Json::object();
    sample["sampleId"] = "sample-" + std::to_string(++_sampleNumber);
    sample["accepted"] = accepted;
    // Without a score the key is missing altogether, not null.
    if (score) {
        sample["score"] = *score;
    }
    Json list = Json::array();
    for (const QString& reason : reasons) {
        list.push_back(reason.toStdString());
    }
    sample["reasons"] = list;
    Json event = Json::object();
    event["type"] = accepted ? "sample_accepted" : "sample_rejected";
    if (nested) {
        event["sample"] = sample;
    } else {
        // The flat form puts the sample's fields beside the type; none of them is called "type",
        // so the event keeps its kind.
        event.update(sample);
    }
    event["acceptedSamples"] = _accepted;
    event["rejectedSamples"] = _rejected;
    sendEvent(event);
}

void FakeArmCalibration::sendMetrics(const Json& metrics, bool nested)
{
    Json event = Json::object();
    event["type"] = "preview_metrics";
    if (nested) {
        event["metrics"] = metrics;
    } else {
        // The metrics must be an object for this merge, and a "type" key among them would replace
        // "preview_metrics".
        event.update(metrics);
    }
    sendEvent(event);
}

void FakeArmCalibration::sendEvent(const Json& event)
{
    sendEventText(QString::fromStdString(event.dump()));
}

// The text is sent as given, without a check that it is JSON, so malformed events can be sent as
// well.
void FakeArmCalibration::sendEventText(const QString& text)
{
    for (const auto& client : std::as_const(_eventClients)) {
        if (client && client->state() == QAbstractSocket::ConnectedState) {
            client->sendTextMessage(text);
        }
    }
}

void FakeArmCalibration::sendEventBinary(const QByteArray& bytes)
{
    for (const auto& client : std::as_const(_eventClients)) {
        if (client && client->state() == QAbstractSocket::ConnectedState) {
            client->sendBinaryMessage(bytes);
        }
    }
}

void FakeArmCalibration::closeEventClients()
{
    for (const auto& client : std::as_const(_eventClients)) {
        if (client) {
            client->close();
        }
    }
    // Closing takes a handshake, so the sockets may live on for a while; forgetting them now keeps
    // later events from them.
    _eventClients.clear();
}

// Unlike closeEventClients(), this drops the connections without a closing handshake.
void FakeArmCalibration::abortEventClients()
{
    for (const auto& client : std::as_const(_eventClients)) {
        if (client) {
            client->abort();
        }
    }
    _eventClients.clear();
}

int FakeArmCalibration::openEventClients() const
{
    int n = 0;
    for (const auto& client : _eventClients) {
        n += client && client->state() == QAbstractSocket::ConnectedState;
    }
    return n;
}

void FakeArmCalibration::onLink(QWebSocket* socket)
{
    // The handlers keep an index, not a reference, because appending further links may move the
    // list's elements.
    const int index = int(_links.size());
    BridgeLink link;
    link.openedAtMs = _clock.elapsed();
    _links.append(link);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString& text) {
        // Only the first text frame is the serial; later ones, such as pings, are ignored.
        if (_links[index].serial.isEmpty()) {
            _links[index].serial = text;
        }
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray& bytes) {
        const qsizetype zero = bytes.indexOf('\0');
        auto json = zero >= 0 ? json_read::parse(std::string_view(bytes.constData() + zero + 1,
                                                                  size_t(bytes.size() - zero - 1)))
                              : std::nullopt;
        // A frame that can't be decoded is stored as null, so the commands keep one entry per
        // frame and stay level with commandsBinary.
        _links[index].commands.append(json.value_or(Json()));
        _links[index].commandsBinary.append(true);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, index] {
        // A negative value marks a link that is still open, so the duration is measured and
        // linkClosed emitted once per link.
        if (_links[index].openMs < 0) {
            _links[index].openMs = _clock.elapsed() - _links[index].openedAtMs;
            emit linkClosed(index);
        }
    });
}

QList<FakeArmCalibration::BridgeLink> FakeArmCalibration::linksWith(const QString& commandType) const
{
    QList<BridgeLink> found;
    for (const BridgeLink& link : _links) {
        for (const Json& command : link.commands) {
            // The object test comes first because undecodable frames are stored as null, on which
            // value() would throw.
            if (command.is_object() && command.value("type", std::string()) == commandType.toStdString()) {
                found.append(link);
                // One match is enough; going on would list a link once per matching command.
                break;
            }
        }
    }
    return found;
}
