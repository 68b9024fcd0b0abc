/*
 * Serves scripted replies over TLS to clients that have been given the certificate start()
 * generates. start() must succeed before a client connects, because each accepted socket takes its
 * certificate and key from there. Bytes then gather per socket until a request head is complete;
 * the head is recorded, its path looked up among the routes, and one reply written before the
 * connection closes.
 */
#include "fake_https_server.h"

#include <QFile>
#include <QProcess>
#include <QUrl>

bool FakeHttpsServer::start(const QHostAddress& host, quint16 port)
{
    _host = host;
    const QString keyPath = _dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = _dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // The key is written without a passphrase (-nodes) because QSslKey is given none below. The
    // address goes in as an IP subject alternative name, which is what a client checks when it
    // connects to a bare IP.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out", certPath, "-days", "2",
                   "-subj", "/CN=" + host.toString(), "-addext", "subjectAltName=IP:" + host.toString()});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        _error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        _error = QStringLiteral("cannot read the certificate");
        return false;
    }
    _certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    _key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (!listen(host, port)) {
        _error = errorString();
        return false;
    }
    return true;
}

QUrl FakeHttpsServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(_host.toString());
    url.setPort(serverPort());
    url.setPath(path);
    return url;
}

void FakeHttpsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(_certificate);
    socket->setPrivateKey(_key);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        _buffers.remove(socket);
        socket->deleteLater();
    });
    // A client that refuses the certificate drops the handshake.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) { socket->abort(); });
    socket->startServerEncryption();
}

void FakeHttpsServer::onReadable(QSslSocket* socket)
{
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    // A head can arrive over several reads, so nothing is answered until its blank line is in.
    // Only the head is used: a request body is not waited for.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QByteArray head = buffer.left(end);
    buffer.clear();
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // The target is matched as sent, query included: a route for /a does not answer /a?x=1, which
    // gets the 404.
    const QString path = requestLine.size() > 1 ? QString::fromUtf8(requestLine[1]) : QString();
    _requests << QString::fromUtf8(head);
    const auto it = _routes.constFind(path);
    const Reply reply = it != _routes.constEnd() ? *it : Reply{404, "not found", "text/plain", false};
    if (reply.hang) {
        return;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
    response += "Content-Type: " + reply.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    response += reply.body;
    socket->write(response);
    // Closes after the bytes still queued have been sent.
    socket->disconnectFromHost();
}
