#pragma once

#include "communication/control_exchange.h"
#include "communication/http_exchange.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// Time constants of the camera runtime clients; tests pass shorter ones.
struct CameraRuntimeTimings {
    // The control service's acknowledgement, counted from the completed send.
    std::chrono::milliseconds controlReplyWait{8000};
    // Each HTTP request to a runtime.
    std::chrono::milliseconds httpWait{8000};
    // Polling the health until ready.
    std::chrono::milliseconds readyWait{12000};
    std::chrono::milliseconds pollPause{800};
    LinkTimings link{};
};

// Body caps of the runtime replies.
struct CameraRuntimeLimits {
    qint64 frameBytes = qint64(16) << 20;
    qint64 jsonBytes = qint64(1) << 20;
};

namespace camera_runtime {

// "http://ip:port/path"; none unless ip is an IP address.
std::optional<QUrl> runtimeUrl(const QString& ip, quint16 port, const QString& path);
QString invalidAddressText();

// One request {"type", "sn"} on its own control link; the reply whose "type" is `ackType` or
// "error", or none when none came within the wait after the send. The link is disposed in
// every outcome; a link that cannot be opened fails with its own error.
QCoro::Task<std::optional<Json>> controlExchange(ControlLinkFactory factory, QString ip, QString serial,
                                                 QString requestType, QString ackType, CameraRuntimeTimings timings);

// The exchange as a client makes it: E(invalid address) before anything is sent, E(timeoutText)
// when no reply came, E(humanised reason) for an "error" reply; else the acknowledgement.
template <class E>
QCoro::Task<Json> sendControlCommand(ControlLinkFactory factory, QString ip, QString serial, QString requestType,
                                     QString ackType, CameraRuntimeTimings timings, QString timeoutText,
                                     QString (*humanize)(const std::optional<QString>&))
{
    if (!runtimeUrl(ip, link_ports::control, QStringLiteral("/"))) {
        throw E(invalidAddressText());
    }
    std::optional<Json> reply = co_await controlExchange(std::move(factory), ip, serial, requestType, ackType, timings);
    if (!reply) {
        throw E(timeoutText);
    }
    if (reply->value("type", Json()) == "error") {
        const Json* reason = json_read::find(*reply, "reason");
        throw E(humanize(reason ? json_read::toAnyText(*reason) : std::nullopt));
    }
    co_return std::move(*reply);
}

// The default control link: port 8888 of ip, no serial frame.
ControlLinkFactory defaultControlLinkFactory(LinkTimings timings);

// A JSON body as an object: none when it is valid JSON but not an object; throws
// JsonFormatError with the decoder's message when it is not JSON (or nests too deep).
std::optional<Json> decodeObject(const QByteArray& body);

// The same that never fails: none for anything but an object.
std::optional<Json> decodeMaybeObject(const QByteArray& body);

// Polls until `ready` holds or the wait runs out. The client's own exception (E) is
// remembered and the polling goes on; any other failure ends the wait at once. At the
// deadline the last remembered failure is thrown, else E(timeoutText).
template <class E, class Status>
QCoro::Task<Status> waitUntilReady(std::function<QCoro::Task<Status>()> poll, std::function<bool(const Status&)> ready,
                                   CameraRuntimeTimings timings, QString timeoutText)
{
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<E> lastFailure;
    while (std::chrono::milliseconds(elapsed.elapsed()) < timings.readyWait) {
        std::optional<Status> status;
        try {
            status = co_await poll();
        } catch (const E& failure) {
            lastFailure.emplace(failure);
        }
        if (status && ready(*status)) {
            co_return *status;
        }
        co_await precise_wait::sleepFor(timings.pollPause);
    }
    if (lastFailure) {
        throw *lastFailure;
    }
    throw E(timeoutText);
}

// The texts one client gives the failures of its JSON requests.
struct JsonRequestTexts {
    QString notFound;  // HTTP 404
    QString timeout;
    QString failed;  // any other status of 400 or above, a transport failure, a closed client
};

// GET with "Accept: application/json" within the wait; the reply's body. Failures become the
// client's exception E with the matching text.
template <class E>
QCoro::Task<QByteArray> requestJsonBody(HttpExchange* http, QUrl url, CameraRuntimeTimings timings, qint64 maxBytes,
                                        JsonRequestTexts texts)
{
    if (!http) {
        throw E(texts.failed);
    }
    HttpResponse response;
    try {
        HttpHeaders headers{{"Accept", "application/json"}};
        HttpLimits limits{timings.httpWait, maxBytes};
        response = co_await http->get(url, headers, limits);
    } catch (const HttpError& error) {
        if (error.kind() == HttpErrorKind::httpStatus && error.statusCode() == 404) {
            throw E(texts.notFound);
        }
        throw E(error.kind() == HttpErrorKind::timeout ? texts.timeout : texts.failed);
    }
    co_return std::move(response.body);
}

// GET of the latest frame with "Cache-Control: no-cache": the JPEG on 200, none on 404, the
// client's exception E with `extractMessage` of the body on any other status, E(timeoutText)
// when the wait runs out; other transport failures (HttpError, a body over the cap included)
// propagate unchanged. A poll that logs its failures once per kind turns the HTTP layer's line
// for each transport failure off.
template <class E>
QCoro::Task<std::optional<QByteArray>>
requestFrame(HttpExchange* http, QUrl url, CameraRuntimeTimings timings, qint64 maxBytes, QString timeoutText,
             QString closedText, QString (*extractMessage)(const QByteArray&), bool logTransportFailure = true)
{
    if (!http) {
        throw E(closedText);
    }
    HttpResponse response;
    try {
        HttpHeaders headers{{"Cache-Control", "no-cache"}};
        HttpLimits limits{timings.httpWait, maxBytes};
        limits.logTransportFailure = logTransportFailure;
        response = co_await http->get(url, headers, limits);
    } catch (const HttpError& error) {
        if (error.kind() == HttpErrorKind::timeout) {
            throw E(timeoutText);
        }
        if (error.kind() != HttpErrorKind::httpStatus) {
            throw;
        }
        if (error.statusCode() == 404) {
            co_return std::nullopt;
        }
        throw E(extractMessage(error.body()));
    }
    if (response.status != 200) {
        throw E(extractMessage(response.body));
    }
    co_return std::move(response.body);
}

// A failed frame request as a poll sees it.
struct FrameFailure {
    // Equal for failures of the same kind: the poll logs a line only when the kind changes.
    QString kind;
    // For the operator.
    QString message;
    // The log line's reason, with the transport's own words.
    QString logReason;
    // A picture arrived but cannot be shown (here: it was larger than the cap).
    bool unshowable = false;
};

// What the frame request's failure was; `capBytes` is the body cap it ran under.
FrameFailure frameFailureOf(const std::exception_ptr& error, qint64 capBytes);

}  // namespace camera_runtime
