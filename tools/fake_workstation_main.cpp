// fake-workstation: the fake workstation service as a program, for trying the pick pages without
// the real service. Loopback only.
#include "support/fake_workstation_service.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

// Checks the options, sets up the fake service with them and prints each request it receives until
// the process is ended. The scene size and plan fault are set before the service starts, so the
// first client already gets them. Bad options return 2 and a service that cannot start returns 1,
// so a script can tell the two apart.
int main(int argc, char** argv)
{
    // Thumbnails are drawn off screen; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // The platform is chosen when the application object is built, so this has to come first.
        // A value already set by the user is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake workstation service on a loopback address."));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Loopback address to bind."), QStringLiteral("address"),
                                  QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to serve."), QStringLiteral("port"), QStringLiteral("8893"));
    const QCommandLineOption points(QStringLiteral("scene-points"), QStringLiteral("Points of the reconstructed scene."), QStringLiteral("n"),
                                    QStringLiteral("2000"));
    const QCommandLineOption fault(QStringLiteral("plan-fault"), QStringLiteral("none, text, nan, ik-false, far or skew."),
                                   QStringLiteral("fault"), QStringLiteral("none"));
    parser.addOptions({host, port, points, fault});
    parser.process(app);

    QTextStream err(stderr);
    const QHostAddress address(parser.value(host));
    if (address.isNull() || !address.isLoopback()) {
        err << "fake-workstation: --host must be a loopback address\n";
        return 2;
    }
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    bool pointsOk = false;
    const int pointCount = parser.value(points).toInt(&pointsOk);
    const auto planFault = FakeWorkstationService::planFaultFromName(parser.value(fault));
    // The ok flags are needed because a failed conversion returns 0, which is a valid point count.
    // Port 0 is refused, since it would let the system pick a port, and the upper limit makes the
    // cast to quint16 below lossless.
    if (!portOk || portNumber == 0 || portNumber > 65535 || !pointsOk || pointCount < 0 || pointCount > 5'000'000 || !planFault) {
        err << "fake-workstation: bad --port, --scene-points or --plan-fault\n";
        return 2;
    }

    FakeWorkstationService service;
    service.setScenePoints(pointCount);
    service.setPlanFault(*planFault);
    QTextStream out(stdout);
    QObject::connect(&service.server(), &FakeHttpServer::requestReceived, &app, [&out](const FakeHttpServer::Request& r) {
        // The question mark is added only when there is a query, so the path prints as it was
        // requested.
        out << r.method << ' ' << r.path << (r.query.isEmpty() ? QByteArray() : "?" + r.query) << ' ' << r.body << '\n';
        // The stream buffers its text; without the flush, requests would show up late when the
        // output is watched live.
        out.flush();
    });
    if (!service.start(address, quint16(portNumber))) {
        err << "fake-workstation: " << service.errorText() << '\n';
        return 1;
    }
    out << "fake-workstation serving " << service.baseUrl() << '\n';
    out.flush();
    return app.exec();
}
