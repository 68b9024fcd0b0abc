#include "robot_display_name_sync_service.h"

#include "communication/control_exchange.h"

#include <QElapsedTimer>

namespace {
// Built outside coroutine expressions (GCC 12 mis-compiles QStringLiteral there).
ControlExchange nameExchange(const Json& request, std::chrono::milliseconds limit)
{
    return {request,
            {QStringLiteral("display_name_ack"), QStringLiteral("display_name_error"), QStringLiteral("error")},
            limit};
}

RobotDisplayNameSyncException refusal(const QString& reason)
{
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

RobotDisplayNameSyncService::RobotDisplayNameSyncService(ControlLinkFactory factory, std::chrono::milliseconds answerWait)
    : _factory(factory ? std::move(factory) : defaultCommunicatorFactory()), _answerWait(answerWait)
{
}

ControlLinkFactory RobotDisplayNameSyncService::defaultCommunicatorFactory()
{
    return [](QString ip, QString serial) -> QCoro::Task<RobotCommunicatorPtr> {
        QMap<QString, QString> config{{QStringLiteral("ip"), ip},
                                      {QStringLiteral("ws_port"), QStringLiteral("8888")},
                                      {QStringLiteral("serial"), serial}};
        co_return co_await createCommunicator(config, false);
    };
}

RobotDisplayNameSyncResult RobotDisplayNameSyncService::resultFromAnswer(const Json& answer)
{
    auto type = answer.find("type");
    if (type != answer.end() && *type == "display_name_ack") {
        auto name = answer.find("display_name");
        return RobotDisplayNameSyncResult{name == answer.end() ? QString() : json_read::toAnyText(*name).value_or(QString())};
    }
    auto reason = answer.find("reason");
    const QString text = reason == answer.end() ? QString() : json_read::toAnyText(*reason).value_or(QString());
    throw refusal(text.isEmpty() ? QStringLiteral("unknown") : text);
}

QCoro::Task<RobotDisplayNameSyncResult> RobotDisplayNameSyncService::setDisplayName(QString displayName, QString ip,
                                                                                     QString serial)
{
    Json request = Json::object();
    request["type"] = "set_display_name";
    request["sn"] = serial.toStdString();
    request["display_name"] = displayName.trimmed().toStdString();

    // One limit from before the link is made to the answer: the socket has no connect time-out.
    QElapsedTimer elapsed;
    elapsed.start();
    RobotCommunicatorPtr link = co_await _factory(ip, serial);
    std::optional<Json> answer;
    std::exception_ptr error;
    try {
        const auto left = std::max<qint64>(0, _answerWait.count() - elapsed.elapsed());
        answer = co_await exchangeOnControlLink(link, nameExchange(request, std::chrono::milliseconds(left)));
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await link->dispose();
    } catch (...) {
    }
    if (error) {
        std::rethrow_exception(error);
    }

    if (answer) {
        co_return resultFromAnswer(*answer);
    }
    throw RobotDisplayNameSyncException(QStringLiteral("保存名称超时，请稍后重试"), QStringLiteral("timeout"));
}

