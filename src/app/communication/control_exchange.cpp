#include "control_exchange.h"

#include "utils/guarded_zone.h"

#include <QCoroSignal>

namespace {
// Wakes the waiting exchange: a reply arrived or the send failed.
class ExchangeSignal : public QObject {
    Q_OBJECT
signals:
    void finished();
};

struct ExchangeState {
    std::optional<Json> reply;
    std::exception_ptr sendError;
};

QCoro::Task<void> sendRequest(RobotCommunicatorPtr link, QString text, std::shared_ptr<ExchangeState> state,
                              QPointer<ExchangeSignal> wake)
{
    try {
        co_await link->sendRawText(text);
    } catch (...) {
        state->sendError = std::current_exception();
        if (wake) {
            emit wake->finished();
        }
    }
}
}  // namespace

std::optional<Json> readControlReply(const QString& text, const QStringList& replyTypes)
{
    auto json = json_read::parse(text);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    auto type = json->find("type");
    if (type == json->end() || !type->is_string()
        || !replyTypes.contains(QString::fromStdString(type->get<std::string>()))) {
        return std::nullopt;
    }
    return json;
}

QCoro::Task<std::optional<Json>> exchangeOnControlLink(RobotCommunicatorPtr link, ControlExchange exchange)
{
    auto state = std::make_shared<ExchangeState>();
    auto wake = std::make_unique<ExchangeSignal>();
    QPointer<ExchangeSignal> wakeGuard(wake.get());
    const QStringList accepted = exchange.replyTypes;
    StreamSubscription subscription = link->rawMessageStream().listen([state, wakeGuard, accepted](const QString& text) {
        if (state->reply) {
            return;
        }
        auto reply = readControlReply(text, accepted);
        if (!reply) {
            return;
        }
        state->reply = std::move(reply);
        if (wakeGuard) {
            emit wakeGuard->finished();
        }
    });

    guarded_zone::spawn(sendRequest(link, QString::fromStdString(exchange.request.dump()), state, wakeGuard));
    if (!state->reply && !state->sendError) {
        co_await qCoro(wake.get(), &ExchangeSignal::finished, exchange.limit);
    }
    subscription.cancel();
    if (state->reply) {
        co_return state->reply;
    }
    if (state->sendError) {
        std::rethrow_exception(state->sendError);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> controlLinkExchange(QString ip, QString serial, ControlExchange exchange,
                                                     LinkTimings timings)
{
    // Built outside the co_await: GCC 12 mis-compiles QStringLiteral inside coroutine expressions.
    QMap<QString, QString> config;
    config.insert(QString::fromLatin1("ip"), ip);
    config.insert(QString::fromLatin1("ws_port"), QString::fromLatin1("8888"));
    config.insert(QString::fromLatin1("serial"), serial);
    RobotCommunicatorPtr link = co_await createCommunicator(config, /*autoSendSerial=*/false, timings);
    std::optional<Json> reply;
    std::exception_ptr error;
    try {
        reply = co_await exchangeOnControlLink(link, std::move(exchange));
    } catch (...) {
        error = std::current_exception();
    }
    co_await link->dispose();
    if (error) {
        std::rethrow_exception(error);
    }
    co_return reply;
}

#include "control_exchange.moc"
