// fake-headset: a VR headset app for trying the VR page without a headset. It connects to the
// station on a loopback address (given, or learnt from the station's beacon) and moves the right
// controller: A pressed once, grip held, a 5 cm circle at 0.25 Hz, the trigger sweeping.
#include "support/fake_vr_headset.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <cstdio>

// Plays a fixed hand movement to the station over a WebSocket, driven by timers on one event loop.
// Opening the connection starts the clock, the frame timer and the ping timer; each frame is
// computed from the time since then, and losing the connection ends the program. The address comes
// from the options, or the port from the first beacon heard. The handlers capture main's locals by
// reference, so those must live until exec() returns.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A fake VR headset for the station's VR page (loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Station address (127.0.0.0/8)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Station port."), QStringLiteral("port"),
                                        QStringLiteral("8899"));
    const QCommandLineOption beaconOption(QStringLiteral("beacon-port"),
                                          QStringLiteral("Wait for the station's beacon on this loopback port first."),
                                          QStringLiteral("port"));
    parser.addOptions({hostOption, portOption, beaconOption});
    parser.process(app);

    QHostAddress host(parser.value(hostOption));
    quint16 port = quint16(parser.value(portOption).toUInt());
    // A text that is not an address gives a null host, which is not loopback and is refused here
    // too.
    if (!host.isLoopback()) {
        std::fprintf(stderr, "fake-headset talks to loopback addresses only\n");
        return 2;
    }

    FakeVrHeadset headset;
    FakeBeaconListener beacon;
    QElapsedTimer clock;
    qint64 seq = 0;
    QTimer frames;
    QTimer pings;
    QObject::connect(&headset.socket(), &QWebSocket::connected, [&] {
        std::printf("connected\n");
        std::fflush(stdout);
        clock.start();
        // 20 ms between frames is 50 a second. The timers start only on connection, so nothing is
        // sent to a socket that is not open.
        frames.start(20);
        pings.start(1000);
    });
    QObject::connect(&headset.socket(), &QWebSocket::disconnected, [&] {
        std::printf("disconnected\n");
        app.quit();
    });
    QObject::connect(&pings, &QTimer::timeout, [&] { headset.sendPing(); });
    QObject::connect(&frames, &QTimer::timeout, [&] {
        const double t = double(clock.elapsed()) / 1000.0;
        // A quarter turn per second: at t = 0 the hand is at x 0.05, y 0; at t = 1 it is at x 0, y
        // 0.05; after 4 s the circle closes. 0.05 is the radius.
        const double turn = 2 * M_PI * 0.25 * t;
        FakeHand right;
        right.posX = 0.05 * std::cos(turn);
        right.posY = 0.05 * std::sin(turn);
        right.posZ = 1.0;
        // The button is down for the first 0.3 s and the grip closes after 0.6 s, so the press is
        // over well before the grip begins.
        right.buttons = t < 0.3 ? 1 : 0;
        right.grip = t > 0.6 ? 1.0 : 0.0;
        // Swings between 0 and 1 over 10 s: 0.5 at the start, 1 at 2.5 s, 0 at 7.5 s.
        right.trigger = 0.5 + 0.5 * std::sin(2 * M_PI * 0.1 * t);
        headset.sendHands(++seq, std::nullopt, right);
    });
    // Reads host and port when called, not when defined, so a port learnt from the beacon is the
    // one used.
    const auto connectTo = [&] {
        const QUrl url(QStringLiteral("ws://%1:%2/").arg(host.toString()).arg(port));
        std::printf("connecting to %s\n", qPrintable(url.toString()));
        headset.open(url);
    };

    if (parser.isSet(beaconOption)) {
        if (!beacon.bind(QHostAddress(QHostAddress::LocalHost), quint16(parser.value(beaconOption).toUInt()))) {
            std::fprintf(stderr, "cannot listen for the beacon\n");
            return 1;
        }
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (beacon.datagrams().isEmpty()) {
                return;
            }
            // Stopped before connecting; otherwise the next tick would still find the datagram and
            // open the socket again.
            poll.stop();
            const QJsonObject json = QJsonDocument::fromJson(beacon.datagrams().first()).object();
            // Only the port is taken from the beacon; the address stays that of --host. A missing
            // or non-numeric port gives 8899, whatever --port says.
            port = quint16(json.value(QStringLiteral("port")).toInt(8899));
            connectTo();
        });
        poll.start(100);
        return app.exec();
    }
    connectTo();
    return app.exec();
}
