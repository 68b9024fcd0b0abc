/*
 * Tests the byte and text side of the VR link: choosing the local address, the messages sent to
 * the headset, the connection hint, and decoding of binary frames. Incoming frames are built with
 * msgpack field by field, through frame() and its helpers, so that a row can hold a wrong type, a
 * missing field or a false size. decodeBinary receives lastSeq by reference and both reads and
 * advances it, so the tests look at that variable as well as at the decoded frame. The helpers
 * share the pointer writing, which is valid just while frame() runs its callback.
 */
#include "communication/local_ipv4.h"
#include "communication/msgpack_float64.h"
#include "communication/vr_codec.h"
#include "services/vr_link_settings.h"
#include "utils/vr_connection_hint.h"
#include "support/test_class.h"

#include <QTest>

#include <msgpack.hpp>

#include <functional>

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// The buffer of the frame being written.
msgpack::sbuffer* writing = nullptr;

// Call it from within a frame() callback, where writing is set. It appends to the same buffer as
// the packer, so the order of the calls is the order of the fields.
void real(double value)
{
    packFloat64(*writing, value);
}

// A frame written field by field, so a test can put any kind in any place.
QByteArray frame(const std::function<void(Packer&)>& write)
{
    msgpack::sbuffer buffer;
    writing = &buffer;
    Packer packer(buffer);
    write(packer);
    writing = nullptr;
    // Copies the bytes out, since the buffer is destroyed on return.
    return QByteArray(buffer.data(), qsizetype(buffer.size()));
}

void key(Packer& p, const char* k)
{
    p.pack(std::string(k));
}

// {"PosX": x, "GripAxis": grip, "Buttons": buttons}
void hand(Packer& p, double x, double grip, quint64 buttons)
{
    // The count goes first and msgpack has no end marker, so it must equal the number of key and
    // value pairs that follow. The same holds for the other maps built here.
    p.pack_map(3);
    key(p, "PosX");
    real(x);
    key(p, "GripAxis");
    real(grip);
    key(p, "Buttons");
    p.pack_uint64(buttons);
}

// A valid frame with a right hand and a fixed ts; the defaults give a hand at x 0.1 with nothing
// pressed.
QByteArray handFrame(qint64 seq, double x = 0.1, double grip = 0.0, quint64 buttons = 0)
{
    return frame([&](Packer& p) {
        p.pack_map(3);
        key(p, "seq");
        p.pack_int64(seq);
        key(p, "ts");
        real(1.5);
        key(p, "righthand");
        hand(p, x, grip, buttons);
    });
}

// Builds an interface entry from literals, keeping the addresses in the given order.
InterfaceAddresses iface(const char* name, std::initializer_list<const char*> addresses)
{
    InterfaceAddresses entry{QString::fromUtf8(name), {}};
    for (const char* a : addresses) {
        entry.addresses.append(QHostAddress(QString::fromLatin1(a)));
    }
    return entry;
}

}  // namespace

class TestVrCodec : public QObject {
    Q_OBJECT
private slots:
    void pickLocalIPv4_data()
    {
        QTest::addColumn<QList<InterfaceAddresses>>("interfaces");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en0 without 192.168, en1 unnamed") << QList{iface("en0", {"10.0.0.5"}), iface("en1", {"192.168.1.20"})}
                                                         << "10.0.0.5";
        // Clash is listed first and has a 192.168 address, yet it is passed over.
        QTest::newRow("Clash skipped") << QList{iface("Clash", {"192.168.0.2"}), iface("en0", {"192.168.1.7"})}
                                       << "192.168.1.7";
        QTest::newRow("Linux names: second pass") << QList{iface("lo", {"127.0.0.1"}), iface("wlp2s0", {"192.168.1.30"}),
                                                           iface("enp3s0", {"10.1.1.1"})}
                                                  << "192.168.1.30";
        QTest::newRow("IPv6 and loopback skipped") << QList{iface("eth0", {"fe80::1", "127.0.0.2", "192.168.5.5"})}
                                                   << "192.168.5.5";
        // Bluetooth in the name does not rule an interface out here; its address is taken ahead of
        // that of wlan0.
        QTest::newRow("Bluetooth with Wi-Fi in name") << QList{iface("Bluetooth Wi-Fi", {"192.168.9.9"}), iface("wlan0", {"172.16.0.4"})}
                                                      << "192.168.9.9";
        QTest::newRow("nothing") << QList{iface("lo", {"127.0.0.1", "::1"})} << "";
    }
    void pickLocalIPv4()
    {
        QFETCH(QList<InterfaceAddresses>, interfaces);
        QFETCH(QString, expected);
        // The leading :: selects the free function. Without it the name would resolve to this
        // slot, which takes no arguments.
        QCOMPARE(::pickLocalIPv4(interfaces).value_or(QString()), expected);
    }

    void sentBytes()
    {
        QCOMPARE(vr_codec::welcome(QStringLiteral("192.168.1.20")),
                 QByteArray(R"({"type":"welcome","message":"VR WebSocket 连接成功","server_ip":"192.168.1.20"})"));
        // Without an address the welcome carries a word for unknown, whereas the beacon below
        // carries an empty string.
        QVERIFY(vr_codec::welcome(std::nullopt).endsWith(QByteArray(R"("server_ip":"未知"})")));
        QCOMPARE(vr_codec::pong(1700000000123), QByteArray(R"({"type":"pong","timestamp":1700000000123})"));
        QCOMPARE(vr_codec::beacon(QStringLiteral("192.168.1.20"), 8899),
                 QByteArray(R"({"type":"vantor-arm-vr-discovery","ip":"192.168.1.20","port":8899})"));
        QCOMPARE(vr_codec::beacon(std::nullopt, 8899), QByteArray(R"({"type":"vantor-arm-vr-discovery","ip":"","port":8899})"));
        // The time goes in as 1500 milliseconds and comes out as ts 1.5, in seconds.
        const QByteArray feedback = vr_codec::jointFeedback(1, 1500, {0.0, 0.5, 1.0, 0.0, 0.0, -1.0});
        // The start is compared as raw bytes because unpacking into a map, as done next, loses the
        // order of the fields and the format of the numbers.
        QCOMPARE(feedback.left(10).toHex(' '), QByteArray("83 a3 73 65 71 01 a2 74 73 cb"));
        msgpack::object_handle handle = msgpack::unpack(feedback.constData(), size_t(feedback.size()));
        const auto map = handle.get().as<std::map<std::string, msgpack::object>>();
        QCOMPARE(map.at("ts").as<double>(), 1.5);
        QCOMPARE(map.at("joints").as<std::vector<double>>(), (std::vector<double>{0.0, 0.5, 1.0, 0.0, 0.0, -1.0}));
        QCOMPARE(defaultBeaconTargets(QStringLiteral("192.168.1.20")),
                 (QList<QHostAddress>{QHostAddress::Broadcast, QHostAddress(QStringLiteral("192.168.1.255"))}));
    }

    void connectionHint()
    {
        // With the first argument true the hint says that the address is still being fetched; with
        // false, a missing address is reported as a failure.
        QCOMPARE(VrConnectionHint::build(true, std::nullopt, 8899), QStringLiteral("正在获取本机地址..."));
        QCOMPARE(VrConnectionHint::build(false, QStringLiteral("192.168.1.20"), 8899),
                 QStringLiteral("请在 VR 设备中连接至192.168.1.20:8899"));
        // An address of blanks alone counts as no address.
        QCOMPARE(VrConnectionHint::build(false, QStringLiteral("  "), 8899), QStringLiteral("未获取到可用 IP，请检查网络后重试"));
        QCOMPARE(VrConnectionHint::build(false, std::nullopt, 8899), QStringLiteral("未获取到可用 IP，请检查网络后重试"));
    }

    // Which frames are taken, how many hands they give and what becomes of lastSeq.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("lastSeqBefore");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("hands");
        QTest::addColumn<qint64>("lastSeqAfter");
        const int dropped = int(VrIncomingFrame::Kind::dropped);
        const int ping = int(VrIncomingFrame::Kind::ping);
        const int hands = int(VrIncomingFrame::Kind::hands);
        // A row reads: bytes, lastSeq before, kind, number of hands, lastSeq after. Here 5 is
        // newer than -1, so the frame is taken and lastSeq becomes 5.
        QTest::newRow("right hand") << handFrame(5) << qint64(-1) << hands << 1 << qint64(5);
        QTest::newRow("old seq") << handFrame(5) << qint64(7) << dropped << 0 << qint64(7);
        // An equal seq is dropped as well; it has to be strictly greater.
        QTest::newRow("same seq") << handFrame(7) << qint64(7) << dropped << 0 << qint64(7);
        // 2^40 must come through whole; cut to 32 bits it would be 0 and look older than 1.
        QTest::newRow("seq beyond 32 bits") << handFrame(qint64(1) << 40) << qint64(1) << hands << 1 << (qint64(1) << 40);
        // 8.0 is a whole number but has the wrong type, so the frame is dropped and lastSeq stays.
        QTest::newRow("float seq") << frame([](Packer& p) {
            p.pack_map(2); key(p, "seq"); real(8); key(p, "ts"); real(1);
        }) << qint64(-1) << dropped << 0 << qint64(-1);
        // An integer ts is refused, while the float32 in the next row is accepted.
        QTest::newRow("integer ts") << frame([](Packer& p) {
            p.pack_map(2); key(p, "seq"); p.pack_int64(8); key(p, "ts"); p.pack_int64(1);
        }) << qint64(-1) << dropped << 0 << qint64(-1);
        // A frame with seq and ts but no hand is still of the kind hands. Its list is empty and
        // its seq is recorded.
        QTest::newRow("float32 ts") << frame([](Packer& p) {
            p.pack_map(2); key(p, "seq"); p.pack_int64(8); key(p, "ts"); p.pack_float(1.5f);
        }) << qint64(-1) << hands << 0 << qint64(8);
        QTest::newRow("missing ts") << frame([](Packer& p) {
            p.pack_map(1); key(p, "seq"); p.pack_int64(8);
        }) << qint64(-1) << dropped << 0 << qint64(-1);
        // The seq still counts; the hand is dropped.
        QTest::newRow("integer PosX") << frame([](Packer& p) {
            p.pack_map(3); key(p, "seq"); p.pack_int64(9); key(p, "ts"); real(1);
            key(p, "righthand"); p.pack_map(1); key(p, "PosX"); p.pack_int64(0);
        }) << qint64(-1) << hands << 0 << qint64(9);
        // As with a bad PosX, the damage is limited to the hand: the frame is taken and lastSeq
        // moves to 9.
        QTest::newRow("non-map hand") << frame([](Packer& p) {
            p.pack_map(3); key(p, "seq"); p.pack_int64(9); key(p, "ts"); real(1);
            key(p, "lefthand"); p.pack_array(0);
        }) << qint64(-1) << hands << 0 << qint64(9);
        QTest::newRow("both hands") << frame([](Packer& p) {
            p.pack_map(4); key(p, "seq"); p.pack_int64(3); key(p, "ts"); real(1);
            key(p, "righthand"); hand(p, 0.2, 0, 0); key(p, "lefthand"); hand(p, 0.1, 0, 0);
        }) << qint64(-1) << hands << 2 << qint64(3);
        QTest::newRow("not a map") << frame([](Packer& p) { p.pack_array(1); p.pack_int64(1); })
                                   << qint64(-1) << dropped << 0 << qint64(-1);
        // 0xc1 is the one byte that msgpack never assigns.
        QTest::newRow("not msgpack") << QByteArray("\xc1\xc1") << qint64(-1) << dropped << 0 << qint64(-1);
        // JSON text inside a binary message is recognised as a ping and leaves lastSeq alone.
        QTest::newRow("binary ping") << QByteArray(R"({"type":"ping","t":1})") << qint64(-1) << ping << 0 << qint64(-1);
        // 0xff cannot occur in UTF-8, so this otherwise valid ping is dropped.
        QTest::newRow("bad UTF-8 ping") << QByteArray("{\"type\":\"ping\",\"x\":\"\xff\"}") << qint64(-1) << dropped << 0
                                        << qint64(-1);
        // Five bytes that declare 2^32 - 1 map entries.
        QTest::newRow("huge declared map") << QByteArray("\xdf\xff\xff\xff\xff", 5) << qint64(-1) << dropped << 0
                                           << qint64(-1);
        // Each byte opens an array of one element, giving 40 levels with no value at the bottom.
        QTest::newRow("deep nesting") << QByteArray(40, '\x91') << qint64(-1) << dropped << 0 << qint64(-1);
        // Starts with the frame accepted in the first row, then grows past maxFrameBytes; lastSeq
        // must not pick up the 5.
        QTest::newRow("over the limit") << (handFrame(5) + QByteArray(vr_codec::maxFrameBytes, '\0')) << qint64(-1)
                                        << dropped << 0 << qint64(-1);
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, lastSeqBefore);
        QFETCH(int, kind);
        QFETCH(int, hands);
        QFETCH(qint64, lastSeqAfter);
        // A working copy, which decodeBinary may change.
        qint64 lastSeq = lastSeqBefore;
        const VrIncomingFrame decoded = vr_codec::decodeBinary(bytes, lastSeq);
        QCOMPARE(int(decoded.kind), kind);
        QCOMPARE(int(decoded.hands.size()), hands);
        QCOMPARE(lastSeq, lastSeqAfter);
    }

    void handFields_data()
    {
        QTest::addColumn<double>("grip");
        QTest::addColumn<quint64>("buttons");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("a");
        QTest::addColumn<bool>("b");
        QTest::addColumn<bool>("triggerClick");
        // 17 is 16 + 1: bit 0 is A and bit 4 the trigger click. The next row sets bit 1, which is
        // B.
        QTest::newRow("Buttons 17") << 0.0 << quint64(17) << false << true << false << true;
        QTest::newRow("Buttons 2") << 0.0 << quint64(2) << false << false << true << false;
        // Bit 40 is set beside bit 0, and A is still all that is reported.
        QTest::newRow("high bits ignored") << 0.0 << ((quint64(1) << 40) | 1) << false << true << false << false;
        // The hold needs a grip strictly above 0.7, as this row and the next show.
        QTest::newRow("GripAxis 0.7") << 0.7 << quint64(0) << false << false << false << false;
        QTest::newRow("GripAxis 0.70001") << 0.70001 << quint64(0) << true << false << false << false;
    }
    void handFields()
    {
        QFETCH(double, grip);
        QFETCH(quint64, buttons);
        QFETCH(bool, hold);
        QFETCH(bool, a);
        QFETCH(bool, b);
        QFETCH(bool, triggerClick);
        qint64 lastSeq = -1;
        const VrIncomingFrame decoded = vr_codec::decodeBinary(handFrame(1, 0.25, grip, buttons), lastSeq);
        QCOMPARE(decoded.hands.size(), size_t(1));
        const VrHandSample& sample = decoded.hands.front();
        QCOMPARE(sample.side, QStringLiteral("right"));
        QCOMPARE(sample.x, 0.25);
        // The frame has no rotation fields; the missing qw becomes 1, not 0.
        QCOMPARE(sample.qw, 1.0);
        QCOMPARE(sample.gripperHold, hold);
        QCOMPARE(sample.aPressed, a);
        QCOMPARE(sample.bPressed, b);
        QCOMPARE(sample.triggerClick, triggerClick);
    }

    // The frame writes the right hand first, yet the decoded list starts with the left.
    void bothHandsLeftFirst()
    {
        qint64 lastSeq = -1;
        const QByteArray bytes = frame([](Packer& p) {
            p.pack_map(4); key(p, "seq"); p.pack_int64(3); key(p, "ts"); real(1);
            key(p, "righthand"); hand(p, 0.2, 0, 0); key(p, "lefthand"); hand(p, 0.1, 0, 0);
        });
        const VrIncomingFrame decoded = vr_codec::decodeBinary(bytes, lastSeq);
        QCOMPARE(decoded.hands.at(0).side, QStringLiteral("left"));
        QCOMPARE(decoded.hands.at(1).side, QStringLiteral("right"));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestVrCodec)
#include "test_vr_codec.moc"
