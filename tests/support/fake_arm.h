#pragma once

#include "utils/json_read.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <optional>

// One scripted answer of the control service: a JSON reply, or raw text (noise), after a delay.
struct ControlStep {
    Json message{};        // sent as compact JSON when rawText is empty
    QString rawText{};     // sent as is
    int delayMs = 0;       // counted from the request (or from the previous step)
};

// What the control service does with one request type.
struct ControlScript {
    QList<ControlStep> steps;  // empty: silence
    bool closeAfter = false;   // close the connection after the last step
};

// A stand-in for the arm's control service (8888) and arm link (8889) on a loopback address.
// Records every request and frame, answers by script and streams state.
class FakeArm : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress host = QHostAddress(QStringLiteral("127.0.0.1"));
        quint16 controlPort = 8888;
        quint16 linkPort = 8889;
        QString serial = QStringLiteral("S1");
    };

    explicit FakeArm(Options options, QObject* parent = nullptr);
    ~FakeArm() override;

    // Listens on both ports; false (with errorString) when a port is taken.
    bool start();
    void stop();
    QString errorString() const { return _error; }
    const Options& options() const { return _options; }

    // Control service.
    void script(const QString& requestType, ControlScript script);
    void scriptReply(const QString& requestType, const Json& reply, int delayMs = 0);
    void clearScripts() { _scripts.clear(); }
    const QList<Json>& controlRequests() const { return _controlRequests; }
    QList<Json> controlRequests(const QString& type) const;
    int controlConnections() const { return _controlConnections; }
    // Answers set_config with config_ack and select_sn with select_ack "started".
    void scriptConnectAcks();
    // Answers set_display_name (when no script is set) with an ack naming the requested name,
    // as a real arm does, and remembers the name.
    void setEchoDisplayName(bool echo) { _echoDisplayName = echo; }
    QString displayName() const { return _displayName; }
    // The TXT attributes an arm announces over mDNS.
    QMap<QString, QString> announcementTxt(const QString& swVersion = QStringLiteral("1.0.0")) const;
    int openControlClients() const;
    // Answers control requests that no script covers (the camera model plugs in here); none
    // from it means silence.
    using ControlFallback = std::function<std::optional<Json>(const Json& request)>;
    void setControlFallback(ControlFallback fallback) { _controlFallback = std::move(fallback); }
    const ControlFallback& controlFallback() const { return _controlFallback; }

    // Arm link.
    void setAnswerPings(bool answer) { _answerPings = answer; }
    // Pongs carry the ping's time stamp; a delay makes the measured latency larger.
    void setPongDelay(int ms) { _pongDelayMs = ms; }
    const QStringList& serialFrames() const { return _serialFrames; }
    const QList<QByteArray>& commandFrames() const { return _commandFrames; }
    QList<Json> commands() const;
    const QStringList& linkTextFrames() const { return _linkTexts; }
    int openLinkClients() const;
    // Drops every arm-link connection without a close handshake, as an arm link that dies
    // does; the control service and the listening ports stay.
    void abortLinkClients();
    // Ends every arm-link connection with a close frame, as an arm that stops its link does.
    void closeLinkClients();
    // Ends every arm-link connection with a TCP reset, as a crashed host or a middlebox does.
    void resetLinkClients();

    // Sends to every link client whose serial frame matched.
    void sendState(const Json& state);
    void sendLinkBinary(const QByteArray& bytes);
    void sendLinkText(const QString& text);
    // Streams a moving full_arm_state at `hz` until stopStreaming(), one message per frame.
    void startStreaming(double hz);
    // Streams the same state over and over: an arm standing still.
    void setStreamStill(bool still);
    void stopStreaming();

    static QByteArray stateFrame(const QString& serial, const Json& state);
    static Json movingState(qint64 tick);

signals:
    void controlRequestReceived(const Json& request);
    void commandReceived(const Json& command);
    void linkClientReady(const QString& serial);
    // A new arm-link connection, before its first frame.
    void linkConnected(QWebSocket* socket);
    void displayNameChanged(const QString& name);

private:
    void onControlConnection();
    void onLinkConnection();
    void onControlText(QWebSocket* socket, const QString& text);
    void onLinkText(QWebSocket* socket, const QString& text);
    void onLinkBinary(const QByteArray& bytes);
    void runScript(QPointer<QWebSocket> socket, const ControlScript& script);

    Options _options;
    QString _error;
    QWebSocketServer _control;
    QWebSocketServer _link;
    QHash<QString, ControlScript> _scripts;
    ControlFallback _controlFallback;
    QList<Json> _controlRequests;
    int _controlConnections = 0;
    QList<QPointer<QWebSocket>> _controlClients;
    QList<QPointer<QWebSocket>> _linkClients;
    QList<QPointer<QWebSocket>> _readyLinkClients;
    QStringList _serialFrames;
    QList<QByteArray> _commandFrames;
    QStringList _linkTexts;
    bool _answerPings = true;
    bool _echoDisplayName = false;
    QString _displayName;
    int _pongDelayMs = 0;
    QTimer _streamTimer;
    qint64 _tick = 0;
    void streamDue();
    QElapsedTimer _streamClock;
    double _streamHz = 50;
    qint64 _streamSent = 0;
    bool _streamStill = false;
};
