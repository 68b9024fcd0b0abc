/*
 * Lets a headset find the station and stream hand samples to it. Once the local address is looked
 * up, a TCP port is opened, with retries, and a UDP beacon announces it. Each TCP connection has
 * its HTTP head checked before the WebSocket server takes it over. One client is current at a
 * time: its samples go to a callback, joint positions go back on a timer, and a watchdog ends a
 * silent session. Losing the client leads to cleanup(), which stops both timers and clears the
 * connected flag.
 */
#include "services/vr_link_server.h"

#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "communication/transport_error_text.h"
#include "utils/guarded_zone.h"

#include <QDebug>

#include <array>

QList<QHostAddress> defaultBeaconTargets(const QString& localIp)
{
    QList<QHostAddress> targets{QHostAddress::Broadcast};
    const QStringList parts = localIp.split(QLatin1Char('.'));
    if (parts.size() == 4) {
        // Treats the first three parts as the network, as with a 24-bit mask: a host part of 23
        // becomes 255.
        targets.append(QHostAddress(parts.mid(0, 3).join(QLatin1Char('.')) + QStringLiteral(".255")));
    }
    return targets;
}

VrBeacon::VrBeacon(QObject* parent) : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, [this] { sendBeacon(); });
}

std::optional<QString> VrBeacon::start(const QHostAddress& bindAddress, const std::optional<QString>& localIp,
                                       const QList<QHostAddress>& targets, quint16 port, int serverPort,
                                       std::chrono::milliseconds interval)
{
    // A restart drops the earlier socket and timer first, so two beacons never run from one
    // object.
    stop();
    auto* socket = new QUdpSocket(this);
    // Bound to the chosen interface: the broadcast then leaves through that one only.
    if (!socket->bind(bindAddress, 0)) {
        qDebug().noquote() << QStringLiteral("【VR】广播端口绑定失败: ") + socket->errorString();
        // Taken before the delete, because the error is read from the socket.
        const QString error = socketErrorText(socket->error());
        delete socket;
        return error;
    }
    _socket = socket;
    _localIp = localIp;
    _targets = targets;
    _port = port;
    // Encoded once and repeated on each tick, so a changed address or port needs another start().
    _bytes = vr_codec::beacon(localIp, serverPort);
    // Sent now, so a waiting headset need not sit through the first interval.
    sendBeacon();
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.start(interval);
    return std::nullopt;
}

void VrBeacon::stop()
{
    _timer.stop();
    if (_socket) {
        _socket->close();
        delete _socket;
        _socket = nullptr;
    }
}

void VrBeacon::sendBeacon()
{
    // Without a local address the timer still runs, but there is nothing to announce.
    if (!_socket || !_localIp) {
        return;
    }
    for (const QHostAddress& target : _targets) {
        _socket->writeDatagram(_bytes, target, _port);
    }
}

VrLinkServer::VrLinkServer(ProviderScope& scope, VrLinkSettings settings, Callbacks callbacks, QObject* parent)
    : QObject(parent),
      _scope(&scope),
      _settings(std::move(settings)),
      _callbacks(std::move(callbacks)),
      _ws(QStringLiteral("quillmoor-vr"), QWebSocketServer::NonSecureMode)
{
    // The headset app counts on these periods (bind retry, feedback rate, silence limit); coarse
    // timers would run them up to 5 % short.
    for (QTimer* timer : {&_retryTimer, &_feedbackTimer, &_watchdogTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
    }
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, [this] { tryBind(_attempt + 1); });
    connect(&_feedbackTimer, &QTimer::timeout, this, [this] { guarded_zone::run([this] { sendJointFeedback(); }); });
    connect(&_watchdogTimer, &QTimer::timeout, this, [this] { checkWatchdog(); });
    connect(&_tcp, &QTcpServer::newConnection, this, &VrLinkServer::onTcpConnection);
    connect(&_ws, &QWebSocketServer::newConnection, this, [this] {
        // Drains the queue, so no waiting client depends on a further signal.
        while (QWebSocket* client = _ws.nextPendingConnection()) {
            acceptClient(client);
        }
    });
}

VrLinkServer::~VrLinkServer()
{
    _closing = true;
    // Emptied before the client is aborted, so nothing on this path calls back into the owner.
    _callbacks = {};
    _beacon.stop();
    if (_client) {
        // abort() ends the connection, which would otherwise bring onClientEnded() into an object
        // being destroyed.
        _client->disconnect(this);
        _client->abort();
    }
}

qint64 VrLinkServer::nowMs() const
{
    return (_settings.clock ? *_settings.clock : Clock::system()).nowMs();
}

void VrLinkServer::start()
{
    // The lookup runs once the loop turns, so the page is shown before it.
    QTimer::singleShot(0, this, [this] { lookUpAddress(); });
}

void VrLinkServer::lookUpAddress()
{
    if (_closing) {
        return;
    }
    _localIp = pickLocalIPv4(_settings.interfaces ? _settings.interfaces() : systemInterfaces());
    _ipLoading = false;
    emit addressChanged();
    // Binding goes ahead even when no address was found; only the beacon needs one.
    tryBind(1);
}

void VrLinkServer::tryBind(int attempt)
{
    if (_closing) {
        return;
    }
    // Remembered for the retry timer, which asks for the number after it.
    _attempt = attempt;
    if (_tcp.listen(vrBindAddress(_settings), _settings.port)) {
        notice(QStringLiteral("WebSocket 服务器启动成功 (端口 %1)").arg(_settings.port));
        startBeacon();
        return;
    }
    qDebug().noquote() << QStringLiteral("【VR】服务器绑定失败 (第 %1 次): %2").arg(attempt).arg(_tcp.errorString());
    // With bindAttempts at 3, failures 1 and 2 start the retry timer and failure 3 gives up with a
    // notice.
    if (attempt >= _settings.timings.bindAttempts) {
        notice(QStringLiteral("WebSocket 服务器启动失败，已重试 %1 次").arg(_settings.timings.bindAttempts));
        return;
    }
    _retryTimer.start(_settings.timings.bindRetry);
}

void VrLinkServer::startBeacon()
{
    const QHostAddress bindAddress = vrBindAddress(_settings);
    // No address gives no targets; otherwise a configured chooser takes precedence over the
    // default list.
    const QList<QHostAddress> targets =
        !_localIp ? QList<QHostAddress>{}
        : _settings.beaconTargets ? _settings.beaconTargets(*_localIp)
                                  : defaultBeaconTargets(*_localIp);
    if (const std::optional<QString> error = _beacon.start(bindAddress, _localIp, targets, _settings.beaconPort,
                                                           _settings.port, _settings.timings.beacon)) {
        // The server keeps listening, so a headset that already knows the address can still
        // connect.
        notice(QStringLiteral("UDP 自动发现广播失败: ") + *error);
    }
}

void VrLinkServer::onTcpConnection()
{
    while (QTcpSocket* socket = _tcp.nextPendingConnection()) {
        // A child of the socket, so it goes away with it. It cuts off a peer that does not
        // complete its request head in time and would otherwise hold the connection open.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectRequest(socket); });
        deadline->start(_settings.timings.requestHead);
        // Bytes that came in before readyRead was connected might not be announced again, so they
        // are inspected at once.
        if (socket->bytesAvailable() > 0) {
            inspectRequest(socket);
        }
    }
}

void VrLinkServer::inspectRequest(QTcpSocket* socket)
{
    // Peeked only: the WebSocket server reads the same bytes again.
    const QByteArray head = socket->peek(maxRequestHead + 1);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // An unfinished head waits for the next readyRead, unless the peek already returned more than
    // maxRequestHead bytes, which shows that it is too long.
    if (end < 0) {
        if (head.size() > maxRequestHead) {
            reject(socket, "400 Bad Request");
        }
        return;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    bool upgrade = false;
    bool connectionUpgrade = false;
    bool hasKey = false;
    bool hasOrigin = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at LF leaves a CR on each line; trimming removes it.
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon (-1) or with no name before it (0).
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "upgrade") {
            upgrade = value.contains("websocket");
        } else if (name == "connection") {
            // A containment test, because this header may hold a list such as "keep-alive,
            // Upgrade"; both sides are lower case here.
            connectionUpgrade = value.contains("upgrade");
        } else if (name == "sec-websocket-key") {
            hasKey = !value.isEmpty();
        } else if (name == "origin") {
            // Presence alone counts, even with an empty value.
            hasOrigin = true;
        }
    }
    // A WebSocket handshake over HTTP/1.1 is a GET; clearing the flag sends other methods to the
    // 400 answer below.
    if (!lines.isEmpty() && !lines.first().startsWith("GET ")) {
        upgrade = false;
    }
    if (!upgrade || !connectionUpgrade || !hasKey) {
        reject(socket, "400 Bad Request");
        return;
    }
    if (hasOrigin) {
        // A browser page could otherwise drive the arm; the headset app sends no Origin.
        qDebug().noquote() << QStringLiteral("【VR】拒绝带 Origin 的连接: ") + socket->peerAddress().toString();
        reject(socket, "403 Forbidden");
        notice(QStringLiteral("已拒绝来自网页的 VR 连接"));
        return;
    }
    // From here on the bytes belong to the WebSocket server. A remaining readyRead connection
    // would inspect frames as if they were a request head, and a remaining deadline would abort
    // the accepted session.
    socket->disconnect(this);
    for (QTimer* timer : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        delete timer;
    }
    _ws.handleConnection(socket);
}

void VrLinkServer::reject(QTcpSocket* socket, const char* status)
{
    // Stops the inspection, so further bytes cannot bring a second answer. The deadline timer is
    // not tied to this object and stays, which bounds how long the close can take.
    socket->disconnect(this);
    socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Unlike abort(), this lets the written answer go out before the connection closes.
    socket->disconnectFromHost();
}

void VrLinkServer::acceptClient(QWebSocket* client)
{
    if (_closing) {
        client->abort();
        client->deleteLater();
        return;
    }
    client->setParent(this);
    client->setMaxAllowedIncomingMessageSize(quint64(qtMessageLimit));
    client->setMaxAllowedIncomingFrameSize(quint64(qtMessageLimit));
    // The new headset replaces the old one; the old one's end then changes nothing.
    QPointer<QWebSocket> previous = _client;
    // Must come before the close below: when the old socket ends, onClientEnded() compares it with
    // the current client and returns.
    _client = client;
    if (previous && previous->state() == QAbstractSocket::ConnectedState) {
        previous->close();
    }
    // Connecting counts as a message, so a new headset gets the full silence limit and is not
    // judged by its predecessor's last time.
    _lastMessageMs = nowMs();
    _watchdogTimer.start(_settings.timings.watchdog);
    connect(client, &QWebSocket::textMessageReceived, this, [this](const QString&) { _lastMessageMs = nowMs(); });
    connect(client, &QWebSocket::binaryMessageReceived, this,
            [this, client](const QByteArray& bytes) { guarded_zone::run([&] { onBinary(client, bytes); }); });
    connect(client, &QWebSocket::disconnected, this, [this, client] { onClientEnded(client); });
    connect(client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, client] { onClientEnded(client); });
    connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
    client->sendTextMessage(QString::fromUtf8(vr_codec::welcome(_localIp)));
    if (_scope) {
        _scope->set(vrClientConnectedProvider, true);
    }
    // Numbering restarts for each client; the first frame sent carries at least 1, as the count
    // rises before sending.
    _feedbackSeq = 0;
    _feedbackTimer.start(_settings.timings.jointFeedback);
    emit clientChanged();
}

void VrLinkServer::onBinary(QWebSocket* socket, const QByteArray& bytes)
{
    // A binary frame counts as a sign of life whatever it decodes to.
    _lastMessageMs = nowMs();
    if (_closing) {
        return;
    }
    vr_codec::decodeBinary(bytes, _lastSeq, _frame);
    if (_frame.kind == VrIncomingFrame::Kind::ping) {
        socket->sendTextMessage(QString::fromUtf8(vr_codec::pong(nowMs())));
        return;
    }
    // Taken out while the handlers run, so a frame decoded meanwhile cannot change the list.
    std::vector<VrHandSample> hands;
    hands.swap(_frame.hands);
    for (const VrHandSample& sample : hands) {
        if (_callbacks.sample) {
            _callbacks.sample(sample);
        }
    }
    // Hands the vector back, so its storage can serve the next frame.
    hands.swap(_frame.hands);
}

void VrLinkServer::onClientEnded(QWebSocket* socket)
{
    // A replaced client's end changes nothing of the current one.
    if (_client && _client != socket) {
        return;
    }
    cleanup();
}

void VrLinkServer::cleanup()
{
    // Cleared before the callback and the signal, so their handlers already find no current
    // client.
    _client = nullptr;
    _feedbackTimer.stop();
    _watchdogTimer.stop();
    if (_callbacks.clientLost) {
        _callbacks.clientLost();
    }
    if (_scope) {
        _scope->set(vrClientConnectedProvider, false);
    }
    emit clientChanged();
}

void VrLinkServer::sendJointFeedback()
{
    if (!_scope) {
        return;
    }
    const JointStates& states = _scope->read(jointStatesProvider);
    // With fewer than six joint states the tick is skipped and uses up no sequence number.
    if (states.size() < 6) {
        return;
    }
    std::array<double, 6> joints{};
    for (int joint = 1; joint <= 6; ++joint) {
        // The states are keyed from 1 and the array from 0, so joint 1 goes to slot 0.
        joints[size_t(joint - 1)] = states.value(joint).position;
    }
    ++_feedbackSeq;
    if (_client && _client->state() == QAbstractSocket::ConnectedState) {
        _client->sendBinaryMessage(vr_codec::jointFeedback(_feedbackSeq, nowMs(), joints));
    }
}

void VrLinkServer::checkWatchdog()
{
    // The division drops part seconds: with a limit of 3, a silence of 3999 ms counts as 3 and
    // passes, while 4000 ms counts as 4 and ends the session.
    if (!_lastMessageMs || (nowMs() - *_lastMessageMs) / 1000 <= _settings.timings.silenceLimitSeconds) {
        return;
    }
    if (_client) {
        QWebSocket* client = _client;
        _client = nullptr;
        client->close();
    }
    cleanup();
}

void VrLinkServer::shutdown()
{
    if (_closing) {
        return;
    }
    // Makes a second call return at once, stops further binding and has late clients aborted.
    _closing = true;
    // Emptied before the client is closed, so its end no longer reaches the owner's handlers,
    // while cleanup() can still reset the connected flag.
    _callbacks.sample = {};
    _callbacks.clientLost = {};
    _callbacks.notice = {};
    _retryTimer.stop();
    _feedbackTimer.stop();
    _watchdogTimer.stop();
    if (_client) {
        QWebSocket* client = _client;
        _client = nullptr;
        client->close();
    }
    _beacon.stop();
    // The listeners stay open for serverLinger, which leaves the event loop time to finish the
    // client's close. The object then deletes itself; if it is destroyed earlier, the pending call
    // is dropped because it is tied to this object.
    QTimer::singleShot(_settings.timings.serverLinger, Qt::PreciseTimer, this, [this] {
        _tcp.close();
        _ws.close();
        deleteLater();
    });
}

void VrLinkServer::notice(const QString& text)
{
    if (_callbacks.notice) {
        _callbacks.notice(text);
    }
}
