#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

// A small HTTPS server on a loopback address with a self-signed certificate made at start
// (openssl). Tests trust that certificate explicitly; nothing turns verification off.
class FakeHttpsServer : public QTcpServer {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hang = false;  // never answer
    };

    explicit FakeHttpsServer(QObject* parent = nullptr) : QTcpServer(parent) {}

    // Makes the certificate for `host` (as its IP subject alternative name) and listens.
    bool start(const QHostAddress& host, quint16 port = 0);
    QString errorText() const { return _error; }
    QSslCertificate certificate() const { return _certificate; }
    QUrl url(const QString& path) const;

    void route(const QString& path, Reply reply) { _routes.insert(path, std::move(reply)); }
    // Request lines and headers seen, one entry per request: "GET /path" + "\n" + header block.
    const QStringList& requests() const { return _requests; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadable(QSslSocket* socket);

    QTemporaryDir _dir;
    QSslCertificate _certificate;
    QSslKey _key;
    QString _error;
    QHostAddress _host;
    QHash<QString, Reply> _routes;
    QStringList _requests;
    QHash<QSslSocket*, QByteArray> _buffers;
};
