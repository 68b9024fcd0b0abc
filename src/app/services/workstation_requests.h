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

    // Closes the HTTP client; calls made later fail with its "cancelled" error.
    void dispose();

    // What a finished exchange gives: the object on 2xx, else the client's exception.
    static Json decodeObject(int status, const QByteArray& body, const QString& serviceWord, const Fail& fail);

    static Json matrixJson(const workstation_read::MatrixRows& rows);

private:
    QCoro::Task<Json> exchange(HttpRequest request);

    QString _serviceWord;
    Fail _fail;
    std::unique_ptr<HttpExchange> _http = std::make_unique<HttpExchange>();
};
