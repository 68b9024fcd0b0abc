/*
 * Runs a real VrLinkServer on the test host and talks to it with fake headsets and raw requests.
 * It covers start and failed start, the welcome, pongs and beacon, refused requests, replacement
 * of a client and the silence watchdog. LinkFixture owns the providers, the clock and the lists
 * that the server's callbacks fill; its destructor shuts the server down and waits until it is
 * gone, because the tests reuse port 8899. Network results arrive through the event loop, hence
 * the waiting macros, while feedback and watchdog are called directly.
 */
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "services/vr_link_server.h"
#include "support/fake_vr_headset.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

// Differs from the default beacon port 8898, which is pinned further down.
constexpr quint16 beaconPort = 18898;

// Settings confined to the test host. The clock is kept as a pointer and must outlive the server
// that uses it.
VrLinkSettings loopbackSettings(const Clock* clock)
{
    VrLinkSettings settings;
    settings.bindAddress = testHost();
    settings.interfaces = [] {
        return QList<InterfaceAddresses>{{QStringLiteral("wlp2s0"), {QHostAddress(QStringLiteral("192.168.1.20"))}}};
    };
    settings.beaconTargets = [](const QString&) { return QList<QHostAddress>{testHost()}; };
    settings.beaconPort = beaconPort;
    settings.clock = clock;
    // Short waits keep the failed-start and shutdown tests fast; the defaults are 2000 and 800 ms.
    settings.timings.bindRetry = std::chrono::milliseconds(20);
    settings.timings.serverLinger = std::chrono::milliseconds(20);
    // The tests drive feedback and watchdog ticks themselves.
    settings.timings.jointFeedback = std::chrono::hours(1);
    settings.timings.watchdog = std::chrono::hours(1);
    return settings;
}

// A server on the test address with recording callbacks.
struct LinkFixture {
    ProviderScope scope;
    ManualClock clock;
    QStringList notices;
    QList<VrHandSample> samples;
    int lost = 0;
    // Becomes null when the server object is deleted, which is how the tests see that a shutdown
    // has finished.
    QPointer<VrLinkServer> server;

    explicit LinkFixture(VrLinkSettings settings = {}, bool start = true)
    {
        // Settings without a bind address are replaced as a whole, so a test that changes other
        // fields must start from loopbackSettings.
        if (!settings.bindAddress) {
            settings = loopbackSettings(&clock);
        }
        server = new VrLinkServer(scope, settings,
                                  {[this](const VrHandSample& s) { samples.append(s); }, [this] { ++lost; },
                                   [this](const QString& text) { notices.append(text); }});
        if (start) {
            server->start();
        }
    }
    ~LinkFixture()
    {
        // A test may already have shut the server down and seen it deleted.
        if (server) {
            server->shutdown();
            QTRY_VERIFY(!server);
        }
    }

    bool waitListening() { return testwait::until([this] { return server->listening(); }, 5000); }
    QUrl url() const { return QUrl(QStringLiteral("ws://%1:8899/any/path").arg(testHost().toString())); }
};

// Ends without the blank line that closes a request head, so that a test can append an Origin
// header and then close it.
const QByteArray upgradeHead = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

}  // namespace

class TestVrLink : public QObject {
    Q_OBJECT
private slots:
    void timingsArePinned()
    {
        const VrLinkTimings t;
        QCOMPARE(t.jointFeedback.count(), 100);
        QCOMPARE(t.watchdog.count(), 10000);
        QCOMPARE(t.silenceLimitSeconds, 25);
        QCOMPARE(t.beacon.count(), 1000);
        QCOMPARE(t.bindRetry.count(), 2000);
        QCOMPARE(t.bindAttempts, 5);
        QCOMPARE(t.serverLinger.count(), 800);
        QCOMPARE(t.requestHead.count(), 5000);
        const VrLinkSettings s;
        QCOMPARE(s.port, quint16(8899));
        QCOMPARE(s.beaconPort, quint16(8898));
        // Server and beacon take every IPv4 interface unless the settings name an address.
        QCOMPARE(vrBindAddress(s), QHostAddress(QHostAddress::AnyIPv4));
        // A null clock is enough here, since vrBindAddress is asked for the address alone and no
        // server is built.
        QCOMPARE(vrBindAddress(loopbackSettings(nullptr)), testHost());
    }

    void welcomePongAndBeacon()
    {
        // Bound before the server exists, so the first beacon finds a listener.
        FakeBeaconListener beacon;
        QVERIFY(beacon.bind(testHost(), beaconPort));
        LinkFixture f;
        QVERIFY(f.waitListening());
        QCOMPARE(f.server->serverAddress(), testHost());
        QCOMPARE(f.notices, QStringList{QStringLiteral("WebSocket 服务器启动成功 (端口 8899)")});
        QTRY_VERIFY(!beacon.datagrams().isEmpty());
        QCOMPARE(beacon.datagrams().first(),
                 QByteArray(R"({"type":"vantor-arm-vr-discovery","ip":"192.168.1.20","port":8899})"));

        FakeVrHeadset headset;
        headset.open(f.url());
        QVERIFY(headset.waitConnected());
        QTRY_COMPARE(headset.texts().value(0),
                     QStringLiteral(R"({"type":"welcome","message":"VR WebSocket 连接成功","server_ip":"192.168.1.20"})"));
        QTRY_VERIFY(f.scope.read(vrClientConnectedProvider));
        headset.sendPing(false);
        headset.sendPing(true);
        // The welcome is counted too, so 2 means that one pong has arrived.
        QTRY_COMPARE(headset.texts().size(), 2);
        // The manual clock has not been advanced, so the timestamp is its starting value.
        QVERIFY(headset.texts().at(1).startsWith(QStringLiteral(R"({"type":"pong","timestamp":1700000000000})")));

        FakeHand right;
        right.posX = 0.25;
        right.buttons = 17;
        // Of the four frames, seq 4 gives one sample, 3 is older and gives none, 5 gives none
        // because of its field kinds, and 6 gives two: three samples in all.
        headset.sendHands(4, std::nullopt, right);
        headset.sendHands(3, std::nullopt, right);
        headset.sendHands(5, std::nullopt, right, {false, FakeFrameKinds::Ts::float64, true});
        headset.sendHands(6, right, right);
        // Frames arrive in order, so once 6 is recorded the earlier ones have been handled and the
        // samples can be counted.
        QTRY_COMPARE(f.server->lastSeq(), qint64(6));
        QCOMPARE(f.samples.size(), 3);
        QCOMPARE(f.samples.at(0).x, 0.25);
        QVERIFY(f.samples.at(0).aPressed && f.samples.at(0).triggerClick);
        // Frame 6 delivers its left hand before the right one.
        QCOMPARE(f.samples.at(1).side, QStringLiteral("left"));
        // An over-size frame is dropped like a malformed one; the client stays.
        headset.sendBinary(QByteArray(70 * 1024, 'x'));
        // The reply to this ping shows that the connection still works after the over-size frame.
        headset.sendPing(true);
        QTRY_COMPARE(headset.texts().size(), 3);
        QVERIFY(headset.connected());
    }

    void plainRequestsGet400AndOrigins403()
    {
        LinkFixture f;
        QVERIFY(f.waitListening());
        FakeVrHeadset headset;
        headset.open(f.url());
        QVERIFY(headset.waitConnected());
        // A well-formed request without an upgrade is refused with 400; the same upgrade that
        // headsets use is refused with 403 once it names an origin.
        QCOMPARE(FakeVrHeadset::rawRequest(testHost(), 8899, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                 QByteArray("HTTP/1.1 400 Bad Request"));
        QCOMPARE(FakeVrHeadset::rawRequest(testHost(), 8899, upgradeHead + "Origin: http://evil.example\r\n\r\n"),
                 QByteArray("HTTP/1.1 403 Forbidden"));
        // 9216 bytes without a single line end also get a 400.
        QCOMPARE(FakeVrHeadset::rawRequest(testHost(), 8899, QByteArray(9 * 1024, 'a')),
                 QByteArray("HTTP/1.1 400 Bad Request"));
        QVERIFY(f.notices.contains(QStringLiteral("已拒绝来自网页的 VR 连接")));
        // The current client stays.
        QTest::qWait(50);
        QVERIFY(headset.connected());
        QVERIFY(f.server->hasClient());
        // The same refusal seen from a WebSocket client that sends an origin: it must never reach
        // the connected state.
        FakeVrHeadset browser;
        browser.open(f.url(), QStringLiteral("http://evil.example"));
        // A quiet spell that nothing ends: not scaled like the waits that detect a failure.
        QVERIFY(!QTest::qWaitFor([&browser] { return browser.connected(); }, 500));
    }

    void replacementRestartsFeedback()
    {
        LinkFixture f;
        QVERIFY(f.waitListening());
        FakeVrHeadset first;
        first.open(f.url());
        QVERIFY(first.waitConnected());
        QTRY_VERIFY(f.server->hasClient());
        // Below six joints nothing goes out and the counter stays.
        f.scope.get(jointStatesProvider).updateAll({{1, MotorState{}}});
        // Called directly, because the fixture's feedback timer is set to an hour.
        f.server->sendJointFeedback();
        QCOMPARE(f.server->feedbackSeq(), qint64(0));
        JointStates six;
        for (int j = 1; j <= 6; ++j) {
            six.insert(j, MotorState{0.1 * j, 0, 0, 0});
        }
        f.scope.get(jointStatesProvider).updateAll(six);
        f.server->sendJointFeedback();
        f.server->sendJointFeedback();
        // Numbering starts at 1, so the call made with a single joint used up no number.
        QTRY_COMPARE(first.feedbackSeqs(), (QList<qint64>{1, 2}));

        FakeVrHeadset second;
        second.open(f.url());
        QVERIFY(second.waitConnected());
        QVERIFY(first.waitDisconnected());
        // The welcome shows that the server has taken over the second client; feedback sent after
        // it goes there.
        QTRY_COMPARE(second.texts().size(), 1);
        f.server->sendJointFeedback();
        // The counter starts again at 1 for the new client.
        QTRY_COMPARE(second.feedbackSeqs(), QList<qint64>{1});
        // Being replaced is not a loss: the callback stays silent and the provider still says
        // connected.
        QCOMPARE(f.lost, 0);
        QVERIFY(f.scope.read(vrClientConnectedProvider));
        // lastSeq stays across clients.
        FakeHand hand;
        second.sendHands(9, std::nullopt, hand);
        QTRY_COMPARE(f.server->lastSeq(), qint64(9));
    }

    void watchdogDropsASilentClient()
    {
        LinkFixture f;
        QVERIFY(f.waitListening());
        FakeVrHeadset headset;
        headset.open(f.url());
        QVERIFY(headset.waitConnected());
        QTRY_VERIFY(f.server->hasClient());
        // The limit is 25 seconds, yet 25.999 is tolerated and 26.000 is not: the silence counts
        // in whole seconds and must exceed the limit.
        f.clock.advance(25'999);
        f.server->checkWatchdog();
        QVERIFY(f.server->hasClient());
        f.clock.advance(1);
        f.server->checkWatchdog();
        // The server lets go of the client within the call, whereas the headset learns of it later
        // and has to be waited for.
        QVERIFY(!f.server->hasClient());
        QVERIFY(headset.waitDisconnected());
        QCOMPARE(f.scope.read(vrClientConnectedProvider), false);
        QVERIFY(f.lost >= 1);
    }

    void busyPortGivesUpAfterFiveAttempts()
    {
        // Holds the port before the fixture starts its server, so the attempts to listen fail.
        QTcpServer squatter;
        QVERIFY(squatter.listen(testHost(), 8899));
        LinkFixture f;
        // The list must hold this one notice: the failed attempts in between are not reported.
        // With the 20 ms retry the five attempts take a fraction of a second.
        QTRY_COMPARE(f.notices, QStringList{QStringLiteral("WebSocket 服务器启动失败，已重试 5 次")});
        QVERIFY(!f.server->listening());
        // The beacon must not announce a server that is not listening.
        QVERIFY(!f.server->beacon().running());
    }

    void closedMidStartBindsNothing()
    {
        LinkFixture f;
        // Follows start() with no event loop turn in between, so the shutdown meets a start still
        // under way.
        f.server->shutdown();
        QTRY_VERIFY(!f.server);
        // Five times the 20 ms retry, enough for a leftover attempt to show up by taking the port.
        QTest::qWait(100);
        QTcpServer probe;
        QVERIFY(probe.listen(testHost(), 8899));
        QVERIFY(f.notices.isEmpty());
    }

    void noLanAddress()
    {
        // The settings point to this clock instead of the fixture's. It is declared before g and
        // therefore outlives the server.
        ManualClock clock;
        VrLinkSettings settings = loopbackSettings(&clock);
        settings.interfaces = [] { return QList<InterfaceAddresses>{}; };
        LinkFixture g(settings);
        QVERIFY(g.waitListening());
        // Having no LAN address stops neither the server nor the beacon; the welcome then names
        // the address as unknown.
        QVERIFY(!g.server->localIp());
        QVERIFY(g.server->beacon().running());
        FakeVrHeadset headset;
        headset.open(g.url());
        QVERIFY(headset.waitConnected());
        QTRY_VERIFY(headset.texts().value(0).endsWith(QStringLiteral(R"("server_ip":"未知"})")));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestVrLink)
#include "test_vr_link.moc"
