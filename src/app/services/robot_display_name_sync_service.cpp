/*
 * Renames an arm over a control link and turns the outcome into a result or a
 * RobotDisplayNameSyncException. setDisplayName sends the request, resultFromAnswer judges the
 * reply, and refusal pairs the operator's text with a reason code that callers can test.
 */
#include "robot_display_name_sync_service.h"

#include "communication/arm_commands.h"

namespace {
// Built outside coroutine expressions (GCC 12 mis-compiles QStringLiteral there). One limit from
// before the link is made to the answer: the socket has no connect time-out.
ControlExchange nameExchange(const Json& request, std::chrono::milliseconds limit)
{
    return {request,
            {QStringLiteral("display_name_ack"), QStringLiteral("display_name_error"), QStringLiteral("error")},
            limit,
            /*limitCoversOpening=*/true};
}

RobotDisplayNameSyncException refusal(const QString& reason)
{
    // This is the one reason replaced by another code; the others pass through unchanged,
    // including those not listed here.
    if (reason == QLatin1String("unknown_message_type")) {
        return {QStringLiteral("当前设备还不支持同步命名，请先升级设备"), QStringLiteral("unsupported_feature")};
    }
    if (reason == QLatin1String("invalid_sn")) {
        return {QStringLiteral("没有找到这台机械臂，请刷新后重试"), reason};
    }
    if (reason == QLatin1String("missing_sn")) {
        return {QStringLiteral("机械臂编号无效"), reason};
    }
    return {QStringLiteral("保存名称失败，请稍后重试"), reason};
}
}  // namespace

// An empty factory falls back to controlLinkOpener().
RobotDisplayNameSyncService::RobotDisplayNameSyncService(ControlLinkFactory factory, std::chrono::milliseconds answerWait)
    : _factory(factory ? std::move(factory) : controlLinkOpener()), _answerWait(answerWait)
{
}

RobotDisplayNameSyncResult RobotDisplayNameSyncService::resultFromAnswer(const Json& answer)
{
    auto type = answer.find("type");
    // Any other type, or a missing one, is a refusal. An acknowledgement without a usable
    // display_name still succeeds, with an empty name.
    if (type != answer.end() && *type == "display_name_ack") {
        auto name = answer.find("display_name");
        return RobotDisplayNameSyncResult{name == answer.end() ? QString() : json_read::toAnyText(*name).value_or(QString())};
    }
    auto reason = answer.find("reason");
    const QString text = reason == answer.end() ? QString() : json_read::toAnyText(*reason).value_or(QString());
    // A missing or empty reason becomes "unknown", which gets the general retry text.
    throw refusal(text.isEmpty() ? QStringLiteral("unknown") : text);
}

QCoro::Task<RobotDisplayNameSyncResult> RobotDisplayNameSyncService::setDisplayName(QString displayName, QString ip,
                                                                                     QString serial)
{
    const Json request = arm_commands::setDisplayName(serial, displayName.trimmed());
    ControlExchange exchange = nameExchange(request, _answerWait);
    // An exchange that ends without an answer is reported below as a timeout; exceptions from the
    // exchange itself pass through to the caller.
    const std::optional<Json> answer = co_await controlLinkExchange(_factory, ip, serial, std::move(exchange));

    if (answer) {
        co_return resultFromAnswer(*answer);
    }
    throw RobotDisplayNameSyncException(QStringLiteral("保存名称超时，请稍后重试"), QStringLiteral("timeout"));
}

