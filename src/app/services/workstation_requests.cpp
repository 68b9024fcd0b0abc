/*
 * Builds checked http and https URLs, sends GET and POST requests through one HttpExchange, and
 * turns the reply into a JSON object or an exception thrown through `fail`. A call runs from
 * getObject or postObject through exchange to exchangeRaw, which brings HTTP error statuses back
 * as a plain status and body; decodeObject then chooses between result and error. Transport
 * failures bypass decodeObject and reach the caller as HttpError. Once dispose has run, new
 * requests are refused.
 */
#include "workstation_requests.h"

#include "utils/json_write.h"

#include <QStringDecoder>

namespace {
// `fail` throws the client's own exception; the fallback only guards a Fail that returns.
[[noreturn]] void raise(const WorkstationRequests::Fail& fail, const QString& message)
{
    fail(message);
    throw UserFacingError(message);
}
}  // namespace

WorkstationRequests::WorkstationRequests(QString serviceWord, Fail fail)
    : _serviceWord(std::move(serviceWord)), _fail(std::move(fail))
{
}

QUrl WorkstationRequests::buildUri(const QString& baseUrl, const QString& path) const
{
    QString base = baseUrl.trimmed();
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    const QUrl baseUrlParsed(base, QUrl::StrictMode);
    const QUrl url(base + path, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || !baseUrlParsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || baseUrlParsed.host().isEmpty()) {
        raise(_fail, QStringLiteral("工作站服务地址无效"));
    }
    return url;
}

QUrl WorkstationRequests::buildUri(const QString& baseUrl, const QString& path, const QString& queryName,
                                   const std::optional<QString>& queryValue) const
{
    const QUrl url = buildUri(baseUrl, path);
    // A present but empty value still goes through withQuery; only nullopt returns the URL as
    // built.
    return queryValue ? HttpExchange::withQuery(url, {{queryName, *queryValue}}) : url;
}

QCoro::Task<Json> WorkstationRequests::getObject(QUrl url)
{
    HttpRequest request{"GET", std::move(url), {}, {}};
    return exchange(std::move(request));
}

HttpRequest WorkstationRequests::postRequest(QUrl url, const Json& body)
{
    // Throws JsonWriteError for a body holding NaN or an infinity: nothing is sent.
    QByteArray text = json_write::requireText(body).toUtf8();
    return HttpRequest{"POST", std::move(url), {{"Content-Type", "application/json"}}, std::move(text)};
}

QCoro::Task<Json> WorkstationRequests::postObject(QUrl url, Json body)
{
    return exchange(postRequest(std::move(url), body));
}

QCoro::Task<Json> WorkstationRequests::exchange(HttpRequest request)
{
    // The client may be disposed while the exchange runs: nothing of `this` is read after it.
    const QString serviceWord = _serviceWord;
    const Fail fail = _fail;
    const RawReply reply = co_await exchangeRaw(std::move(request));
    co_return decodeObject(reply.status, reply.body, serviceWord, fail);
}

QCoro::Task<WorkstationRequests::RawReply> WorkstationRequests::exchangeRaw(HttpRequest request)
{
    // `_http` is null after dispose, so this check has to come before the send below.
    if (!_http) {
        throw HttpError(HttpErrorKind::cancelled);
    }
    HttpLimits limits;
    limits.deadline = deadline;
    // This is the last use of `this`. The rest works on locals, since dispose may run while the
    // request is pending.
    QCoro::Task<HttpResponse> pending = _http->send(std::move(request), limits);
    int status = 0;
    QByteArray body;
    try {
        HttpResponse response = co_await std::move(pending);
        status = response.status;
        body = std::move(response.body);
    } catch (const HttpError& e) {
        // An HTTP error status still carries a body that may hold the service's own message, so it
        // is passed on for decodeObject to read. Other kinds go to the caller unchanged.
        if (e.kind() != HttpErrorKind::httpStatus) {
            throw;
        }
        status = e.statusCode();
        body = e.body();
    }
    co_return RawReply{status, std::move(body)};
}

void WorkstationRequests::dispose()
{
    // A second call finds a null pointer and does nothing.
    _http.reset();
}

Json WorkstationRequests::decodeObject(int status, const QByteArray& body, const QString& serviceWord, const Fail& fail)
{
    std::optional<Json> object;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    decoder.decode(body);
    if (!decoder.hasError()) {
        object = json_read::parse(std::string_view(body.constData(), size_t(body.size())));
        // Valid JSON that is not an object, such as `[1]`, counts as no object at all, so callers
        // can rely on getting an object.
        if (object && !object->is_object()) {
            object.reset();
        }
    }
    if (status >= 200 && status <= 299) {
        if (!object) {
            raise(fail, serviceWord + QStringLiteral("返回了非法响应"));
        }
        return std::move(*object);
    }
    // The service's own "message" takes precedence over the generic text. A 500 with {"message":
    // "x"} throws "x"; a 502 with an HTML body falls through to the last line, which names the
    // status.
    if (object) {
        if (const Json* message = json_read::find(*object, "message")) {
            if (const auto text = json_read::toAnyText(*message)) {
                raise(fail, *text);
            }
        }
    }
    raise(fail, serviceWord + QStringLiteral("请求失败: HTTP ") + QString::number(status));
}

Json WorkstationRequests::matrixJson(const workstation_read::MatrixRows& rows)
{
    // Starting from an explicit array makes an empty matrix come out as [] and not null; the same
    // holds for an empty row.
    Json out = Json::array();
    for (const auto& row : rows) {
        Json values = Json::array();
        for (const double v : row) {
            values.push_back(v);
        }
        out.push_back(std::move(values));
    }
    return out;
}
