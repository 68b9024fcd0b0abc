/*
 * Serves scripted HTTP, HTTPS and WebSocket upgrades, one request per connection. Incoming data is
 * only peeked at until the request is complete, then recorded and answered with a queued, computed
 * or default reply; paths with a body stream are taken over as soon as the head is in.
 * `_connections` holds the state of each socket, and its `pending` flag keeps the in-flight count
 * right whichever way the connection ends. Timers and files hang off the socket, so they go when
 * it does.
 */
#include "fake_http_server.h"

#include "test_wait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/socket.h>
#include <zlib.h>

#include <array>

namespace {
struct Head {
    qsizetype length = 0;  // through the blank line
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// Gives nothing until the blank line has arrived, so it can be called again as data grows. "GET /a
// HTTP/1.1" followed by the blank line has its end at 15 and a length of 19.
std::optional<Head> parseHead(const QByteArray& data)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        return std::nullopt;
    }
    Head head;
    head.length = end + 4;
    const QList<QByteArray> lines = data.left(end).split('\n');
    // value() gives an empty array for a missing part, so a malformed request line leads to an
    // empty method or target instead of an access out of range.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    head.method = requestLine.value(0);
    head.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            head.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
    }
    return head;
}

// The first match wins and a missing header gives an empty value, which reads as 0 where a
// Content-Length is wanted.
QByteArray headerOf(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// The CRC-32 that gzip's trailer calls for, one table lookup per byte. The register starts
// inverted and is inverted again at the end, so empty data gives 0.
quint32 crc32Of(const QByteArray& data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffu;
}

// Lowest byte first, as gzip stores its trailer: 0x01020304 goes out as 04 03 02 01.
void appendLittleEndian(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xff));
    }
}

QByteArray responseHead(const FakeHttpServer::Reply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    // Without an announced length the client can tell the end of the body only by the connection
    // closing.
    if (reply.announceLength) {
        const qint64 length = reply.filePath.isEmpty() ? reply.body.size() : QFileInfo(reply.filePath).size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "Connection: close\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    return head + "\r\n";
}
}  // namespace

QByteArray FakeHttpServer::gzip(const QByteArray& data)
{
    // qCompress gives a 4-byte length, then a zlib stream: a 2-byte head, raw deflate and a
    // 4-byte Adler-32. gzip wraps the same raw deflate in its own head and trailer.
    const QByteArray zlib = qCompress(data, 9);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    // Drops 4 + 2 bytes in front and 4 behind: of 30 bytes, the 20 from index 6 on are kept.
    out += zlib.mid(6, zlib.size() - 10);
    appendLittleEndian(out, crc32Of(data));
    appendLittleEndian(out, quint32(data.size()));
    return out;
}

QByteArray FakeHttpServer::gzipOfZeros(qint64 size)
{
    // After a full flush deflate starts afresh, so every MiB of zeros compresses to the same
    // bytes: one MiB is compressed, and its bytes repeated.
    constexpr qint64 chunk = qint64(1) << 20;
    // Only whole MiB can be built by repetition: 3 MiB is the same compressed piece three times,
    // then the end.
    Q_ASSERT(size > 0 && size % chunk == 0);
    const QByteArray zeros(chunk, '\0');
    z_stream stream{};
    // Negative window bits make zlib write raw deflate, without the head and trailer that gzip
    // replaces with its own.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    auto deflateAll = [&](const QByteArray& in, int flush) {
        QByteArray out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream.avail_in = uInt(in.size());
        do {
            char buffer[16384];
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        // A completely filled buffer may mean more output is waiting, so the loop above ends only
        // once deflate leaves room.
        return out;
    };
    const QByteArray first = deflateAll(zeros, Z_FULL_FLUSH);
    // A second piece, compressed with the first already behind it, checks that repeating the bytes
    // is valid.
    const QByteArray again = deflateAll(zeros, Z_FULL_FLUSH);
    Q_ASSERT(first == again);
    const QByteArray end = deflateAll({}, Z_FINISH);
    deflateEnd(&stream);

    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    out.reserve(out.size() + first.size() * (size / chunk) + end.size() + 8);
    uLong crc = crc32(0, nullptr, 0);
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(chunk));
    for (qint64 done = 0; done < size; done += chunk) {
        out += first;
        // Derives the checksum of the joined data from the two parts' checksums, so the full run
        // of zeros is never held or read.
        crc = crc32_combine(crc, chunkCrc, chunk);
    }
    out += end;
    appendLittleEndian(out, quint32(crc));
    // gzip keeps the size modulo 2^32: 5 GiB is stored as 1 GiB.
    appendLittleEndian(out, quint32(size & 0xffffffff));
    return out;
}

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const
{
    return headerOf(headers, name);
}

QString FakeHttpServer::Request::queryValue(const QString& name) const
{
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(name, QUrl::FullyDecoded);
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QTcpServer(parent) {}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::start(const QHostAddress& host, quint16 port)
{
    _tls = false;
    return listenOn(host, port);
}

// Makes a fresh self-signed certificate for the host. The address goes into subjectAltName as an
// IP entry, because clients check that entry when they connect by address; `host` therefore has to
// be a concrete address.
bool FakeHttpServer::startTls(const QHostAddress& host, quint16 port)
{
    _tls = true;
    const QString keyPath = _dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = _dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out", certPath, "-days", "2",
                   "-subj", "/CN=" + host.toString(), "-addext", "subjectAltName=IP:" + host.toString()});
    // waitForFinished also returns false when openssl could not be started at all.
    if (!openssl.waitForFinished(testwait::ms(30000)) || openssl.exitCode() != 0) {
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
    return listenOn(host, port);
}

bool FakeHttpServer::listenOn(const QHostAddress& host, quint16 port)
{
    // Kept for url(), which has to name the same host the certificate was made for.
    _host = host;
    if (!listen(host, port)) {
        _error = errorString();
        return false;
    }
    return true;
}

QUrl FakeHttpServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(_host.toString());
    url.setPort(serverPort());
    url.setPath(path);
    return url;
}

void FakeHttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = _tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Registered before any signal is connected, so the handlers find the entry.
    _connections.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // Still pending here means the client left before finish() ran, so the count is lowered in
        // this place instead.
        if (_connections.take(socket).pending) {
            --_inFlight;
        }
        socket->deleteLater();
    });
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        tls->setLocalCertificate(_certificate);
        tls->setPrivateKey(_key);
        // A client that refuses the certificate drops the handshake.
        connect(tls, &QSslSocket::errorOccurred, tls, [tls](QAbstractSocket::SocketError) { tls->abort(); });
        // The certificate and key have to be set before the handshake starts.
        tls->startServerEncryption();
    }
}

// Runs on every arrival of data and sorts it by the connection's state: a body stream goes on
// reading, an answered connection throws further bytes away, and anything else is parsed again
// from the start until it is complete.
void FakeHttpServer::onReadable(QTcpSocket* socket)
{
    auto connection = _connections.find(socket);
    if (connection != _connections.end() && connection->streaming) {
        // A throttled stream reads on its own ticks only.
        if (_streams[connection->streaming->path].bytesPerTick == 0) {
            readStream(socket);
        }
        return;
    }
    if (connection == _connections.end() || connection->answered) {
        socket->readAll();
        return;
    }
    // Peek until the whole request is there: an upgrade hands the untouched bytes on.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    const std::optional<Head> head = parseHead(data);
    if (!head) {
        return;
    }
    const qsizetype bodyLength = headerOf(head->headers, "Content-Length").toLongLong();
    // Checked before the body is complete, since a stream's purpose is to consume the body as it
    // arrives. Such a request is recorded without body or query and does not emit requestReceived.
    if (const QByteArray target = head->target.split('?').constFirst(); _streams.contains(QString::fromUtf8(target))) {
        Request request;
        request.method = head->method;
        request.path = QString::fromUtf8(target);
        request.headers = head->headers;
        socket->read(head->length);
        _requests.append(request);
        connection->answered = true;
        connection->pending = true;
        connection->streaming = request;
        connection->remaining = bodyLength;
        _peakInFlight = std::max(_peakInFlight, ++_inFlight);
        const BodyStream& stream = _streams[request.path];
        // Bounded, so a paused reader makes the client's sending stall.
        socket->setReadBufferSize(64 * 1024);
        if (stream.begin) {
            stream.begin(request);
        }
        if (stream.bytesPerTick > 0) {
            // The timer belongs to the socket, so a client that leaves ends the ticks.
            auto* timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [this, socket] { readStream(socket); });
            timer->start(stream.tickMs);
        } else {
            readStream(socket);
        }
        return;
    }
    // Not all of the body is here yet; the bytes stay in the socket and the next readyRead looks
    // again.
    if (data.size() < head->length + bodyLength) {
        return;
    }
    Request request;
    request.method = head->method;
    const qsizetype question = head->target.indexOf('?');
    request.path = QString::fromUtf8(question < 0 ? head->target : head->target.left(question));
    request.query = question < 0 ? QByteArray() : head->target.mid(question + 1);
    request.headers = head->headers;
    request.body = data.mid(head->length, bodyLength);
    request.json = json_read::parse(std::string_view(request.body.constData(), size_t(request.body.size())));
    _requests.append(request);
    connection->answered = true;
    // Emitted before the reply is chosen, so a directly connected slot can still script the answer
    // to this very request.
    emit requestReceived(request);

    if (_webSocketPaths.contains(request.path)
        && headerOf(head->headers, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        upgrade(socket);
        return;
    }
    // Only now are the peeked bytes consumed; the upgrade above must leave them for the WebSocket
    // handshake.
    socket->read(head->length + bodyLength);
    connection->pending = true;
    _peakInFlight = std::max(_peakInFlight, ++_inFlight);
    const Reply reply = nextReply(request);
    if (reply.delayMs > 0) {
        // With the socket as context, the delayed answer is dropped if the client has gone by
        // then.
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] { answer(socket, reply); });
    } else {
        answer(socket, reply);
    }
}

// Reads as much as the tightest limit allows. With 1000 bytes remaining, a stall after 600, 500
// consumed and 200 per tick, it takes 100. From then on the allowance is 0 while bytes remain, so
// the request is never answered.
void FakeHttpServer::readStream(QTcpSocket* socket)
{
    auto connection = _connections.find(socket);
    if (connection == _connections.end() || !connection->streaming) {
        return;
    }
    const BodyStream& stream = _streams[connection->streaming->path];
    qint64 allowed = connection->remaining;
    if (stream.stallAfterBytes >= 0) {
        allowed = std::min(allowed, stream.stallAfterBytes - connection->consumed);
    }
    if (stream.bytesPerTick > 0) {
        allowed = std::min(allowed, stream.bytesPerTick);
    }
    // A tick may come while readyRead is still being handled: read what is there, then stop.
    while (allowed > 0 && socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(std::min<qint64>(allowed, 256 * 1024));
        allowed -= chunk.size();
        connection->remaining -= chunk.size();
        connection->consumed += chunk.size();
        if (stream.chunk) {
            stream.chunk(chunk);
        }
    }
    // A request without a body has nothing remaining and goes straight on to its answer.
    if (connection->remaining > 0) {
        return;
    }
    // Copied because the reset below destroys the original; with `streaming` empty, later ticks
    // return at once and cannot answer twice.
    const Request request = *connection->streaming;
    connection->streaming.reset();
    answer(socket, stream.end ? stream.end(request) : Reply{});
}

// Looks in order of precedence: a queued reply, used once; then the path's responder; then its
// default; and 404 if there is none.
FakeHttpServer::Reply FakeHttpServer::nextReply(const Request& request)
{
    const QString& path = request.path;
    auto queue = _queues.find(path);
    if (queue != _queues.end() && !queue->isEmpty()) {
        return queue->takeFirst();
    }
    if (auto responder = _responders.find(path); responder != _responders.end()) {
        return responder.value()(request);
    }
    return _defaults.value(path, Reply{404, "not found", "text/plain"});
}

void FakeHttpServer::answer(QTcpSocket* socket, const Reply& reply)
{
    switch (reply.behaviour) {
    case Behaviour::hang:
        // The connection stays open and counts as in flight until the client gives up.
        return;
    case Behaviour::reset:
        finish(socket, true);
        return;
    case Behaviour::closeAfterHeaders:
        // The head may announce a length that no body follows, which the client sees as a
        // truncated reply.
        socket->write(responseHead(reply));
        finish(socket);
        return;
    case Behaviour::trickle: {
        if (!reply.filePath.isEmpty()) {
            sendFile(socket, reply);
            return;
        }
        socket->write(responseHead(reply));
        auto* timer = new QTimer(socket);
        // Shared because the position has to outlive this call and advance from tick to tick. A
        // body of 10 bytes in chunks of 4 goes out as 4, 4 and 2; the position is then 12 and the
        // reply finishes.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, reply, sent] {
            socket->write(reply.body.mid(*sent, reply.chunkBytes));
            *sent += reply.chunkBytes;
            if (*sent >= reply.body.size()) {
                timer->stop();
                finish(socket);
            }
        });
        timer->start(reply.intervalMs);
        return;
    }
    case Behaviour::reply:
        if (!reply.filePath.isEmpty()) {
            sendFile(socket, reply);
            return;
        }
        socket->write(responseHead(reply) + reply.body);
        finish(socket);
        return;
    }
}

void FakeHttpServer::sendFile(QTcpSocket* socket, const Reply& reply)
{
    auto* file = new QFile(reply.filePath, socket);
    if (!file->open(QIODevice::ReadOnly)) {
        // Nothing has been written yet, so an unreadable file shows up as a reset connection
        // rather than an HTTP error.
        finish(socket, true);
        return;
    }
    socket->write(responseHead(reply));
    const qint64 stallAt = reply.stallAfterBytes;
    // Tops the socket's buffer up as the client drains it: the file is never held whole.
    auto pump = [this, socket, file, stallAt] {
        constexpr qint64 highWater = 1 << 20;
        auto* tls = qobject_cast<QSslSocket*>(socket);
        // Under TLS, data waits in two places, as plain text and as encrypted bytes; counting just
        // one would overfill the buffer or finish too soon.
        auto queued = [&] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
        while (queued() < highWater && !file->atEnd()) {
            qint64 want = 256 * 1024;
            if (stallAt >= 0) {
                want = std::min(want, stallAt - file->pos());
                if (want <= 0) {
                    // At the stall point the connection is left open with the rest of the file
                    // unsent.
                    return;
                }
            }
            socket->write(file->read(want));
        }
        // Having read the whole file is not enough: it finishes once everything queued has left
        // too.
        if (file->atEnd() && queued() == 0) {
            file->close();
            finish(socket);
        }
    };
    if (reply.behaviour == Behaviour::trickle) {
        // `chunkBytes` of the file every `intervalMs`.
        auto* timer = new QTimer(file);
        connect(timer, &QTimer::timeout, file, [this, socket, file, timer, chunk = reply.chunkBytes] {
            socket->write(file->read(chunk));
            if (file->atEnd()) {
                timer->stop();
                finish(socket);
            }
        });
        timer->start(reply.intervalMs);
        return;
    }
    connect(socket, &QTcpSocket::bytesWritten, file, pump);
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        // Under TLS the encrypted bytes drain separately, and their signal is the one that can
        // bring the queue to zero.
        connect(tls, &QSslSocket::encryptedBytesWritten, file, pump);
    }
    // The first call fills the buffer; after that the written signals keep it going.
    pump();
}

// Ends a reply and takes it off the in-flight count. Clearing `pending` keeps the disconnected
// handler from counting it a second time, and it has to happen before abort(), which can emit
// disconnected at once and remove the entry.
void FakeHttpServer::finish(QTcpSocket* socket, bool reset)
{
    auto connection = _connections.find(socket);
    if (connection != _connections.end() && connection->pending) {
        connection->pending = false;
        --_inFlight;
    }
    if (reset) {
        // Linger 0: the close sends a reset instead of the orderly end.
        const linger option{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
        socket->abort();
    } else {
        // Closes only after the data already written has been sent.
        socket->disconnectFromHost();
    }
}

void FakeHttpServer::upgrade(QTcpSocket* socket)
{
    if (!_webSockets) {
        _webSockets = new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, this);
        connect(_webSockets, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* webSocket = _webSockets->nextPendingConnection()) {
                // From here the opened socket belongs to this server and goes with it at the
                // latest.
                webSocket->setParent(this);
                emit webSocketOpened(webSocket);
            }
        });
    }
    // Hands the connection over completely: were our handlers still attached, onReadable would
    // compete for the handshake bytes and the disconnected handler would delete a socket the
    // WebSocket server now owns.
    disconnect(socket, nullptr, this, nullptr);
    _connections.remove(socket);
    socket->setParent(nullptr);
    _webSockets->handleConnection(socket);
    // The handshake is already waiting in the socket; the WebSocket server reads on readyRead.
    QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
}
