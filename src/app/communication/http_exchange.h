#pragma once

#include "utils/json_read.h"
#include "utils/user_facing_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

enum class HttpErrorKind { timeout, network, httpStatus, tooBig, badUtf8, badJson, notObject, file, cancelled };

// The one failure of an HTTP exchange. message() is a Chinese text callers may show as it is or
// replace with their own; detail() keeps the transport's or file system's own words.
class HttpError : public UserFacingError {
public:
    explicit HttpError(HttpErrorKind kind, QString detail = {}, int statusCode = 0, QByteArray body = {});

    HttpErrorKind kind() const { return _kind; }
    // httpStatus only: the status and the body (within the exchange's cap).
    int statusCode() const { return _statusCode; }
    const QByteArray& body() const { return _body; }
    const QString& detail() const { return _detail; }

    static QString messageFor(HttpErrorKind kind, int statusCode = 0);
    // A transport failure (kind network) named in Chinese: "网络连接失败（连接被拒绝）".
    static HttpError transport(QNetworkReply::NetworkError error, QString detail);
    // A redirect the client does not follow, whatever its target: "网络连接失败（重定向被拒绝）".
    static HttpError refusedRedirect(QString detail);

private:
    struct OwnMessage {};
    HttpError(OwnMessage, HttpErrorKind kind, const QString& message, QString detail);

    HttpErrorKind _kind;
    int _statusCode;
    QByteArray _body;
    QString _detail;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;

    // The body as a JSON object; throws HttpError (badUtf8, badJson, notObject).
    Json jsonObject() const;
};

// A transfer whose average over the last `window` stays below `bytesPerSecond` fails as a
// time-out: a server sending a byte now and then never trips an inactivity limit.
struct HttpMinimumRate {
    std::chrono::milliseconds window{60000};
    qint64 bytesPerSecond = 16 * 1024;
};

struct HttpLimits {
    // The whole exchange: connecting, sending, headers and body.
    std::chrono::milliseconds deadline{30000};
    qint64 maxBodyBytes = 8 << 20;
    // When set, replaces the deadline: the exchange runs as long as data keeps coming, and the
    // body as long as it keeps the minimum rate.
    std::optional<std::chrono::milliseconds> inactivity{};
    HttpMinimumRate minimumRate{};
    // Uploads of large files: while the body is being sent, each silence is bounded by this
    // instead, and the deadline runs only from the last byte sent.
    std::optional<std::chrono::milliseconds> sendInactivity{};
    // False for polls that log their own failures once per kind: a transport failure then
    // writes no line of its own (the error's detail keeps the transport's words).
    bool logTransportFailure = true;
};

struct HttpDownloadLimits {
    // Until the reply's headers; the body then runs as long as data keeps coming.
    std::chrono::milliseconds headersDeadline{12000};
    std::chrono::milliseconds inactivity{30000};
    // Over the body, from the reply's headers on.
    HttpMinimumRate minimumRate{};
    qint64 maxBytes = qint64(1) << 30;
};

// Which redirects a client follows. A request body is never sent on to another origin.
enum class HttpRedirects {
    sameOrigin,  // scheme, host and port unchanged; anything else fails
    httpsOnly,   // also from HTTPS to another HTTPS origin, for bodiless requests
};

struct HttpFilePart {
    QByteArray fieldName;
    QString fileName;
    QByteArray contentType = "application/octet-stream";
    QString path;
};

// Progress in bytes; total is -1 when unknown.
using HttpProgress = std::function<void(qint64 done, qint64 total)>;

// One HTTP client for a service: every exchange is bounded by a timer that aborts it, bodies are
// capped, and destroying the client aborts what is still running (the waiting callers get
// HttpError cancelled on a later turn of the event loop, never inside the destructor).
// Status codes outside 200..299 throw HttpError httpStatus; so does any other error the reply
// reports, a body cut short by a failed decompression included.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    explicit HttpExchange(QObject* parent = nullptr, HttpRedirects redirects = HttpRedirects::sameOrigin);
    ~HttpExchange() override;

    // Extra trusted roots next to the system's (tests trust their local server this way).
    void setExtraCaCertificates(QList<QSslCertificate> certificates) { _extraCa = std::move(certificates); }

    QCoro::Task<HttpResponse> send(HttpRequest request, HttpLimits limits = {});
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {}, HttpLimits limits = {});
    // The body is written compactly with its keys in insertion order, as UTF-8.
    QCoro::Task<HttpResponse> postJson(QUrl url, Json body, HttpLimits limits = {});

    // Streams the body into an open device the caller owns; what was written stays on failure.
    // Returns the number of bytes written.
    QCoro::Task<qint64> downloadInto(QUrl url, QIODevice* out, HttpDownloadLimits limits = {},
                                     HttpProgress progress = {});

    // multipart/form-data POST: the text fields in order, then the file. Progress counts the
    // file's bytes as they are read for sending, not the multipart envelope.
    QCoro::Task<HttpResponse> uploadMultipart(QUrl url, HttpHeaders textFields, HttpFilePart file,
                                              HttpLimits limits = {}, HttpProgress progress = {});

    // Sets the query from name/value pairs, every reserved character percent-encoded ("+"
    // included, which servers would otherwise read as a blank).
    static QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>>& items);

    // Loopback and private-network hosts (the arm, the local workstation service) never go
    // through a proxy.
    static bool goesDirect(const QUrl& url);
    // True when a proxy, not this machine, resolves and reaches the host.
    static bool goesThroughProxy(const QUrl& url);

private:
    QNetworkRequest prepare(const HttpRequest& request) const;

    QNetworkAccessManager _http;
    HttpRedirects _redirects;
    QList<QSslCertificate> _extraCa;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
