// fake-task-store: a stand-in task-store server, for trying the block programming page's upload
// without one. Prints every upload and answers it with a chosen status.
//
//   --host H     loopback address to listen on (127.0.0.1); other addresses are refused
//   --port N     port (8080)
//   --status N   status of every answer to POST /api/apps (201)

#include "models/program.h"
#include "support/fake_http_server.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
QString option(const QStringList& args, const QString& name, const QString& fallback)
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// What came over the network reaches the terminal without its control characters.
QString printable(QString text)
{
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

QString describe(const QByteArray& body)
{
    try {
        const Program program = Program::deserialize(body);
        return QStringLiteral("program \"%1\" (%2), %3 blocks")
            .arg(printable(program.name()), printable(program.id()))
            .arg(program.blocks().size());
    } catch (const std::exception& error) {
        return QStringLiteral("not a program: ") + QString::fromUtf8(error.what());
    }
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QHostAddress host(option(args, QStringLiteral("--host"), QStringLiteral("127.0.0.1")));
    bool portOk = false;
    bool statusOk = false;
    const uint port = option(args, QStringLiteral("--port"), QStringLiteral("8080")).toUInt(&portOk);
    const int status = option(args, QStringLiteral("--status"), QStringLiteral("201")).toInt(&statusOk);
    if (!host.isLoopback() || !portOk || port > 65535 || !statusOk || status < 100 || status > 599) {
        std::fprintf(stderr, "usage: fake-task-store [--host LOOPBACK] [--port N] [--status 100..599]\n");
        return 2;
    }
    FakeHttpServer server;
    server.route(QStringLiteral("/api/apps"), {.status = status, .body = "{}"});
    QObject::connect(&server, &FakeHttpServer::requestReceived, &server,
                     [status](const FakeHttpServer::Request& request) {
                         const QString line = QStringLiteral("%1 %2, %3 bytes: %4 -> %5")
                                                  .arg(QString::fromLatin1(request.method), printable(request.path))
                                                  .arg(request.body.size())
                                                  .arg(describe(request.body))
                                                  .arg(request.path == QStringLiteral("/api/apps") ? status : 404);
                         std::printf("%s\n", line.toUtf8().constData());
                         std::fflush(stdout);
                     });
    if (!server.start(host, quint16(port))) {
        std::fprintf(stderr, "cannot listen: %s\n", server.errorText().toUtf8().constData());
        return 3;
    }
    std::printf("task store on %s, answering %d\n", server.url(QStringLiteral("/api/apps")).toString().toUtf8().constData(),
                status);
    std::fflush(stdout);
    return app.exec();
}
