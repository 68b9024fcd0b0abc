#pragma once

#include "communication/http_exchange.h"
#include "models/workstation_read.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// The request rules the three workstation-service clients share: one HTTP client, a base URL
// checked and joined to the path, a JSON object back under one error rule. The client's own
// exception is thrown through `fail`, with texts built on its service word.
class WorkstationRequests {
public:
    // Throws the client's exception with the given message.
    using Fail = std::function<void(const QString& message)>;

    WorkstationRequests(QString serviceWord, Fail fail);

    // The whole exchange; the service's own number is 90 s.
    std::chrono::milliseconds deadline{90000};

    // Trims the base, drops one trailing "/" and appends `path`. Anything but an absolute http or
    // https address fails with "工作站服务地址无效" (QNAM would read file: and qrc: too).
    QUrl buildUri(const QString& baseUrl, const QString& path) const;
    // `query` is set only when given: no bare "?".
    QUrl buildUri(const QString& baseUrl, const QString& path, const QString& queryName,
                  const std::optional<QString>& queryValue) const;

    QCoro::Task<Json> getObject(QUrl url);
    // The body compactly, keys in the order given, null values kept.
    QCoro::Task<Json> postObject(QUrl url, Json body);
    // postObject read into `Reply`: a 2xx body by `fastRead` when it takes it, else as
    // Reply::fromJson(postObject(...)) would read it.
    template <class Reply>
    QCoro::Task<Reply> postReply(QUrl url, Json body, std::optional<Reply> (*fastRead)(std::string_view));

    // Closes the HTTP client; calls made later fail with its "cancelled" error.
    void dispose();

    // What a finished exchange gives: the object on 2xx, else the client's exception.
    static Json decodeObject(int status, const QByteArray& body, const QString& serviceWord, const Fail& fail);

    static Json matrixJson(const workstation_read::MatrixRows& rows);

private:
    struct RawReply {
        int status = 0;
        QByteArray body;
    };
    static HttpRequest postRequest(QUrl url, const Json& body);
    QCoro::Task<Json> exchange(HttpRequest request);
    QCoro::Task<RawReply> exchangeRaw(HttpRequest request);

    QString _serviceWord;
    Fail _fail;
    std::unique_ptr<HttpExchange> _http = std::make_unique<HttpExchange>();
};

template <class Reply>
QCoro::Task<Reply> WorkstationRequests::postReply(QUrl url, Json body, std::optional<Reply> (*fastRead)(std::string_view))
{
    HttpRequest request = postRequest(std::move(url), body);
    // The client may be disposed while the exchange runs: nothing of `this` is read after it.
    const QString serviceWord = _serviceWord;
    const Fail fail = _fail;
    const RawReply reply = co_await exchangeRaw(std::move(request));
    if (reply.status >= 200 && reply.status <= 299) {
        if (std::optional<Reply> read = fastRead(std::string_view(reply.body.constData(), size_t(reply.body.size())))) {
            co_return std::move(*read);
        }
    }
    co_return Reply::fromJson(decodeObject(reply.status, reply.body, serviceWord, fail));
}
