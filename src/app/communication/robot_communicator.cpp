/*
 * Runs one WebSocket link to the arm: checks the address and serial, opens the socket, spreads
 * incoming messages over listener streams and writes commands, raw text and pings. Text frames go
 * through publish to the raw stream and then, decoded, to the JSON stream; binary state frames can
 * take a shorter path to the typed stream. The heartbeat sends pings on a timer and listens to the
 * JSON stream for the pong markers. Listeners run inside these calls and may destroy the link, so
 * code that continues after them checks a QPointer first. The factories at the end validate the
 * input, build the link and hand it back after a delay.
 */
#include "robot_communicator.h"

#include "transport_error_text.h"

#include "utils/display_text.h"
#include "utils/host_name.h"
#include "utils/clock.h"
#include "utils/json_write.h"
#include "utils/log_text.h"
#include "utils/precise_wait.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {
const QString kLogTag = QStringLiteral("【硬件通信层】");

// Emits `finished(true)` when the socket opens, `finished(false)` when it fails or closes.
class OpenWatcher : public QObject {
    Q_OBJECT
public:
    // Three socket signals are folded into one because waitUntilOpen can await only a single
    // signal. The watcher is the context object of each connection, so destroying it ends them.
    explicit OpenWatcher(QWebSocket* socket)
    {
        connect(socket, &QWebSocket::connected, this, [this] { emit finished(true); });
        connect(socket, &QWebSocket::disconnected, this, [this] { emit finished(false); });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { emit finished(false); });
    }
signals:
    void finished(bool open);
};
}  // namespace

// The anchored pattern must cover the whole string, so an empty serial, one of 65 characters or
// one with a space fails. A serial that passes holds no NUL byte, which keeps the topic separator
// in the arm's frames unambiguous.
bool isValidSerial(const QString& serial)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,64}")));
    return pattern.match(serial).hasMatch();
}

std::optional<QUrl> buildLinkUrl(const QString& host, const QString& port)
{
    const QString h = host.trimmed();
    QHostAddress address;
    // A literal that setAddress refuses is not given up here: it still gets a chance as a host
    // name in the next test.
    const bool isAddress = isAddressLiteral(h) && address.setAddress(h);
    if (!isAddress && !isHostName(h)) {
        return std::nullopt;
    }
    const auto portNumber = json_read::parseInt(port.trimmed().toStdString());
    // The leading plus is refused on the trimmed text, so "+8888" gives no URL whatever parseInt
    // makes of it. The range check keeps 1 and 65535 and drops 0 and 65536, which also makes the
    // cast to int below lossless.
    if (!portNumber || *portNumber < 1 || *portNumber > 65535 || port.trimmed().startsWith(QLatin1Char('+'))) {
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(isAddress ? address.toString() : h);
    url.setPort(int(*portNumber));
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// `serial` is moved from, so the frame decoder is built from `_serial`, which is declared earlier
// and therefore already set. A null clock falls back to the system clock; a clock passed in is not
// owned and has to outlive the link.
WsCommunicator::WsCommunicator(const QUrl& url, QString serial, bool autoSendSerial, LinkTimings timings,
                               LinkLimits limits, Clock* clock)
    : _url(url),
      _serial(std::move(serial)),
      _autoSendSerial(autoSendSerial),
      _timings(timings),
      _limits(limits),
      _clock(clock ? clock : &Clock::system()),
      _broadcastStateStream(limits.holdLimit),
      _rawMessageStream(limits.holdLimit),
      _frameDecoder(_serial)
{
    // Messages held back by addRaw are stored in this class, not in the stream, so the stream has
    // to ask for them when its first listener arrives.
    _rawMessageStream.setBeforeFirstListen([this] { releaseHeldRaw(); });
    // The hard limit is enforced by Qt itself, which ends the connection on a larger message. The
    // lower maxMessageBytes is checked in onText and onBinary, where only the one message is
    // dropped.
    _channel.setMaxAllowedIncomingMessageSize(quint64(_limits.hardMessageBytes));
    _channel.setMaxAllowedIncomingFrameSize(quint64(_limits.hardMessageBytes));
    connect(&_channel, &QWebSocket::connected, this, &WsCommunicator::onConnected);
    connect(&_channel, &QWebSocket::disconnected, this, &WsCommunicator::onDisconnected);
    connect(&_channel, &QWebSocket::textMessageReceived, this, &WsCommunicator::onText);
    connect(&_channel, &QWebSocket::binaryMessageReceived, this, &WsCommunicator::onBinary);
    // Opening comes after the connections above, so no signal of the socket can be missed.
    _channel.open(_url);
}

WsCommunicator::~WsCommunicator()
{
    stopHeartbeat();
    // Cutting the signals first keeps abort() from calling onDisconnected, and with it emitting
    // closed(), on an object that is being destroyed.
    _channel.disconnect(this);
    _channel.abort();
}

void WsCommunicator::onConnected()
{
    // The serial goes out as the first text frame from here. A link disposed while still opening
    // stays silent.
    if (_autoSendSerial && !_disposed) {
        qDebug().noquote() << kLogTag + QStringLiteral("连接就绪，自动发送 serial 验证: ") + logText(_serial);
        _channel.sendTextMessage(_serial);
    }
}

bool WsCommunicator::isOpen() const
{
    return !_disposed && _channel.state() == QAbstractSocket::ConnectedState;
}

void WsCommunicator::onDisconnected()
{
    // Set before closed() is emitted, so a slot that asks hasClosed() already gets true. When this
    // side disposed of the link, the cause stays empty.
    _ended = true;
    if (!_disposed) {
        // A close frame leaves no socket error; Qt reads a TCP reset as the peer's end of stream,
        // so an abort, a killed arm process and a reset all read "未收到关闭帧".
        const QAbstractSocket::SocketError error = _channel.error();
        if (error == QAbstractSocket::UnknownSocketError) {
            const QString reason = _channel.closeReason();
            // With code 1001 and reason "bye" the brackets read "关闭码 1001，bye"; without a reason
            // the comma is left out as well.
            _closeCause = QStringLiteral("对方关闭了连接（关闭码 %1%2）")
                              .arg(int(_channel.closeCode()))
                              .arg(reason.isEmpty() ? QString() : QStringLiteral("，") + reason);
        } else if (error == QAbstractSocket::RemoteHostClosedError) {
            _closeCause = QStringLiteral("连接中断，未收到关闭帧");
        } else {
            _closeCause = socketErrorText(error);
        }
    }
    // A dead link must not keep the last good rating on screen.
    rateLinkLost();
    emit closed();
}

// Does nothing without a running heartbeat. Since dispose() stops the heartbeat before closing, a
// deliberate close reports no lost latency.
void WsCommunicator::rateLinkLost()
{
    if (_heartbeatTimer) {
        emit latencyLost();
    }
}

void WsCommunicator::onText(const QString& text)
{
    // The same limit counts UTF-16 units here and bytes in onBinary.
    if (text.size() > _limits.maxMessageBytes) {
        qDebug().noquote() << kLogTag + QStringLiteral("丢弃过大的消息: %1 字符").arg(text.size());
        return;
    }
    publish(text);
}

namespace {
// Stateless decoding treats a sequence cut off at the end as an error instead of waiting for more
// bytes. Callers that pass no `failed` use bytes onBinary has already checked with isValidUtf8.
QString decodeUtf8(const QByteArray& bytes, bool* failed = nullptr)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (failed) {
        *failed = decoder.hasError();
    }
    return text;
}
}  // namespace

void WsCommunicator::onBinary(const QByteArray& bytes)
{
    if (bytes.size() > _limits.maxMessageBytes) {
        qDebug().noquote() << kLogTag + QStringLiteral("丢弃过大的消息: %1 字节").arg(bytes.size());
        return;
    }
    // State frames at the arm's rate: read the bytes straight into a frame, no text, no JSON tree.
    // The frame lives on this stack: a listener may end the link while it goes out.
    ArmStateFrame frame;
    // The checks run in this order so that nothing is decoded unless someone listens to the typed
    // stream. A frame that fails one of them, or that the decoder does not take, falls through to
    // the text path below and reaches the JSON stream instead.
    if (_armStateStream.listenerCount() > 0 && isValidUtf8(bytes) && _frameDecoder.decode(bytes, frame)) {
        QPointer<WsCommunicator> self(this);
        // The raw stream is served before the typed one. Its listener may delete the link, hence
        // the test before `_armStateStream` is touched.
        addRaw(bytes, {});
        if (self) {
            _armStateStream.add(frame);
        }
        return;
    }
    bool failed = false;
    const QString text = decodeUtf8(bytes, &failed);
    if (failed) {
        qDebug().noquote() << kLogTag + QStringLiteral("丢弃非 UTF-8 的二进制消息: %1 字节").arg(bytes.size());
        return;
    }
    publish(text);
}

void WsCommunicator::publish(const QString& text)
{
    // A listener may dispose of the link while items go out.
    QPointer<WsCommunicator> self(this);
    // The null byte array marks the message as text for addRaw. Binary messages that came through
    // the text path are passed on this way too, already decoded.
    addRaw({}, text);
    if (self) {
        _broadcastStateStream.add(decodeStateMessage(text, _serial));
    }
}

void WsCommunicator::addRaw(const QByteArray& bytes, const QString& text)
{
    const bool isText = bytes.isNull();
    // While the stream is holding, messages go into a ring of `limit` slots and the oldest gives
    // way. With a limit of 3, a fourth message finds the count at 3, moves the start from 0 to 1,
    // lowers the count to 2 and lands in slot (1 + 2) % 3 = 0, over the first one.
    if (_rawMessageStream.holding()) {
        // Kept as received (a shared copy, no decoding) until the first listener comes.
        const size_t limit = std::max<size_t>(_limits.holdLimit, 1);
        // The ring gets its full size on the first held message and is not resized while in use,
        // since the slot arithmetic depends on it. The minimum of 1 avoids a modulo by zero.
        if (_heldRaw.size() < limit) {
            _heldRaw.resize(limit);
        }
        if (_heldRawCount == limit) {
            _heldRawStart = (_heldRawStart + 1) % limit;
            --_heldRawCount;
        }
        _heldRaw[(_heldRawStart + _heldRawCount) % limit] = HeldRaw{bytes, text, isText};
        ++_heldRawCount;
        return;
    }
    // Without a listener the message is dropped before any UTF-8 decoding is spent on it.
    if (_rawMessageStream.listenerCount() > 0) {
        _rawMessageStream.add(isText ? text : decodeUtf8(bytes));
    }
}

void WsCommunicator::releaseHeldRaw()
{
    // Goes from oldest to newest, starting at `_heldRawStart` and wrapping round, and turns the
    // kept bytes into text only now. If nothing was held the loop body never runs, so the modulo
    // never sees an empty ring.
    for (size_t i = 0; i < _heldRawCount; ++i) {
        const HeldRaw& held = _heldRaw[(_heldRawStart + i) % _heldRaw.size()];
        _rawMessageStream.add(held.isText ? held.text : decodeUtf8(held.bytes));
    }
    _heldRaw.clear();
    // clear() alone would keep the capacity; the ring is given back because it has served its
    // purpose once the first listener is there.
    _heldRaw.shrink_to_fit();
    _heldRawStart = 0;
    _heldRawCount = 0;
}

Json WsCommunicator::decodeStateMessage(const QString& text, const QString& serial)
{
    // Two cheap text tests come first, so only likely pongs are parsed. The type is then checked
    // properly, because "pong" may also occur elsewhere in an object.
    if (text.startsWith(QLatin1Char('{')) && text.contains(QLatin1String("\"pong\""))) {
        if (auto json = json_read::parse(text); json && json->is_object()) {
            auto type = json->find("type");
            auto ts = json->find("timestamp");
            if (type != json->end() && *type == "pong" && ts != json->end() && ts->is_number_integer()) {
                Json marker = Json::object();
                marker["_is_pong"] = true;
                marker["timestamp"] = *ts;
                return marker;
            }
        }
    }
    const QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    // A message needs a NUL with at least one byte behind it. For "states_A1", NUL, "{}" the NUL
    // is at index 9 and the payload is the 2 bytes from index 10.
    if (zero < 0 || zero == bytes.size() - 1) {
        return Json::object();
    }
    const QByteArray topic = bytes.left(zero);
    // The topic must match exactly, so another arm's state yields an empty object, the same result
    // as a malformed message.
    if (topic != QByteArray("states_") + serial.toUtf8()) {
        return Json::object();
    }
    auto payload = json_read::parse(std::string_view(bytes.constData() + zero + 1, size_t(bytes.size() - zero - 1)));
    if (!payload || !payload->is_object()) {
        return Json::object();
    }
    return *payload;
}

// The mirror image of the state format: topic, one NUL, compact JSON. A valid frame holds at least
// the topic, so an empty result can only mean that the command could not be written.
QByteArray WsCommunicator::buildCommandFrame(const QString& serial, const Json& command)
{
    const auto text = json_write::compact(command);
    if (!text) {
        return {};
    }
    QByteArray frame = QByteArray("commands_") + serial.toUtf8();
    frame.append('\0');
    frame.append(QByteArray::fromStdString(*text));
    return frame;
}

void WsCommunicator::sendCommand(const Json& command)
{
    // The frame is built before the connection is checked, so a command that cannot be written is
    // logged even when the link is down.
    const QByteArray frame = buildCommandFrame(_serial, command);
    if (frame.isEmpty()) {
        const Json* type = json_read::find(command, "type");
        qDebug().noquote() << kLogTag + QStringLiteral("命令含非有限数值，已丢弃: ")
                                  + (type ? json_read::toAnyText(*type).value_or(QString()) : QString());
        return;
    }
    if (_disposed || _channel.state() != QAbstractSocket::ConnectedState) {
        return;
    }
    try {
        _channel.sendBinaryMessage(frame);
    } catch (...) {
        // Send errors on the arm link are swallowed.
    }
}

QCoro::Task<bool> WsCommunicator::waitUntilOpen(std::chrono::milliseconds limit)
{
    if (_channel.state() == QAbstractSocket::ConnectedState) {
        co_return true;
    }
    // An unconnected socket will not open any more, as the link opens only in its constructor;
    // waiting would just use up the time limit.
    if (_disposed || _channel.state() == QAbstractSocket::UnconnectedState) {
        co_return false;
    }
    QPointer<WsCommunicator> self(this);
    auto watcher = std::make_unique<OpenWatcher>(&_channel);
    // The result is empty on a timeout and otherwise holds the watcher's verdict. `self` is tested
    // as well because the link may have been destroyed meanwhile.
    const auto result = co_await qCoro(watcher.get(), &OpenWatcher::finished, limit);
    co_return self && result.has_value() && *result;
}

// The text is taken by value so that it lives in the coroutine while this waits for the
// connection.
QCoro::Task<void> WsCommunicator::sendRawText(QString text)
{
    QPointer<WsCommunicator> self(this);
    const bool open = co_await waitUntilOpen(_timings.connectWait);
    if (!self) {
        throw CommunicatorException(QStringLiteral("连接已关闭"));
    }
    if (!open) {
        // UnknownSocketError is the socket's value when no error was recorded; the message then
        // names a timeout.
        const bool failed = _channel.error() != QAbstractSocket::UnknownSocketError;
        if (failed) {
            qDebug().noquote() << kLogTag + QStringLiteral("连接失败: ") + logText(_channel.errorString());
        }
        const QString reason = failed ? socketErrorText(_channel.error()) : QStringLiteral("连接超时");
        throw CommunicatorException(QStringLiteral("无法连接到 %1: %2").arg(_url.toString(), reason));
    }
    _channel.sendTextMessage(text);
}

void WsCommunicator::startHeartbeat()
{
    // Restarting first removes the old timer and subscription, so two heartbeats never run side by
    // side. The first ping leaves one full period after the start.
    stopHeartbeat();

    _heartbeatTimer = new QTimer(this);
    _heartbeatTimer->setInterval(_timings.heartbeatPeriod);
    connect(_heartbeatTimer, &QTimer::timeout, this, &WsCommunicator::sendPing);
    _heartbeatTimer->start();

    // Pongs arrive through the ordinary JSON stream as the markers made by decodeStateMessage;
    // state objects without the marker are passed over.
    _pongSubscription = _broadcastStateStream.listen([this](const Json& item) {
        auto pong = item.find("_is_pong");
        auto ts = item.find("timestamp");
        if (pong == item.end() || *pong != true || ts == item.end() || !ts->is_number_integer()) {
            return;
        }
        // Values above the signed range are refused before the conversion, which could not
        // represent them.
        if (ts->is_number_unsigned() && ts->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
            return;
        }
        onPong(ts->get<qint64>());
    });
}

void WsCommunicator::onPong(qint64 timestamp)
{
    // Only a time stamp one of our pings can have carried: no later than now, and never negative,
    // so the subtraction below cannot overflow.
    const qint64 now = _clock->nowMs();
    if (timestamp < 0 || timestamp > now) {
        return;
    }
    // A late pong for an older ping does not settle the newer one. If pings left at 1000 and 2000
    // and the pong for 1000 arrives at 2100, a latency of 1100 is reported but the ping of 2000
    // stays unanswered.
    if (_unansweredPing && timestamp >= *_unansweredPing) {
        _unansweredPing.reset();
    }
    if (_heartbeatTimer) {
        emit latencyMeasured(now - timestamp);
    }
}

void WsCommunicator::sendPing()
{
    // A link that is not open, or left the last ping unanswered for a whole period, is rated lost.
    if (_channel.state() != QAbstractSocket::ConnectedState || _unansweredPing) {
        rateLinkLost();
    }
    if (_channel.state() != QAbstractSocket::ConnectedState) {
        return;
    }
    const qint64 now = _clock->nowMs();
    Json ping = Json::object();
    ping["type"] = "ping";
    ping["timestamp"] = now;
    // Recorded before sending, and replacing an older unanswered stamp, so the next tick judges
    // this ping.
    _unansweredPing = now;
    _channel.sendTextMessage(json_write::requireText(ping));
}

// May be called at any time, also without a heartbeat. Clearing the pointer matters beyond the
// timer: rateLinkLost and onPong use it to decide whether to emit.
void WsCommunicator::stopHeartbeat()
{
    if (_heartbeatTimer) {
        _heartbeatTimer->stop();
        delete _heartbeatTimer;
        _heartbeatTimer = nullptr;
    }
    _pongSubscription.cancel();
    _unansweredPing.reset();
}

QCoro::Task<void> WsCommunicator::dispose()
{
    stopHeartbeat();
    if (_disposed) {
        co_return;
    }
    // Set before close(), so isOpen() turns false at once and onDisconnected records no cause for
    // a close from this side. A second call returns above without touching the socket.
    _disposed = true;
    if (_channel.state() == QAbstractSocket::UnconnectedState) {
        co_return;
    }
    QPointer<WsCommunicator> self(this);
    _channel.close();
    // close() may finish at once, and waiting for a signal that has already gone out would last
    // the full closeWait. If the peer does not complete the close in that time, the socket is
    // aborted.
    if (_channel.state() != QAbstractSocket::UnconnectedState) {
        co_await qCoro(&_channel, &QWebSocket::disconnected, _timings.closeWait);
    }
    if (self && _channel.state() != QAbstractSocket::UnconnectedState) {
        _channel.abort();
    }
}

namespace {
// Checks the address and builds the link; throws CommunicatorException on bad input.
RobotCommunicatorPtr newLink(const QString& ip, const QString& port, const QString& serial, bool autoSendSerial,
                             LinkTimings timings, LinkLimits limits, Clock* clock)
{
    if (ip.trimmed().isEmpty()) {
        throw CommunicatorException(QStringLiteral("缺少 ip"));
    }
    if (!isValidSerial(serial)) {
        // The rejected input is cut to 80 characters so that a huge value cannot flood the
        // message.
        throw CommunicatorException(QStringLiteral("非法的 serial: ") + displayText(serial.left(80)));
    }
    const auto url = buildLinkUrl(ip, port);
    if (!url) {
        throw CommunicatorException(QStringLiteral("非法的地址: ") + displayText(ip.left(80)) + QLatin1Char(':') + port.left(8));
    }
    // Released with deleteLater: the last holder may let go from inside one of the link's own signals.
    return RobotCommunicatorPtr(new WsCommunicator(*url, serial, autoSendSerial, timings, limits, clock),
                                [](RobotCommunicator* p) { p->deleteLater(); });
}
}  // namespace

QCoro::Task<RobotCommunicatorPtr> createCommunicator(QMap<QString, QString> config, bool autoSendSerial,
                                                     LinkTimings timings, LinkLimits limits, Clock* clock)
{
    if (!config.contains(QStringLiteral("ip")) || config.value(QStringLiteral("ip")).trimmed().isEmpty()) {
        throw CommunicatorException(QStringLiteral("缺少 ip"));
    }
    if (!config.contains(QStringLiteral("serial"))) {
        throw CommunicatorException(QStringLiteral("缺少 serial"));
    }
    // Input errors are thrown before the delay. A missing port key means 8888, whereas a key with
    // an empty value is passed on as it is.
    RobotCommunicatorPtr link = newLink(config.value(QStringLiteral("ip")),
                                        config.value(QStringLiteral("ws_port"), QStringLiteral("8888")),
                                        config.value(QStringLiteral("serial")), autoSendSerial, timings, limits, clock);
    co_await precise_wait::sleepFor(timings.createDelay);
    co_return link;
}

QCoro::Task<RobotCommunicatorPtr> createCommunicator(LinkAddress address, bool autoSendSerial, LinkTimings timings,
                                                     LinkLimits limits, Clock* clock)
{
    // The port number goes through the same text check as in the other overload, so 0 or 70000
    // ends in the bad address exception.
    RobotCommunicatorPtr link = newLink(address.ip, QString::number(address.port), address.serial, autoSendSerial,
                                        timings, limits, clock);
    co_await precise_wait::sleepFor(timings.createDelay);
    co_return link;
}

#include "robot_communicator.moc"
