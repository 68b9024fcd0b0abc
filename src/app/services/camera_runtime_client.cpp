/*
 * Holds the non-template half of the camera runtime client: building runtime URLs, running one
 * control request, decoding JSON bodies and classifying frame failures. The templates in the
 * header build on these helpers and add each client's own exception type. The functions share no
 * mutable state.
 */
#include "camera_runtime_client.h"

#include <QHostAddress>

namespace camera_runtime {

namespace {
constexpr int maxNesting = 64;
}

QString invalidAddressText()
{
    return QStringLiteral("设备地址无效");
}

std::optional<QUrl> runtimeUrl(const QString& ip, quint16 port, const QString& path)
{
    // Only literal addresses parse, so a host name is refused here without any lookup.
    QHostAddress address;
    if (ip.isEmpty() || !address.setAddress(ip)) {
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    url.setPort(port);
    url.setPath(path);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

ControlLinkFactory defaultControlLinkFactory(LinkTimings timings)
{
    return controlLinkOpener(timings);
}

QCoro::Task<std::optional<Json>> controlExchange(ControlLinkFactory factory, QString ip, QString serial,
                                                 QString requestType, QString ackType, CameraRuntimeTimings timings)
{
    Json request = Json::object();
    request["type"] = requestType.toStdString();
    request["sn"] = serial.toStdString();
    // Waiting for "error" as well lets a refusal end the exchange at once instead of using up the
    // reply wait.
    ControlExchange exchange{std::move(request), {ackType, QStringLiteral("error")}, timings.controlReplyWait};
    // The reply wait starts when the send is done; the send waits for the socket at most the
    // link's connect wait.
    exchange.sendLimit = timings.link.connectWait + std::chrono::milliseconds(1000);
    co_return co_await controlLinkExchange(std::move(factory), std::move(ip), std::move(serial), std::move(exchange));
}

std::optional<Json> decodeObject(const QByteArray& body)
{
    const std::string_view text(body.constData(), size_t(body.size()));
    // Checked before parsing, so a body nested deeper than 64 levels never reaches the parser.
    if (!json_read::nestingWithin(text, maxNesting)) {
        throw JsonFormatError(QStringLiteral("JSON 嵌套过深"));
    }
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        // Translated so that callers handle one exception type for both too deep and malformed
        // input.
        throw JsonFormatError(QString::fromUtf8(e.what()));
    }
    // Bodies such as null, [] or 3 are valid JSON and give none, not an error.
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::optional<Json> decodeMaybeObject(const QByteArray& body)
{
    try {
        return decodeObject(body);
    } catch (const JsonFormatError&) {
        return std::nullopt;
    }
}

// `error` must hold an exception, since rethrowing a null pointer is undefined. The prefixes
// "http:", "own:" and "other:" keep equal texts from different sources apart as kinds.
FrameFailure frameFailureOf(const std::exception_ptr& error, qint64 capBytes)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        if (e.kind() == HttpErrorKind::tooBig) {
            // Shifting by 20 gives whole MiB: 16777216 becomes 16, and any fraction is dropped.
            const QString cap = QString::number(capBytes >> 20) + QStringLiteral(" MiB");
            return {QStringLiteral("tooBig"), QStringLiteral("画面超过 ") + cap + QStringLiteral(" 上限，无法显示"),
                    QStringLiteral("画面超过 ") + cap + QStringLiteral(" 上限，已丢弃"), true};
        }
        // The detail goes into the log reason but not into the kind, so a detail that varies
        // between polls does not start a new log line.
        const QString detail =
            e.detail().isEmpty() ? e.message() : e.message() + QStringLiteral("（") + e.detail() + QStringLiteral("）");
        return {QStringLiteral("http:") + e.message(), e.message(), detail, false};
    } catch (const UserFacingError& e) {
        return {QStringLiteral("own:") + e.message(), e.message(), e.message(), false};
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        return {QStringLiteral("other:") + what, what, what, false};
    } catch (...) {
        // Nothing can be read from such an exception, so all of them count as one kind.
        const QString unknown = QStringLiteral("未知错误");
        return {unknown, unknown, unknown, false};
    }
}

}  // namespace camera_runtime
