#pragma once

#include "communication/arm_state_frame.h"
#include "communication/broadcast_stream.h"
#include "communication/link_address.h"
#include "communication/link_timings.h"
#include "utils/json_read.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <memory>
#include <optional>
#include <vector>

class Clock;

// A failure of the arm link (bad address or serial, no connection).
class CommunicatorException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The link to the arm's control service as the rest of the application sees it.
class RobotCommunicator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString serial() const = 0;
    virtual bool autoSendSerial() const = 0;
    // Whether the connection is open now; links without a connection of their own count as open.
    virtual bool isOpen() const { return true; }
    // Whether the connection has ended, whoever ended it (a link still opening has not); a link
    // never reopens.
    virtual bool hasClosed() const { return !isOpen(); }
    // Why the arm or the network ended the connection, for the log; empty while it is open and
    // when this side closed it.
    virtual QString closeCause() const { return {}; }

    // Every incoming message as text.
    virtual BroadcastStream<QString>& rawMessageStream() = 0;
    // Every incoming message decoded: a pong marker, this serial's state object, or {}.
    virtual BroadcastStream<Json>& broadcastStateStream() = 0;
    // Links that read state frames without a JSON tree: while this stream has a listener, the
    // frames it takes arrive here instead of on broadcastStateStream (null: no such path).
    virtual BroadcastStream<ArmStateFrame>* armStateStream() { return nullptr; }

    // Sends a command frame at once; failures are swallowed.
    virtual void sendCommand(const Json& command) = 0;
    // Waits (bounded) for the connection, then sends one text frame; throws CommunicatorException.
    virtual QCoro::Task<void> sendRawText(QString text) = 0;

    // Pings the arm every period and reports each round trip until stopHeartbeat().
    virtual void startHeartbeat() = 0;
    virtual void stopHeartbeat() = 0;
    virtual QCoro::Task<void> dispose() = 0;

signals:
    // The connection has ended (the arm closed it, it broke, or the link was disposed).
    void closed();
    // The heartbeat's findings while it runs: a measured round trip, or a link that is closed
    // or left a ping unanswered.
    void latencyMeasured(qint64 latencyMs);
    void latencyLost();
};

using RobotCommunicatorPtr = std::shared_ptr<RobotCommunicator>;

// One WebSocket connection used as the working link (port 8889, serial first) or as a
// short control link (port 8888, no serial frame).
class WsCommunicator : public RobotCommunicator {
    Q_OBJECT
public:
    WsCommunicator(const QUrl& url, QString serial, bool autoSendSerial, LinkTimings timings = {},
                   LinkLimits limits = {}, Clock* clock = nullptr);
    ~WsCommunicator() override;

    QString serial() const override { return _serial; }
    bool autoSendSerial() const override { return _autoSendSerial; }
    bool isOpen() const override;
    bool hasClosed() const override { return _disposed || _ended; }
    QString closeCause() const override { return _closeCause; }
    BroadcastStream<QString>& rawMessageStream() override { return _rawMessageStream; }
    BroadcastStream<Json>& broadcastStateStream() override { return _broadcastStateStream; }
    BroadcastStream<ArmStateFrame>* armStateStream() override { return &_armStateStream; }

    void sendCommand(const Json& command) override;
    QCoro::Task<void> sendRawText(QString text) override;
    void startHeartbeat() override;
    void stopHeartbeat() override;
    QCoro::Task<void> dispose() override;

    QUrl url() const { return _url; }

    // One incoming text decoded for the link whose serial is `serial`.
    static Json decodeStateMessage(const QString& text, const QString& serial);
    // The binary frame sendCommand writes; empty when the command holds NaN or an infinity.
    static QByteArray buildCommandFrame(const QString& serial, const Json& command);

private:
    void onConnected();
    void onDisconnected();
    void onText(const QString& text);
    void onBinary(const QByteArray& bytes);
    void publish(const QString& text);
    // Hands a message to the raw stream, as text only when someone reads it.
    void addRaw(const QByteArray& bytes, const QString& text);
    void releaseHeldRaw();
    void sendPing();
    void onPong(qint64 timestamp);
    void rateLinkLost();
    QCoro::Task<bool> waitUntilOpen(std::chrono::milliseconds limit);

    QUrl _url;
    QString _serial;
    bool _autoSendSerial;
    LinkTimings _timings;
    LinkLimits _limits;
    Clock* _clock;
    QWebSocket _channel;
    QTimer* _heartbeatTimer = nullptr;
    StreamSubscription _pongSubscription;
    // The time stamp of the last ping until its pong arrives.
    std::optional<qint64> _unansweredPing;
    BroadcastStream<Json> _broadcastStateStream;
    BroadcastStream<QString> _rawMessageStream;
    BroadcastStream<ArmStateFrame> _armStateStream;
    ArmStateFrameDecoder _frameDecoder;
    // Messages kept for the raw stream's first listener, as they came (oldest first, a ring).
    struct HeldRaw {
        QByteArray bytes;
        QString text;
        bool isText = false;
    };
    std::vector<HeldRaw> _heldRaw;
    size_t _heldRawStart = 0;
    size_t _heldRawCount = 0;
    bool _disposed = false;
    bool _ended = false;
    QString _closeCause;
};

// Serial numbers become topics and file names: letters, digits, "_", "." and "-" only.
bool isValidSerial(const QString& serial);

// Builds "ws://host:port" from an IP address or host name; none when either is malformed.
std::optional<QUrl> buildLinkUrl(const QString& host, const QString& port);

// Opens a link from {"ip", "ws_port" (default "8888"), "serial"} and hands it back after a short
// pause, whether or not the connection came up. Throws CommunicatorException on bad input.
QCoro::Task<RobotCommunicatorPtr> createCommunicator(QMap<QString, QString> config, bool autoSendSerial = true,
                                                     LinkTimings timings = {}, LinkLimits limits = {},
                                                     Clock* clock = nullptr);
// The same for an address with its port number.
QCoro::Task<RobotCommunicatorPtr> createCommunicator(LinkAddress address, bool autoSendSerial = true,
                                                     LinkTimings timings = {}, LinkLimits limits = {},
                                                     Clock* clock = nullptr);
