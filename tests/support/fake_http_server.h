#pragma once

#include "utils/json_read.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// An HTTP/1.1 server on a loopback address, plain or TLS (a self-signed certificate made with
// openssl at start; tests trust it explicitly, nothing turns verification off). Replies come by
// script, per path: queued replies first, each used once, then the path's default; other paths
// get 404. Every request is recorded. One request per connection ("Connection: close").
class FakeHttpServer : public QTcpServer {
    Q_OBJECT
public:
    enum class Behaviour {
        reply,              // headers and body at once
        hang,               // never answer
        reset,              // drop the connection with a reset, nothing sent
        closeAfterHeaders,  // headers announcing the body, then close
        trickle,            // headers, then the body `chunkBytes` at a time every `intervalMs`
    };
    struct Reply {
        int status = 200;
        QByteArray body{};
        QByteArray contentType = "application/json";
        Behaviour behaviour = Behaviour::reply;
        int delayMs = 0;  // pause before answering
        int chunkBytes = 1;
        int intervalMs = 10;
        bool announceLength = true;  // false: no Content-Length, the body ends with the connection
        QList<std::pair<QByteArray, QByteArray>> headers{};  // extra reply headers
        // When set, the body is streamed from this file as the client takes it (`body` unused);
        // it stops, with the connection left open, after `stallAfterBytes` when not negative.
        QString filePath{};
        qint64 stallAfterBytes = -1;
    };
    struct Request {
        QByteArray method;
        QString path;      // as sent, without the query
        QByteArray query;  // as sent, still percent-encoded
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::optional<Json> json;  // the body, when it is JSON

        QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
        QString queryValue(const QString& name) const;   // percent-decoded
    };

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    bool start(const QHostAddress& host, quint16 port = 0);
    bool startTls(const QHostAddress& host, quint16 port = 0);
    QString errorText() const { return _error; }
    QSslCertificate certificate() const { return _certificate; }
    QUrl url(const QString& path) const;
    // `data` as a gzip stream, for replies sent with "Content-Encoding: gzip".
    static QByteArray gzip(const QByteArray& data);
    // A gzip stream of `size` zero bytes (a whole number of MiB), made without holding them:
    // about a thousandth of its decoded size.
    static QByteArray gzipOfZeros(qint64 size);

    void route(const QString& path, Reply reply) { _defaults.insert(path, std::move(reply)); }
    void enqueue(const QString& path, Reply reply) { _queues[path].append(std::move(reply)); }
    // Replies made per request (after the queued ones, before the path's default).
    using Responder = std::function<Reply(const Request&)>;
    void respond(const QString& path, Responder responder) { _responders.insert(path, std::move(responder)); }
    // Request bodies for `path` are handed on in chunks as they arrive and never kept whole
    // (Request::body stays empty); `end` gives the reply once the body is in.
    struct BodyStream {
        std::function<void(const Request& head)> begin;
        std::function<void(QByteArrayView chunk)> chunk;
        Responder end;
        qint64 stallAfterBytes = -1;  // stop reading there: the client's sending stalls
        qint64 bytesPerTick = 0;      // read at most this much every tickMs (0: as it comes)
        int tickMs = 10;
    };
    void streamRequests(const QString& path, BodyStream stream) { _streams.insert(path, std::move(stream)); }
    BodyStream& bodyStream(const QString& path) { return _streams[path]; }
    // Requests for `path` that ask for a WebSocket upgrade are handed to a WebSocket server;
    // the open socket comes out of webSocketOpened (owned by this server).
    void acceptWebSockets(const QString& path) { _webSocketPaths.insert(path); }

    const QList<Request>& requests() const { return _requests; }
    // Requests received and not yet answered in full (delayed, hanging, trickling).
    int inFlight() const { return _inFlight; }
    int peakInFlight() const { return _peakInFlight; }

signals:
    void webSocketOpened(QWebSocket* socket);
    // Emitted before the reply is chosen: a direct connection may still enqueue it.
    void requestReceived(const FakeHttpServer::Request& request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection {
        bool answered = false;
        bool pending = false;
        // A streamed request body still coming in.
        std::optional<Request> streaming;
        qint64 remaining = 0;
        qint64 consumed = 0;
    };

    bool listenOn(const QHostAddress& host, quint16 port);
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);
    void finish(QTcpSocket* socket, bool reset = false);
    Reply nextReply(const Request& request);
    void upgrade(QTcpSocket* socket);
    void readStream(QTcpSocket* socket);
    void sendFile(QTcpSocket* socket, const Reply& reply);

    bool _tls = false;
    QTemporaryDir _dir;
    QSslCertificate _certificate;
    QSslKey _key;
    QString _error;
    QHostAddress _host;
    QHash<QString, Reply> _defaults;
    QHash<QString, QList<Reply>> _queues;
    QHash<QString, Responder> _responders;
    QHash<QString, BodyStream> _streams;
    QSet<QString> _webSocketPaths;
    QWebSocketServer* _webSockets = nullptr;
    QList<Request> _requests;
    QHash<QTcpSocket*, Connection> _connections;
    int _inFlight = 0;
    int _peakInFlight = 0;
};
