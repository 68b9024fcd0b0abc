/*
 * Runs two WebSocket servers, one for control requests and one for the arm link, and records what
 * arrives on each. A control request is parsed, logged and then answered by the first of script,
 * display-name echo or fallback that covers it, through delayed timers. A link client has to send
 * the arm's serial as its first text frame before it gets state frames or pongs. The client lists
 * hold guarded pointers: sockets delete themselves after disconnecting and leave null entries
 * behind, which the loops skip.
 */
#include "fake_arm.h"

#include <QDir>

#include <cmath>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

FakeArm::FakeArm(Options options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _control(QStringLiteral("fake-arm-control"), QWebSocketServer::NonSecureMode),
      _link(QStringLiteral("fake-arm-link"), QWebSocketServer::NonSecureMode)
{
    connect(&_control, &QWebSocketServer::newConnection, this, &FakeArm::onControlConnection);
    connect(&_link, &QWebSocketServer::newConnection, this, &FakeArm::onLinkConnection);
    connect(&_streamTimer, &QTimer::timeout, this, &FakeArm::streamDue);
}

FakeArm::~FakeArm()
{
    stop();
}

bool FakeArm::start()
{
    if (!_control.listen(_options.host, _options.controlPort)) {
        _error = QStringLiteral("control port: ") + _control.errorString();
        return false;
    }
    if (!_link.listen(_options.host, _options.linkPort)) {
        _error = QStringLiteral("link port: ") + _link.errorString();
        // A failed start must not keep half the arm listening, so the control port is released
        // again.
        _control.close();
        return false;
    }
    return true;
}

// Scripts, recorded requests and frames, and the stream's tick are left as they are, so they can
// still be read after the stop.
void FakeArm::stop()
{
    _streamTimer.stop();
    for (auto& list : {&_controlClients, &_linkClients}) {
        for (const auto& socket : *list) {
            if (socket) {
                socket->abort();
                // The disconnected signal may already have scheduled the deletion; a second
                // deleteLater() on the same object is harmless.
                socket->deleteLater();
            }
        }
        list->clear();
    }
    _readyLinkClients.clear();
    _control.close();
    _link.close();
}

// A second script for the same type replaces the first. A script is not used up: it runs again for
// each matching request.
void FakeArm::script(const QString& requestType, ControlScript script)
{
    _scripts.insert(requestType, std::move(script));
}

void FakeArm::scriptReply(const QString& requestType, const Json& reply, int delayMs)
{
    script(requestType, ControlScript{{ControlStep{reply, {}, delayMs}}, false});
}

QList<Json> FakeArm::controlRequests(const QString& type) const
{
    QList<Json> out;
    for (const Json& r : _controlRequests) {
        // A request without a type yields null here, which equals no string, so it is left out
        // instead of raising an error.
        if (r.value("type", Json()) == type.toStdString()) {
            out << r;
        }
    }
    return out;
}

int FakeArm::openControlClients() const
{
    int n = 0;
    for (const auto& s : _controlClients) {
        // The condition adds 1 or 0; the null test comes first because a deleted socket leaves an
        // empty pointer in the list.
        n += s && s->state() == QAbstractSocket::ConnectedState;
    }
    return n;
}

int FakeArm::openLinkClients() const
{
    int n = 0;
    for (const auto& s : _linkClients) {
        n += s && s->state() == QAbstractSocket::ConnectedState;
    }
    return n;
}

void FakeArm::abortLinkClients()
{
    for (const auto& socket : std::as_const(_linkClients)) {
        if (socket) {
            socket->abort();
        }
    }
    // The aborted sockets live on until the event loop deletes them, so the list is emptied at
    // once to keep later sends away from them.
    _readyLinkClients.clear();
}

void FakeArm::closeLinkClients()
{
    for (const auto& socket : std::as_const(_linkClients)) {
        if (socket) {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("arm stopped"));
        }
    }
    _readyLinkClients.clear();
}

namespace {
// The descriptor of the IPv4 TCP socket between these two ports: QWebSocket does not hand out
// its socket, so it is found among the process's descriptors.
int tcpDescriptor(const QHostAddress& localAddress, quint16 localPort, quint16 peerPort)
{
    // QDir::System is needed because a socket's entry is a link to a name such as "socket:[123]"
    // that exists nowhere on disk, and QDir counts such broken links as system files.
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const int fd = name.toInt();
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // Files and pipes drop out because getsockname() fails on them, and the listening socket
        // because it has no peer. The order of the ports matters when the client lives in the same
        // process: the arm's end is 8889 to, say, 40000, while the client's end is 40000 to 8889
        // and must not match.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == localPort && ntohl(local.sin_addr.s_addr) == localAddress.toIPv4Address()
            && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0
            && ntohs(peer.sin_port) == peerPort) {
            return fd;
        }
    }
    return -1;
}
}  // namespace

void FakeArm::resetLinkClients()
{
    for (const auto& socket : std::as_const(_linkClients)) {
        if (!socket) {
            continue;
        }
        // A zero linger makes the close that abort() does send a reset instead of a FIN.
        const int fd = tcpDescriptor(socket->localAddress(), socket->localPort(), socket->peerPort());
        const linger resetOnClose{1, 0};
        // When the option can't be set, the connection is still dropped below, but the peer may
        // then see an ordinary end instead of a reset; the warning tells the two cases apart.
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose) != 0) {
            qWarning("fake arm: no socket to reset");
        }
        socket->abort();
    }
    _readyLinkClients.clear();
}

// Decodes the recorded frames afresh on each call. A frame is a topic, a zero byte and JSON, as in
// "commands_S1", 0, {...}. Frames with another topic, no zero byte or unreadable JSON are left out
// here but stay in commandFrames().
QList<Json> FakeArm::commands() const
{
    QList<Json> out;
    const QByteArray topic = QByteArray("commands_") + _options.serial.toUtf8();
    for (const QByteArray& frame : _commandFrames) {
        const qsizetype zero = frame.indexOf('\0');
        if (zero < 0 || frame.left(zero) != topic) {
            continue;
        }
        if (auto json = json_read::parse(std::string_view(frame.constData() + zero + 1, size_t(frame.size() - zero - 1)))) {
            out << *json;
        }
    }
    return out;
}

void FakeArm::onControlConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QWebSocket* socket = _control.nextPendingConnection()) {
        // The server is the parent of the sockets it hands out; the arm takes them over so that
        // their lifetime is its own concern.
        socket->setParent(this);
        ++_controlConnections;
        _controlClients << socket;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onControlText(socket, text); });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeArm::onControlText(QWebSocket* socket, const QString& text)
{
    auto json = json_read::parse(text);
    if (!json || !json->is_object()) {
        return;
    }
    // Logged and announced before the script lookup, so a directly connected slot can still
    // install the script that answers this very request. Text that is not a JSON object is neither
    // logged nor answered.
    _controlRequests << *json;
    emit controlRequestReceived(*json);
    const QString type = QString::fromStdString(json->value("type", std::string()));
    // A script wins over the echo and the fallback. One without steps also counts as a match,
    // which is how a type is kept silent even when a fallback would answer it.
    if (auto it = _scripts.find(type); it != _scripts.end()) {
        runScript(socket, it.value());
    } else if (_echoDisplayName && type == QLatin1String("set_display_name")) {
        _displayName = QString::fromStdString(json->value("display_name", std::string()));
        Json ack = Json::object();
        ack["type"] = "display_name_ack";
        // The serial number goes back just as it was sent, or as null when the request had none.
        ack["sn"] = json->value("sn", Json());
        ack["status"] = "ok";
        ack["display_name"] = _displayName.toStdString();
        // Even with no delay the ack waits for the event loop, so directly connected slots of
        // displayNameChanged run before it is sent.
        runScript(socket, ControlScript{{ControlStep{ack, {}, 0}}, false});
        emit displayNameChanged(_displayName);
    } else if (_controlFallback) {
        if (std::optional<Json> reply = _controlFallback(*json)) {
            runScript(socket, ControlScript{{ControlStep{*reply, {}, 0}}, false});
        }
    }
}

void FakeArm::scriptConnectAcks()
{
    Json configAck = Json::object();
    configAck["type"] = "config_ack";
    scriptReply(QStringLiteral("set_config"), configAck);
    Json selectAck = Json::object();
    selectAck["type"] = "select_ack";
    selectAck["status"] = "started";
    scriptReply(QStringLiteral("select_sn"), selectAck);
}

QMap<QString, QString> FakeArm::announcementTxt(const QString& swVersion) const
{
    QMap<QString, QString> txt{
        {QStringLiteral("ip"), _options.host.toString()},
        {QStringLiteral("available_sns"),
         QString::fromStdString(Json::array({_options.serial.toStdString()}).dump())},
        {QStringLiteral("sw_version"), swVersion},
        {QStringLiteral("ota_capable"), QStringLiteral("0")},
        {QStringLiteral("ota_state"), QStringLiteral("idle")},
        {QStringLiteral("ota_http_port"), QStringLiteral("8890")},
    };
    // The serial is part of the key, as in display_name_S1. A name that is empty or only spaces is
    // not announced; any other is announced untrimmed.
    if (!_displayName.trimmed().isEmpty()) {
        txt.insert(QStringLiteral("display_name_") + _options.serial, _displayName);
    }
    return txt;
}

void FakeArm::runScript(QPointer<QWebSocket> socket, const ControlScript& script)
{
    int at = 0;
    for (const ControlStep& step : script.steps) {
        // Delays add up, since all timers are set now: steps of 100 and 50 ms are sent at 100 and
        // 150 ms.
        at += step.delayMs;
        // The text is built now and copied into the timer, so replacing the script later doesn't
        // change answers already under way.
        const QString text = step.rawText.isEmpty() ? QString::fromStdString(step.message.dump()) : step.rawText;
        QTimer::singleShot(at, this, [socket, text] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                socket->sendTextMessage(text);
            }
        });
    }
    // Closing is due at the same time as the last step. Without steps that is the next turn of the
    // event loop.
    if (script.closeAfter) {
        QTimer::singleShot(at, this, [socket] {
            if (socket) {
                socket->close();
            }
        });
    }
}

void FakeArm::onLinkConnection()
{
    while (QWebSocket* socket = _link.nextPendingConnection()) {
        socket->setParent(this);
        _linkClients << socket;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onLinkText(socket, text); });
        // Binary frames are recorded from any link client, even before its serial has been
        // accepted.
        connect(socket, &QWebSocket::binaryMessageReceived, this, &FakeArm::onLinkBinary);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // Emitted after the arm's own handlers are attached. Slots run in the order of connection,
        // so a listener that hooks the socket here sees each frame after the arm has dealt with
        // it.
        emit linkConnected(socket);
    }
}

void FakeArm::onLinkText(QWebSocket* socket, const QString& text)
{
    _linkTexts << text;
    // Being in this list is the only mark of an accepted serial, so each text frame from a client
    // outside it is taken as a serial.
    if (!_readyLinkClients.contains(socket)) {
        // The first text frame must be the arm's serial; anything else ends the link.
        _serialFrames << text;
        if (text != _options.serial) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown serial"));
            return;
        }
        _readyLinkClients << socket;
        emit linkClientReady(text);
        return;
    }
    auto json = json_read::parse(text);
    if (!_answerPings || !json || !json->is_object() || json->value("type", Json()) != "ping") {
        return;
    }
    Json pong = Json::object();
    pong["type"] = "pong";
    pong["timestamp"] = json->value("timestamp", Json());
    const QString reply = QString::fromStdString(pong.dump());
    // The pong may be due after the client has gone; the guarded pointer is null by then, where a
    // plain one would dangle.
    QPointer<QWebSocket> target(socket);
    QTimer::singleShot(_pongDelayMs, this, [target, reply] {
        if (target) {
            target->sendTextMessage(reply);
        }
    });
}

void FakeArm::onLinkBinary(const QByteArray& bytes)
{
    // Stored before decoding, so malformed frames are kept too. The signal below fires for any
    // topic with readable JSON, while commands() keeps only those for this arm's serial.
    _commandFrames << bytes;
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) {
        if (auto json = json_read::parse(std::string_view(bytes.constData() + zero + 1, size_t(bytes.size() - zero - 1)))) {
            emit commandReceived(*json);
        }
    }
}

QByteArray FakeArm::stateFrame(const QString& serial, const Json& state)
{
    QByteArray frame = QByteArray("states_") + serial.toUtf8();
    // Appended as a single character, because a zero byte inside a string literal would end the
    // text there.
    frame.append('\0');
    frame.append(QByteArray::fromStdString(state.dump()));
    return frame;
}

void FakeArm::sendState(const Json& state)
{
    sendLinkBinary(stateFrame(_options.serial, state));
}

void FakeArm::sendLinkBinary(const QByteArray& bytes)
{
    for (const auto& socket : std::as_const(_readyLinkClients)) {
        if (socket) {
            socket->sendBinaryMessage(bytes);
        }
    }
}

void FakeArm::sendLinkText(const QString& text)
{
    for (const auto& socket : std::as_const(_readyLinkClients)) {
        if (socket) {
            socket->sendTextMessage(text);
        }
    }
}

// Expects a rate above zero. The count of sent frames restarts with the clock, but the tick goes
// on, so the motion continues where an earlier stream left it.
void FakeArm::startStreaming(double hz)
{
    _streamHz = hz;
    _streamSent = 0;
    _streamClock.start();
    // Frames follow the clock, not the timer's ticks: a 1 ms timer alone runs slow.
    _streamTimer.setTimerType(Qt::PreciseTimer);
    // Rounding may be coarse, since streamDue() makes up for it: 400 Hz gives 2.5, rounded to 3
    // ms, and some ticks then send two frames. At 3000 Hz the result would be 0, and the timer
    // would fire without pause, hence the lower limit of 1.
    _streamTimer.start(std::max(1, int(std::lround(1000.0 / hz))));
}

void FakeArm::setStreamStill(bool still)
{
    _streamStill = still;
}

void FakeArm::streamDue()
{
    // The number of frames owed since the start: at 50 Hz, 2 seconds make 100.
    const auto due = qint64(double(_streamClock.nsecsElapsed()) * _streamHz / 1e9);
    // After a stall, a few frames catch up; the rest are skipped.
    if (due - _streamSent > 50) {
        // With 300 due and 100 sent, the count jumps to 250 and 50 frames go out. The skipped
        // frames don't advance the tick, so the motion has no jump.
        _streamSent = due - 50;
    }
    for (; _streamSent < due; ++_streamSent) {
        // Standing still repeats tick 0 and leaves the tick untouched, so moving again resumes at
        // the old place.
        sendState(movingState(_streamStill ? 0 : _tick++));
    }
}

void FakeArm::stopStreaming()
{
    _streamTimer.stop();
}

// Depends on the tick alone, so a given tick yields the same state each time. A tick stands for
// 0.02 seconds, which makes the motion run in real time at 50 Hz and faster at higher rates.
Json FakeArm::movingState(qint64 tick)
{
    const double t = double(tick) * 0.02;
    Json joints = Json::array();
    for (int id = 1; id <= 6; ++id) {
        Json j = Json::object();
        j["can_id"] = id;
        j["position"] = 0.6 * std::sin(t + id * 0.7);
        // The derivative of the position above, so the two agree; the shift of 0.7 per joint keeps
        // the joints out of step with each other.
        j["velocity"] = 0.6 * std::cos(t + id * 0.7);
        j["torque"] = 0.1 * id;
        j["enable"] = true;
        j["mode"] = 1;
        joints.push_back(j);
    }
    Json gripper = Json::object();
    // Swings between 0 and 1.
    gripper["position"] = 0.5 + 0.5 * std::sin(t);
    gripper["velocity"] = 0.0;
    gripper["torque"] = 0.0;
    gripper["enable"] = true;
    gripper["mode"] = 1;
    Json pose = Json::object();
    pose["x"] = 0.25 + 0.02 * std::sin(t);
    pose["y"] = 0.0;
    pose["z"] = 0.2;
    pose["qw"] = 1.0;
    pose["qx"] = 0.0;
    pose["qy"] = 0.0;
    pose["qz"] = 0.0;
    Json state = Json::object();
    state["type"] = "full_arm_state";
    state["joints"] = joints;
    state["gripper"] = gripper;
    state["eef_pose"] = pose;
    return state;
}
