#include "robot_display_name_sync_service.h"

#include "utils/guarded_zone.h"

#include <QCoroSignal>
#include <QTimer>

#include <exception>
#include <memory>

namespace {
// One exchange: the link, the answer or the error, and the end signal.
class NameExchange : public QObject {
    Q_OBJECT
public:
    RobotCommunicatorPtr link;
    std::optional<Json> answer;
    std::exception_ptr error;
    bool timedOut = false;
    bool done = false;
    StreamSubscription subscription;

    void finish()
    {
        if (!done) {
            done = true;
            emit finished();
        }
    }

signals:
    void finished();
};

QCoro::Task<void> openAndSend(std::shared_ptr<NameExchange> exchange, ControlLinkFactory factory, QString ip,
                              QString serial, QString text)
{
    try {
        RobotCommunicatorPtr link = co_await factory(ip, serial);
        if (exchange->done) {
            co_await link->dispose();
            co_return;
        }
        exchange->link = link;
        // Listen before sending so that no answer can be missed.
        std::weak_ptr<NameExchange> weak = exchange;
        exchange->subscription = link->rawMessageStream().listen([weak](const QString& message) {
            auto ex = weak.lock();
            if (!ex || ex->done) {
                return;
            }
            auto json = json_read::parse(message);
            if (!json || !json->is_object()) {
                return;
            }
            auto type = json->find("type");
            if (type == json->end() || !type->is_string()) {
                return;
            }
            const std::string& kind = type->get_ref<const std::string&>();
            if (kind == "display_name_ack" || kind == "display_name_error" || kind == "error") {
                ex->answer = *json;
                ex->finish();
            }
        });
        co_await link->sendRawText(text);
    } catch (...) {
        if (!exchange->done) {
            exchange->error = std::current_exception();
            exchange->finish();
        }
    }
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

QCoro::Task<RobotDisplayNameSyncResult> RobotDisplayNameSyncService::setDisplayName(QString displayName, QString ip,
                                                                                     QString serial)
{
    Json request = Json::object();
    request["type"] = "set_display_name";
    request["sn"] = serial.toStdString();
    request["display_name"] = displayName.trimmed().toStdString();

    auto exchange = std::make_shared<NameExchange>();
    // One limit over opening, sending and the answer: the socket itself has no connect time-out.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, exchange.get(), [ex = exchange.get()] {
        ex->timedOut = true;
        ex->finish();
    });
    deadline.start(_answerWait);
    guarded_zone::spawn(openAndSend(exchange, _factory, ip, serial, QString::fromStdString(request.dump())));
    if (!exchange->done) {
        co_await qCoro(exchange.get(), &NameExchange::finished, _answerWait + std::chrono::seconds(1));
    }
    exchange->done = true;
    deadline.stop();
    exchange->subscription.cancel();
    if (RobotCommunicatorPtr link = std::exchange(exchange->link, nullptr)) {
        try {
            co_await link->dispose();
        } catch (...) {
        }
    }

    if (exchange->answer) {
        const Json& answer = *exchange->answer;
        if (answer["type"] == "display_name_ack") {
            auto name = answer.find("display_name");
            co_return RobotDisplayNameSyncResult{
                name == answer.end() ? QString() : json_read::toAnyText(*name).value_or(QString())};
        }
        auto reason = answer.find("reason");
        const QString text = reason == answer.end() ? QString() : json_read::toAnyText(*reason).value_or(QString());
        throw refusal(text.isEmpty() ? QStringLiteral("unknown") : text);
    }
    if (exchange->error) {
        std::rethrow_exception(exchange->error);
    }
    throw RobotDisplayNameSyncException(QStringLiteral("保存名称超时，请稍后重试"), QStringLiteral("timeout"));
}

#include "robot_display_name_sync_service.moc"
