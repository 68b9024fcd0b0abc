#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>

#include <optional>

// One controller as the fake headset sends it.
struct FakeHand {
    double posX = 0, posY = 0, posZ = 0;
    double rotW = 1, rotX = 0, rotY = 0, rotZ = 0;
    double trigger = 0;
    double grip = 0;
    quint64 buttons = 0;
};

// How a hand frame is written, so tests can send the kinds a headset must not.
struct FakeFrameKinds {
    bool seqAsFloat = false;
    enum class Ts { float64, float32, integer, missing } ts = Ts::float64;
    bool posXAsInteger = false;
};

// A headset app: a WebSocket client that sends pings and MessagePack hand frames and records
// everything the station sends back.
class FakeVrHeadset : public QObject {
    Q_OBJECT
public:
    explicit FakeVrHeadset(QObject* parent = nullptr);

    // `origin` sends an Origin header as a browser would.
    void open(const QUrl& url, const std::optional<QString>& origin = std::nullopt);
    bool waitConnected(int ms = 5000);
    bool connected() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    bool waitDisconnected(int ms = 5000);
    void close() { _socket.close(); }

    static QByteArray handFrame(qint64 seq, const std::optional<FakeHand>& left, const std::optional<FakeHand>& right,
                                FakeFrameKinds kinds = {});
    void sendHands(qint64 seq, const std::optional<FakeHand>& left, const std::optional<FakeHand>& right,
                   FakeFrameKinds kinds = {});
    void sendBinary(const QByteArray& bytes) { _socket.sendBinaryMessage(bytes); }
    void sendText(const QString& text) { _socket.sendTextMessage(text); }
    // {"type":"ping"} as a binary frame (as the headset does) or as text.
    void sendPing(bool binary = true);

    const QStringList& texts() const { return _texts; }
    const QList<QByteArray>& binaries() const { return _binaries; }
    // "seq" of each joint feedback received.
    QList<qint64> feedbackSeqs() const;
    QWebSocket& socket() { return _socket; }

    // One raw HTTP request on a fresh TCP connection; the first line of the answer.
    static QByteArray rawRequest(const QHostAddress& host, quint16 port, const QByteArray& request, int ms = 5000);

private:
    QWebSocket _socket;
    QStringList _texts;
    QList<QByteArray> _binaries;
};

// Receives the station's discovery beacons.
class FakeBeaconListener : public QObject {
    Q_OBJECT
public:
    explicit FakeBeaconListener(QObject* parent = nullptr);
    bool bind(const QHostAddress& address, quint16 port);
    const QList<QByteArray>& datagrams() const { return _datagrams; }

private:
    QUdpSocket _socket;
    QList<QByteArray> _datagrams;
};
