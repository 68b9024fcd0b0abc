/*
 * Plays the headset's side of the link: it packs MessagePack hand frames, sends them over a
 * WebSocket and keeps the messages that come back. Signal handlers gather those messages, so the
 * lists grow only while events are being processed. open() just begins the handshake, so
 * waitConnected() belongs before the first send. A second class collects UDP datagrams in the same
 * way, while rawRequest() works on a socket of its own and touches none of this state.
 */
#include "fake_vr_headset.h"

#include "test_wait.h"

#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>

#include "communication/msgpack_float64.h"

#include <msgpack.hpp>

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

void packKey(Packer& p, const char* key)
{
    p.pack(std::string(key));
}

// The map header promises ten entries and the code must write just that many: PosX, the eight in
// reals, and Buttons. The packer and packFloat64() write to the same buffer, so keys and values
// land in call order.
void packHand(msgpack::sbuffer& buffer, Packer& p, const FakeHand& hand, const FakeFrameKinds& kinds)
{
    p.pack_map(10);
    packKey(p, "PosX");
    if (kinds.posXAsInteger) {
        // The cast drops the fraction, so 0.75 is sent as 0.
        p.pack_int64(qint64(hand.posX));
    } else {
        packFloat64(buffer, hand.posX);
    }
    const std::pair<const char*, double> reals[] = {{"PosY", hand.posY}, {"PosZ", hand.posZ}, {"RotW", hand.rotW},
                                                    {"RotX", hand.rotX}, {"RotY", hand.rotY}, {"RotZ", hand.rotZ},
                                                    {"TriggerAxis", hand.trigger}, {"GripAxis", hand.grip}};
    for (const auto& [key, value] : reals) {
        packKey(p, key);
        packFloat64(buffer, value);
    }
    packKey(p, "Buttons");
    p.pack_uint64(hand.buttons);
}

}  // namespace

FakeVrHeadset::FakeVrHeadset(QObject* parent) : QObject(parent)
{
    connect(&_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { _texts.append(text); });
    connect(&_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { _binaries.append(bytes); });
}

void FakeVrHeadset::open(const QUrl& url, const std::optional<QString>& origin)
{
    QNetworkRequest request(url);
    if (origin) {
        request.setRawHeader("Origin", origin->toUtf8());
    }
    _socket.open(request);
}

bool FakeVrHeadset::waitConnected(int ms)
{
    return testwait::until([this] { return connected(); }, ms);
}

bool FakeVrHeadset::waitDisconnected(int ms)
{
    // A socket that was never opened is already in this state, so the condition also holds before
    // open().
    return testwait::until([this] { return _socket.state() == QAbstractSocket::UnconnectedState; }, ms);
}

QByteArray FakeVrHeadset::handFrame(qint64 seq, const std::optional<FakeHand>& left,
                                    const std::optional<FakeHand>& right, FakeFrameKinds kinds)
{
    msgpack::sbuffer buffer;
    Packer p(buffer);
    const bool ts = kinds.ts != FakeFrameKinds::Ts::missing;
    // The entry count is written ahead of the entries, so it is worked out first: seq plus each
    // optional part, which makes 3 for a frame with ts and one hand.
    p.pack_map(uint32_t(1 + (ts ? 1 : 0) + (left ? 1 : 0) + (right ? 1 : 0)));
    packKey(p, "seq");
    if (kinds.seqAsFloat) {
        packFloat64(buffer, double(seq));
    } else {
        p.pack_int64(seq);
    }
    if (ts) {
        packKey(p, "ts");
        switch (kinds.ts) {
        case FakeFrameKinds::Ts::float32:
            p.pack_float(12.5f);
            break;
        case FakeFrameKinds::Ts::integer:
            p.pack_int64(12);
            break;
        // Only float64 gets here, since missing was ruled out by the check on ts above.
        default:
            packFloat64(buffer, 12.5);
        }
    }
    if (left) {
        packKey(p, "lefthand");
        packHand(buffer, p, *left, kinds);
    }
    if (right) {
        packKey(p, "righthand");
        packHand(buffer, p, *right, kinds);
    }
    return QByteArray(buffer.data(), qsizetype(buffer.size()));
}

void FakeVrHeadset::sendHands(qint64 seq, const std::optional<FakeHand>& left, const std::optional<FakeHand>& right,
                              FakeFrameKinds kinds)
{
    _socket.sendBinaryMessage(handFrame(seq, left, right, kinds));
}

void FakeVrHeadset::sendPing(bool binary)
{
    const QByteArray ping = R"({"type":"ping"})";
    if (binary) {
        _socket.sendBinaryMessage(ping);
    } else {
        _socket.sendTextMessage(QString::fromUtf8(ping));
    }
}

QList<qint64> FakeVrHeadset::feedbackSeqs() const
{
    QList<qint64> seqs;
    for (const QByteArray& bytes : _binaries) {
        try {
            const msgpack::object_handle handle = msgpack::unpack(bytes.constData(), size_t(bytes.size()));
            const auto map = handle.get().as<std::map<std::string, msgpack::object>>();
            seqs.append(map.at("seq").as<qint64>());
        } catch (const std::exception&) {
            // Undecodable bytes or a missing seq give -1, which keeps the result in step with
            // binaries(), entry for entry.
            seqs.append(-1);
        }
    }
    return seqs;
}

QByteArray FakeVrHeadset::rawRequest(const QHostAddress& host, quint16 port, const QByteArray& request, int ms)
{
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(testwait::ms(ms))) {
        return {};
    }
    socket.write(request);
    QByteArray answer;
    const bool answered = testwait::until(
        [&] {
            answer += socket.readAll();
            return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    Q_UNUSED(answered);
    // Without a line end indexOf() gives -1 and left() then returns an empty array, so a partial
    // first line is not passed on.
    return answer.left(answer.indexOf("\r\n"));
}

FakeBeaconListener::FakeBeaconListener(QObject* parent) : QObject(parent)
{
    connect(&_socket, &QUdpSocket::readyRead, this, [this] {
        // QUdpSocket holds back further readyRead signals until the waiting datagram is read, so
        // the loop drains the queue.
        while (_socket.hasPendingDatagrams()) {
            QByteArray datagram(qsizetype(_socket.pendingDatagramSize()), '\0');
            _socket.readDatagram(datagram.data(), datagram.size());
            _datagrams.append(datagram);
        }
    });
}

bool FakeBeaconListener::bind(const QHostAddress& address, quint16 port)
{
    return _socket.bind(address, port);
}
