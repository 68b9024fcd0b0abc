#include "http_exchange.h"

#include "transport_error_text.h"
#include "utils/guarded_zone.h"
#include "utils/log_text.h"
#include "utils/json_write.h"

#include <QCoroSignal>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>

#include <zlib.h>

namespace {

// Wakes the waiting exchange. It lives in the coroutine frame, so the wake-up always arrives
// (queued) even when the reply or the client is gone by then.
class Waker : public QObject {
    Q_OBJECT
signals:
    void done();
};

// How far a download may be read ahead of its writing.
constexpr qint64 downloadReadAhead = 1 << 20;

// An error body is kept for the caller's message, never more than this.
constexpr qint64 maxErrorBodyBytes = 64 * 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using OwnedReply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

class DirectForLocalHosts : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (HttpExchange::goesDirect(query.url())) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return QNetworkProxyFactory::proxyForQuery(query);
    }
};

// A file whose reads report how far sending has got. Reads of a resent request start again
// from the beginning, so only the furthest point counts.
class CountingFile : public QFile {
public:
    CountingFile(const QString& path, std::shared_ptr<HttpProgress> progress) : QFile(path), _progress(progress) {}

    bool seek(qint64 offset) override
    {
        _offset = offset;
        return QFile::seek(offset);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 read = QFile::readData(data, maxSize);
        if (read > 0) {
            _offset += read;
            if (_offset > _reported) {
                _reported = _offset;
                if (*_progress) {
                    guarded_zone::run([&] { (*_progress)(_reported, size()); });
                }
            }
        }
        return read;
    }

private:
    std::shared_ptr<HttpProgress> _progress;
    qint64 _offset = 0;
    qint64 _reported = 0;
};

// Errors that belong to the transport rather than to the HTTP status the server sent.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || error == QNetworkReply::ContentReSendError || error == QNetworkReply::ProtocolUnknownError
           || error == QNetworkReply::ProtocolFailure;
}

// Qt refuses a redirect to a scheme other than HTTP(S) (file:, ftp:) or to no address at all
// as an unknown protocol; a request that itself went over HTTP(S) meets that error only there.
bool isRefusedRedirect(const QNetworkReply* reply)
{
    switch (reply->error()) {
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return true;
    case QNetworkReply::ProtocolUnknownError: {
        const QString scheme = reply->request().url().scheme();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }
    default:
        return false;
    }
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray quoted(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + bytes + '"';
}

// What happened to one reply while it ran.
struct Outcome {
    bool timedOut = false;
    bool tooBig = false;
    bool fileFailed = false;
    bool redirectRefused = false;
    bool undecodable = false;
};

// Bodies are decoded here rather than by Qt: every decoded byte counts against the cap as it
// comes out, decoding stops there, and a stream that does not decode or ends early is a
// failure (Qt hands such a body on cut short, with a success status).
class BodyDecoder {
public:
    enum class Result { ok, tooBig, undecodable };

    BodyDecoder() = default;
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;
    ~BodyDecoder()
    {
        if (_inflating) {
            inflateEnd(&_stream);
        }
    }

    // From the reply's Content-Encoding: false for an encoding that was not asked for.
    bool begin(const QByteArray& contentEncoding)
    {
        const QByteArray encoding = contentEncoding.trimmed().toLower();
        if (encoding.isEmpty() || encoding == "identity") {
            return true;
        }
        if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") {
            return false;
        }
        // 32 on top of the window size: a gzip or a zlib head, whichever comes.
        _inflating = inflateInit2(&_stream, MAX_WBITS + 32) == Z_OK;
        return _inflating;
    }

    // Appends what `in` decodes to; never lets `out` hold more than a step past `cap`, its
    // allocation included.
    Result feed(const QByteArray& in, QByteArray& out, qint64 cap)
    {
        if (!_inflating) {
            if (out.size() + in.size() > cap) {
                return Result::tooBig;
            }
            reserveWithin(out, out.size() + in.size(), cap);
            out += in;
            return Result::ok;
        }
        if (in.isEmpty()) {
            return Result::ok;
        }
        _fed = true;
        if (_ended) {
            return Result::ok;  // bytes after the end of the stream are not part of the body
        }
        constexpr qsizetype step = 64 * 1024;
        _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        _stream.avail_in = uInt(in.size());
        do {
            const qsizetype before = out.size();
            reserveWithin(out, before + step, cap + step);
            out.resize(before + step);
            _stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
            _stream.avail_out = uInt(step);
            const int status = inflate(&_stream, Z_NO_FLUSH);
            out.resize(before + step - qsizetype(_stream.avail_out));
            if (status == Z_STREAM_END) {
                _ended = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                return Result::undecodable;
            }
            if (out.size() > cap) {
                return Result::tooBig;
            }
        } while (!_ended && (_stream.avail_in > 0 || _stream.avail_out == 0));
        return Result::ok;
    }

    // The whole body arrived: a compressed one must have reached its end (an empty body, as
    // with 204, has nothing to decode).
    bool complete() const { return !_inflating || _ended || !_fed; }

private:
    // Grows the allocation by doubling, as appending would, but never past `ceiling`: a body
    // near the cap does not take twice the cap.
    static void reserveWithin(QByteArray& out, qsizetype needed, qint64 ceiling)
    {
        if (out.capacity() < needed) {
            out.reserve(qsizetype(std::min<qint64>(std::max<qint64>(out.capacity() * 2, needed), ceiling)));
        }
    }

    z_stream _stream{};
    bool _inflating = false;
    bool _fed = false;
    bool _ended = false;
};

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// Fails a transfer whose average over the last window stays below the floor. The count is
// sampled a few times per window, so a slow spell is caught at most an eighth of it late.
class RateFloor {
public:
    RateFloor(HttpMinimumRate rate, std::function<void()> tooSlow) : _rate(rate), _tooSlow(std::move(tooSlow))
    {
        QObject::connect(&_tick, &QTimer::timeout, [this] { sample(); });
    }

    void start()
    {
        if (_tick.isActive() || _rate.bytesPerSecond <= 0 || _rate.window.count() <= 0) {
            return;
        }
        _clock.start();
        _samples = {{0, _count}};
        _tick.start(std::max<qint64>(1, _rate.window.count() / 8));
    }
    void stop() { _tick.stop(); }
    void setCount(qint64 count) { _count = count; }

private:
    void sample()
    {
        const qint64 now = _clock.elapsed();
        const qint64 windowStart = now - _rate.window.count();
        _samples.push_back({now, _count});
        while (_samples.size() > 1 && _samples[1].first <= windowStart) {
            _samples.pop_front();
        }
        const auto& [since, countThen] = _samples.front();
        if (since > windowStart) {
            return;  // not a whole window yet
        }
        // Integer arithmetic: bytes * 1000 against bytes-per-second * milliseconds.
        if ((_count - countThen) * 1000 < _rate.bytesPerSecond * (now - since)) {
            _tick.stop();
            _tooSlow();
        }
    }

    HttpMinimumRate _rate;
    std::function<void()> _tooSlow;
    QTimer _tick;
    QElapsedTimer _clock;
    std::deque<std::pair<qint64, qint64>> _samples;
    qint64 _count = 0;
};

// Watches one reply from the coroutine frame: a timer that aborts it, why it was stopped, and
// the wake-up when it ends (finished, or deleted along with its client).
class ReplyWatch {
public:
    explicit ReplyWatch(QNetworkReply* reply) : reply(reply)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &_waker, [this] { stop(outcome.timedOut); });
        QObject::connect(reply, &QNetworkReply::finished, &_waker, &Waker::done);
        QObject::connect(reply, &QObject::destroyed, &_waker, &Waker::done);
    }

    template <class Signal, class Slot>
    void on(Signal signal, Slot slot)
    {
        QObject::connect(reply.data(), signal, &_waker, std::move(slot));
    }

    // Under the HTTPS-only rule Qt asks before each redirect (the same-origin rule is Qt's own).
    void guardRedirects(HttpRedirects redirects, bool hasBody)
    {
        if (redirects != HttpRedirects::httpsOnly) {
            return;
        }
        on(&QNetworkReply::redirected, [this, hasBody, from = reply->url()](const QUrl& target) mutable {
            const QUrl to = from.resolved(target);
            const bool allowed = sameOrigin(from, to)
                                 || (!hasBody && from.scheme() == QLatin1String("https")
                                     && to.scheme() == QLatin1String("https"));
            if (!allowed) {
                stop(outcome.redirectRefused);
                return;
            }
            from = to;
            emit reply->redirectAllowed();
        });
    }

    void stop(bool& reason)
    {
        reason = true;
        if (reply) {
            reply->abort();
        }
    }

    QCoro::Task<void> ended()
    {
        if (reply && !reply->isFinished()) {
            co_await qCoro(&_waker, &Waker::done);
        }
        timer.stop();
    }

    QPointer<QNetworkReply> reply;
    QTimer timer;
    Outcome outcome;

private:
    Waker _waker;
};

// Turns a finished reply into its failure, if any; `body` is what was read of it.
void throwOnFailure(const std::shared_ptr<bool>& alive, QNetworkReply* reply, const Outcome& outcome,
                    const QByteArray& body, bool logTransportFailure = true)
{
    if (!*alive || !reply) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    if (outcome.timedOut) {
        throw HttpError(HttpErrorKind::timeout);
    }
    if (outcome.tooBig) {
        throw HttpError(HttpErrorKind::tooBig);
    }
    if (outcome.fileFailed) {
        throw HttpError(HttpErrorKind::file);
    }
    if (outcome.redirectRefused) {
        throw HttpError::refusedRedirect(QStringLiteral("Redirect to another origin refused"));
    }
    if (outcome.undecodable) {
        throw HttpError(HttpErrorKind::network, QStringLiteral("Body does not decode"));
    }
    const int status = statusOf(reply);
    if (status == 0 || isTransportError(reply->error())) {
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            throw HttpError(HttpErrorKind::cancelled, reply->errorString());
        }
        // Qt's words are English: the log keeps them, the operator reads the Chinese name.
        if (logTransportFailure) {
            qDebug().noquote() << QStringLiteral("【HTTP】") + logText(reply->url().toDisplayString())
                                      + QStringLiteral(" 失败: ") + logText(reply->errorString());
        }
        if (isRefusedRedirect(reply)) {
            throw HttpError::refusedRedirect(reply->errorString());
        }
        throw HttpError::transport(reply->error(), reply->errorString());
    }
    if (!isSuccess(status)) {
        throw HttpError(HttpErrorKind::httpStatus, reply->errorString(), status, body.left(maxErrorBodyBytes));
    }
    // A success status with an error: the body is not what the server sent, so it is no
    // answer at all.
    if (reply->error() != QNetworkReply::NoError) {
        throw HttpError(HttpErrorKind::network, reply->errorString());
    }
}

// Asked for here, so that Qt leaves the decoding to BodyDecoder (it decodes only what it asked
// for itself).
void acceptEncodedBodies(QNetworkRequest& request)
{
    if (!request.hasRawHeader("Accept-Encoding")) {
        request.setRawHeader("Accept-Encoding", "gzip, deflate");
    }
}

// Waits for a reply under a whole-exchange deadline and a body cap.
QCoro::Task<HttpResponse> collect(QNetworkReply* reply, HttpLimits limits, HttpRedirects redirects, bool hasBody,
                                  std::shared_ptr<bool> alive)
{
    // Without a bound the network thread reads ahead of us into memory, up to the whole body,
    // before the cap below has counted a byte of it.
    reply->setReadBufferSize(downloadReadAhead);
    QByteArray body;
    qint64 received = 0;  // as sent, for the rate
    ReplyWatch watch(reply);
    watch.guardRedirects(redirects, hasBody);
    // Without a deadline only the rate bounds a body that keeps trickling in.
    RateFloor rate(limits.minimumRate, [&watch] { watch.stop(watch.outcome.timedOut); });
    std::optional<BodyDecoder> decoder;
    // The body as it decodes; false once the exchange was stopped for it.
    const auto take = [&](const QByteArray& data) {
        switch (decoder->feed(data, body, limits.maxBodyBytes)) {
        case BodyDecoder::Result::ok:
            return true;
        case BodyDecoder::Result::tooBig:
            watch.stop(watch.outcome.tooBig);
            return false;
        case BodyDecoder::Result::undecodable:
            watch.stop(watch.outcome.undecodable);
            return false;
        }
        return false;
    };
    watch.on(&QNetworkReply::metaDataChanged, [&] {
        // A followed redirect's own response comes first, without a body; the last one's
        // encoding is the body's.
        if (received == 0) {
            decoder.emplace();
            if (!decoder->begin(reply->rawHeader("Content-Encoding"))) {
                watch.stop(watch.outcome.undecodable);
                return;
            }
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBodyBytes) {
            watch.stop(watch.outcome.tooBig);
        } else if (length.isValid() && length.toLongLong() > 0) {
            // Large bodies held whole: one allocation instead of repeated doubling.
            body.reserve(std::min(length.toLongLong(), limits.maxBodyBytes));
        }
        if (limits.inactivity && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
            rate.start();
        }
    });
    watch.on(&QNetworkReply::readyRead, [&] {
        if (!decoder) {
            decoder.emplace();
        }
        const QByteArray data = reply->readAll();
        received += data.size();
        rate.setCount(received);
        if (take(data) && limits.inactivity) {
            watch.timer.start(*limits.inactivity);
        }
    });
    if (limits.sendInactivity) {
        // Sending a large body may take long; only a stall fails it, then the reply's deadline.
        auto sending = std::make_shared<bool>(true);
        watch.on(&QNetworkReply::uploadProgress, [&watch, &limits, sending](qint64 sent, qint64 total) {
            if (!*sending) {
                return;
            }
            *sending = total <= 0 || sent < total;
            watch.timer.start(*sending ? *limits.sendInactivity : limits.deadline);
        });
        watch.timer.start(*limits.sendInactivity);
    } else {
        watch.timer.start(limits.inactivity.value_or(limits.deadline));
    }
    co_await watch.ended();
    rate.stop();
    const Outcome& outcome = watch.outcome;
    OwnedReply owned(watch.reply && *alive ? watch.reply.data() : nullptr);
    if (owned && owned->isOpen() && !outcome.timedOut && !outcome.tooBig && !outcome.undecodable && decoder) {
        if (take(owned->readAll()) && !decoder->complete() && owned->error() == QNetworkReply::NoError) {
            watch.outcome.undecodable = true;
        }
    }
    throwOnFailure(alive, owned.get(), outcome, body, limits.logTransportFailure);
    co_return HttpResponse{statusOf(owned.get()), body, owned->rawHeaderPairs()};
}

}  // namespace

HttpError::HttpError(HttpErrorKind kind, QString detail, int statusCode, QByteArray body)
    : UserFacingError(messageFor(kind, statusCode)),
      _kind(kind),
      _statusCode(statusCode),
      _body(std::move(body)),
      _detail(std::move(detail))
{
}

HttpError::HttpError(OwnMessage, HttpErrorKind kind, const QString& message, QString detail)
    : UserFacingError(message), _kind(kind), _statusCode(0), _detail(std::move(detail))
{
}

HttpError HttpError::transport(QNetworkReply::NetworkError error, QString detail)
{
    const QString name = networkErrorText(error);
    const QString general = messageFor(HttpErrorKind::network);
    return HttpError(OwnMessage{}, HttpErrorKind::network,
                     name == QStringLiteral("网络错误") ? general : general + QStringLiteral("（") + name + QStringLiteral("）"),
                     std::move(detail));
}

HttpError HttpError::refusedRedirect(QString detail)
{
    return transport(QNetworkReply::InsecureRedirectError, std::move(detail));
}

QString HttpError::messageFor(HttpErrorKind kind, int statusCode)
{
    switch (kind) {
    case HttpErrorKind::timeout:
        return QStringLiteral("请求超时");
    case HttpErrorKind::network:
        return QStringLiteral("网络连接失败");
    case HttpErrorKind::httpStatus:
        return QStringLiteral("请求失败：HTTP ") + QString::number(statusCode);
    case HttpErrorKind::tooBig:
        return QStringLiteral("响应数据过大");
    case HttpErrorKind::badUtf8:
        return QStringLiteral("响应不是有效的 UTF-8 文本");
    case HttpErrorKind::badJson:
        return QStringLiteral("响应不是有效的 JSON");
    case HttpErrorKind::notObject:
        return QStringLiteral("响应格式错误");
    case HttpErrorKind::file:
        return QStringLiteral("文件读写失败");
    case HttpErrorKind::cancelled:
        return QStringLiteral("请求已取消");
    }
    return {};
}

Json HttpResponse::jsonObject() const
{
    // Strict: whatever character set the reply declares, the body must be UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw HttpError(HttpErrorKind::badUtf8);
    }
    std::optional<Json> json = json_read::parse(std::string_view(body.constData(), size_t(body.size())));
    if (!json) {
        throw HttpError(HttpErrorKind::badJson);
    }
    if (!json->is_object()) {
        throw HttpError(HttpErrorKind::notObject);
    }
    return std::move(*json);
}

HttpExchange::HttpExchange(QObject* parent, HttpRedirects redirects) : QObject(parent), _redirects(redirects)
{
    _http.setProxyFactory(new DirectForLocalHosts);
}

HttpExchange::~HttpExchange()
{
    // Callers resume later (queued) and find the client gone: cancelled.
    *_alive = false;
    for (QNetworkReply* reply : _http.findChildren<QNetworkReply*>()) {
        reply->abort();
    }
}

bool HttpExchange::goesDirect(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    if (address.isNull()) {
        return false;
    }
    static const QList<std::pair<QHostAddress, int>> privateNets = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
    };
    return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast()
           || std::any_of(privateNets.begin(), privateNets.end(),
                          [&](const auto& net) { return address.isInSubnet(net); });
}

bool HttpExchange::goesThroughProxy(const QUrl& url)
{
    if (goesDirect(url)) {
        return false;
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return std::any_of(proxies.begin(), proxies.end(),
                       [](const QNetworkProxy& proxy) { return proxy.type() != QNetworkProxy::NoProxy; });
}

QUrl HttpExchange::withQuery(QUrl url, const QList<std::pair<QString, QString>>& items)
{
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(query.isEmpty() ? QString() : QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QNetworkRequest HttpExchange::prepare(const HttpRequest& request) const
{
    QNetworkRequest prepared(request.url);
    for (const auto& [name, value] : request.headers) {
        prepared.setRawHeader(name, value);
    }
    prepared.setAttribute(QNetworkRequest::RedirectPolicyAttribute, _redirects == HttpRedirects::sameOrigin
                                                                         ? QNetworkRequest::SameOriginRedirectPolicy
                                                                         : QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!_extraCa.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() + _extraCa);
        prepared.setSslConfiguration(ssl);
    }
    return prepared;
}

QCoro::Task<HttpResponse> HttpExchange::send(HttpRequest request, HttpLimits limits)
{
    QNetworkRequest prepared = prepare(request);
    acceptEncodedBodies(prepared);
    QNetworkReply* reply = request.method == "GET" && request.body.isEmpty()
                               ? _http.get(prepared)
                               : _http.sendCustomRequest(prepared, request.method, request.body);
    return collect(reply, limits, _redirects, !request.body.isEmpty(), _alive);
}

QCoro::Task<HttpResponse> HttpExchange::get(QUrl url, HttpHeaders headers, HttpLimits limits)
{
    return send(HttpRequest{"GET", std::move(url), std::move(headers), {}}, limits);
}

QCoro::Task<HttpResponse> HttpExchange::postJson(QUrl url, Json body, HttpLimits limits)
{
    HttpHeaders headers{{"Content-Type", "application/json"}};
    // Throws JsonWriteError for a body holding NaN or an infinity: nothing is sent.
    QByteArray text = json_write::requireText(body).toUtf8();
    return send(HttpRequest{"POST", std::move(url), std::move(headers), std::move(text)}, limits);
}

QCoro::Task<HttpResponse> HttpExchange::uploadMultipart(QUrl url, HttpHeaders textFields, HttpFilePart file,
                                                        HttpLimits limits, HttpProgress progress)
{
    auto reportTo = std::make_shared<HttpProgress>(std::move(progress));
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : textFields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=" + quoted(QString::fromUtf8(name)));
        part.setBody(value);
        multipart->append(part);
    }
    auto* source = new CountingFile(file.path, reportTo);
    source->setParent(multipart);
    if (!source->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QString reason = source->errorString();
        delete multipart;
        throw HttpError(HttpErrorKind::file, reason);
    }
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=" + quoted(QString::fromUtf8(file.fieldName))
                                                     + "; filename=" + quoted(file.fileName));
    filePart.setRawHeader("Content-Type", file.contentType);
    filePart.setBodyDevice(source);
    multipart->append(filePart);

    QNetworkRequest prepared = prepare(HttpRequest{"POST", url, {}, {}});
    acceptEncodedBodies(prepared);
    QNetworkReply* reply = _http.post(prepared, multipart);
    multipart->setParent(reply);
    try {
        HttpResponse response = co_await collect(reply, limits, _redirects, true, _alive);
        *reportTo = nullptr;
        co_return response;
    } catch (...) {
        // The reply (and with it the file) may outlive this call by a turn of the loop.
        *reportTo = nullptr;
        throw;
    }
}

QCoro::Task<qint64> HttpExchange::downloadInto(QUrl url, QIODevice* out, HttpDownloadLimits limits,
                                               HttpProgress progress)
{
    std::shared_ptr<bool> alive = _alive;
    // The bytes as served, never decoded on the way: the cap and the rate count what is stored
    // and a compressed reply cannot grow in memory.
    QNetworkReply* reply = _http.get(prepare(HttpRequest{"GET", url, {{"Accept-Encoding", "identity"}}, {}}));
    // Without a bound the network thread reads ahead of us into memory, up to the whole body.
    reply->setReadBufferSize(downloadReadAhead);

    QByteArray errorBody;
    qint64 received = 0;
    qint64 total = -1;
    // The timer first bounds the wait for the headers, then each silence in the body; the rate
    // floor bounds a body that never falls silent but hardly moves.
    ReplyWatch watch(reply);
    watch.guardRedirects(_redirects, false);
    RateFloor rate(limits.minimumRate, [&watch] { watch.stop(watch.outcome.timedOut); });
    watch.on(&QNetworkReply::metaDataChanged, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        total = length.isValid() ? length.toLongLong() : -1;
        if (isSuccess(statusOf(reply)) && total > limits.maxBytes) {
            watch.stop(watch.outcome.tooBig);
            return;
        }
        watch.timer.start(limits.inactivity);
        if (!reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
            rate.start();
        }
    });
    watch.on(&QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        watch.timer.start(limits.inactivity);
        if (!isSuccess(statusOf(reply))) {
            errorBody += chunk.left(maxErrorBodyBytes - errorBody.size());
            return;
        }
        received += chunk.size();
        rate.setCount(received);
        if (received > limits.maxBytes) {
            watch.stop(watch.outcome.tooBig);
        } else if (out->write(chunk) != chunk.size()) {
            watch.stop(watch.outcome.fileFailed);
        } else if (progress) {
            guarded_zone::run([&] { progress(received, total); });
        }
    });
    watch.timer.start(limits.headersDeadline);
    co_await watch.ended();
    rate.stop();
    OwnedReply owned(watch.reply && *alive ? watch.reply.data() : nullptr);
    throwOnFailure(alive, owned.get(), watch.outcome, errorBody);
    // Nothing should be left unread after finished, but a last chunk must not slip past the cap.
    const QByteArray rest = owned->readAll();
    received += rest.size();
    if (received > limits.maxBytes) {
        throw HttpError(HttpErrorKind::tooBig);
    }
    if (out->write(rest) != rest.size()) {
        throw HttpError(HttpErrorKind::file, out->errorString());
    }
    co_return received;
}

#include "http_exchange.moc"
