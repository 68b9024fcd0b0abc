#pragma once

#include "communication/vr_codec.h"
#include "providers/core/provider_scope.h"
#include "services/vr_link_settings.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <optional>

// Announces the station to headsets on the LAN: one UDP datagram a second.
class VrBeacon : public QObject {
    Q_OBJECT
public:
    explicit VrBeacon(QObject* parent = nullptr);

    // Binds `bindAddress` (port chosen by the system) and starts sending; the error text when
    // the socket cannot be bound. Without `localIp` the timer runs and nothing is sent.
    std::optional<QString> start(const QHostAddress& bindAddress, const std::optional<QString>& localIp,
                                 const QList<QHostAddress>& targets, quint16 port, int serverPort,
                                 std::chrono::milliseconds interval);
    void stop();
    void sendBeacon();
    bool running() const { return _timer.isActive(); }

private:
    QUdpSocket* _socket = nullptr;
    QTimer _timer;
    QByteArray _bytes;
    std::optional<QString> _localIp;
    QList<QHostAddress> _targets;
    quint16 _port = 0;
};

// The WebSocket server of the VR page: picks the LAN address, binds (with retries), announces
// itself, serves one headset at a time, answers pings, hands decoded hand samples on and streams
// the joint angles back. Plain TCP first, so a request that is no upgrade gets its 400 and one
// carrying an Origin (a web page) its 403 before anything of WebSocket runs.
class VrLinkServer : public QObject {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const VrHandSample&)> sample;
        std::function<void()> clientLost;
        std::function<void(const QString&)> notice;
    };

    static constexpr qsizetype maxRequestHead = 8 * 1024;
    // Qt closes with 1009 above its own limits: keep them well above ours.
    static constexpr qint64 qtMessageLimit = 1024 * 1024;

    VrLinkServer(ProviderScope& scope, VrLinkSettings settings, Callbacks callbacks, QObject* parent = nullptr);
    ~VrLinkServer() override;

    // Address lookup, then bind, then the beacon.
    void start();
    // The page closes: timers and the client go at once, the server after the linger time;
    // the object deletes itself then. No callback runs any more.
    void shutdown();

    bool ipLoading() const { return _ipLoading; }
    std::optional<QString> localIp() const { return _localIp; }
    bool listening() const { return _tcp.isListening(); }
    QHostAddress serverAddress() const { return _tcp.serverAddress(); }
    bool hasClient() const { return _client != nullptr; }
    qint64 lastSeq() const { return _lastSeq; }
    qint64 feedbackSeq() const { return _feedbackSeq; }
    const VrBeacon& beacon() const { return _beacon; }

    // One tick of each timer; public so tests can drive them.
    void sendJointFeedback();
    void checkWatchdog();

signals:
    // ipLoading or localIp changed.
    void addressChanged();
    void clientChanged();

private:
    qint64 nowMs() const;
    void lookUpAddress();
    void tryBind(int attempt);
    void startBeacon();
    void onTcpConnection();
    void inspectRequest(QTcpSocket* socket);
    void reject(QTcpSocket* socket, const char* status);
    void acceptClient(QWebSocket* client);
    void onBinary(QWebSocket* socket, const QByteArray& bytes);
    void onClientEnded(QWebSocket* socket);
    void cleanup();
    void notice(const QString& text);

    QPointer<ProviderScope> _scope;
    VrLinkSettings _settings;
    Callbacks _callbacks;
    QTcpServer _tcp;
    QWebSocketServer _ws;
    QPointer<QWebSocket> _client;
    VrBeacon _beacon;
    QTimer _retryTimer;
    QTimer _feedbackTimer;
    QTimer _watchdogTimer;
    int _attempt = 0;
    bool _closing = false;
    bool _ipLoading = true;
    std::optional<QString> _localIp;
    qint64 _lastSeq = -1;
    VrIncomingFrame _frame;  // decoded into again and again: its hand list keeps its storage
    std::optional<qint64> _lastMessageMs;
    qint64 _feedbackSeq = 0;
};
