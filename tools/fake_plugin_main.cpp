// fake_plugin: a stand-in workstation plug-in for tests and for trying the capability centre.
// It serves 200 on its health path and misbehaves on request.
//
//   --host H --port N --health-path P   where to answer (127.0.0.1, 8960, /health)
//   --delay-ms N        answer health only after N ms
//   --ignore-term       ignore SIGTERM (only SIGKILL ends it)
//   --exit-after-ms N   exit by itself after N ms
//   --say TEXT          write TEXT to stdout and "err:" TEXT to stderr at start
//   --bad-utf8          also write invalid UTF-8 and a character split across two writes
//   --flood BYTES       write BYTES of numbered lines to stdout at start, then "flood:end"
//   --flood-forever KIND  write without pause until it ends, while serving: KIND "blocks" writes
//                       numbered lines 64 KiB at a time, "lines" one write per line, "binary"
//                       64 KiB at a time of bytes without newlines, most of them invalid UTF-8
//   --grandchild FILE   fork a child that ignores SIGTERM and write its pid to FILE
//   --dump-env FILE     write the environment, one NAME=VALUE a line, to FILE
//   --pid-file FILE     write its own pid to FILE
// A port that cannot be bound makes it exit with status 3.

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {
QString option(const QStringList& args, const QString& name, const QString& fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

void rawWrite(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

// Numbered lines, 64 KiB at a time or one write per line.
void floodLines(bool perLine)
{
    QByteArray block;
    for (qint64 line = 0;; ++line) {
        const QByteArray text =
            "flood:" + QByteArray::number(line).rightJustified(10, '0') + ":" + QByteArray(40, 'x') + '\n';
        if (perLine) {
            rawWrite(1, text);
            continue;
        }
        block += text;
        if (block.size() >= (64 << 10)) {
            rawWrite(1, block);
            block.clear();
        }
    }
}

// The same pseudo-random 64 KiB again and again: no newline, mostly invalid UTF-8.
void floodBinary()
{
    QByteArray block(64 << 10, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& byte : block) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = char(x >> 24) == '\n' ? char(0xFF) : char(x >> 24);
    }
    for (;;) {
        rawWrite(1, block);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--ignore-term")) {
        std::signal(SIGTERM, SIG_IGN);
    }
    if (const QString file = option(args, "--pid-file"); !file.isEmpty()) {
        writeText(file, QByteArray::number(qint64(::getpid())));
    }
    if (const QString file = option(args, "--dump-env"); !file.isEmpty()) {
        writeText(file, QProcessEnvironment::systemEnvironment().toStringList().join('\n').toUtf8() + '\n');
    }
    if (const QString file = option(args, "--grandchild"); !file.isEmpty()) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGTERM, SIG_IGN);
            for (;;) {
                ::pause();
            }
        }
        writeText(file, QByteArray::number(qint64(child)));
    }
    if (const QString text = option(args, "--say"); !text.isEmpty()) {
        rawWrite(1, text.toUtf8() + '\n');
        rawWrite(2, "err:" + text.toUtf8() + '\n');
    }
    if (args.contains("--bad-utf8")) {
        rawWrite(1, QByteArray("bad:\xff\xfe:end\n"));
        rawWrite(1, QByteArray("split:\xe4"));
        ::usleep(100000);
        rawWrite(1, QByteArray("\xb8\xad:end\n"));
    }
    if (const qint64 flood = option(args, "--flood", "0").toLongLong(); flood > 0) {
        // Written in large blocks, as fast as the pipe takes them.
        QByteArray block;
        for (qint64 line = 0; block.size() < flood; ++line) {
            block += "flood:" + QByteArray::number(line).rightJustified(10, '0') + ":" + QByteArray(40, 'x') + '\n';
        }
        rawWrite(1, block.left(flood));
        rawWrite(1, "flood:end\n");
    }
    if (const QString kind = option(args, "--flood-forever"); !kind.isEmpty()) {
        // From a thread of its own, so the health address keeps answering while it writes.
        if (kind == "binary") {
            std::thread(floodBinary).detach();
        } else {
            std::thread(floodLines, kind == "lines").detach();
        }
    }

    const QHostAddress host(option(args, "--host", "127.0.0.1"));
    const quint16 port = quint16(option(args, "--port", "8960").toUInt());
    const QByteArray healthPath = option(args, "--health-path", "/health").toUtf8();
    const int delayMs = option(args, "--delay-ms", "0").toInt();
    QTcpServer server;
    if (!server.listen(host, port)) {
        std::fprintf(stderr, "cannot bind %s:%u\n", qPrintable(host.toString()), unsigned(port));
        return 3;
    }
    bool ready = delayMs <= 0;
    QTimer::singleShot(delayMs, &app, [&ready] { ready = true; });
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &ready, healthPath] {
                const QByteArray request = socket->readAll();
                const QByteArray path = request.split(' ').value(1);
                const bool ok = ready && path == healthPath;
                const QByteArray body = ok ? R"({"status":"ok"})" : R"({"status":"starting"})";
                socket->write((ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 503 Service Unavailable\r\n") +
                              QByteArray("Content-Type: application/json\r\nConnection: close\r\nContent-Length: ") +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (const int exitAfter = option(args, "--exit-after-ms", "0").toInt(); exitAfter > 0) {
        QTimer::singleShot(exitAfter, &app, [] { QCoreApplication::exit(0); });
    }
    return app.exec();
}
