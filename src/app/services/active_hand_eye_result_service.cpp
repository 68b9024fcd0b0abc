/*
 * Fetches the hand-eye result from an arm in one request and reply over a control link. The link
 * comes from a replaceable factory, the exchange waits for either the acknowledgement or an error
 * message, and the reply is then checked and parsed. Whatever goes wrong on the way ends as an
 * empty optional, so a caller cannot tell a time-out from a refusal.
 */
#include "active_hand_eye_result_service.h"

#include "communication/arm_commands.h"

ActiveHandEyeResultService::ActiveHandEyeResultService()
{
    // Reads timings.link when a link is opened, so later changes to timings still apply. The
    // captured this is why the service cannot be copied: a copy's factory would point at the first
    // object.
    controlLinkFactory = [this](QString ip, QString serial) {
        return openControlLink(std::move(ip), std::move(serial), timings.link);
    };
}

std::optional<CalibrationResult> ActiveHandEyeResultService::resultFromReply(const Json& reply)
{
    const auto type = json_read::toText(reply.value("type", Json()));
    const auto status = json_read::toText(reply.value("status", Json()));
    const auto it = reply.find("result");
    // The "error" type is also awaited by the exchange, so it does arrive here and is turned away
    // by this test.
    if (type != QLatin1String("active_hand_eye_result_ack") || status != QLatin1String("ok") || it == reply.end()
        || !it->is_object()) {
        return std::nullopt;
    }
    try {
        return CalibrationResult::fromJson(*it);
    } catch (const JsonFormatError&) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<CalibrationResult>> ActiveHandEyeResultService::fetchActiveResult(QString ip, QString serial)
{
    // The limit counts from before the send; a link that cannot be made and a failed send are
    // failures like any other.
    ControlExchange exchange{arm_commands::activeHandEyeResult(serial),
                             {QString::fromLatin1("active_hand_eye_result_ack"), QString::fromLatin1("error")},
                             timings.replyWait};
    std::optional<Json> reply;
    try {
        reply = co_await controlLinkExchange(controlLinkFactory, ip, serial, std::move(exchange));
    } catch (...) {
        reply.reset();
    }
    co_return reply ? resultFromReply(*reply) : std::nullopt;
}
