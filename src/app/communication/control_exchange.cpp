#include "control_exchange.h"

#include "utils/guarded_zone.h"
#include "utils/json_write.h"

#include <QCoroSignal>

namespace {
// Wakes the waiting exchange: a reply arrived, the send failed, or the link closed after the send.
class ExchangeSignal : public QObject {
    Q_OBJECT
signals:
    void finished();
};

struct ExchangeState {
    std::optional<Json> reply;
    std::exception_ptr sendError;
    bool sent = false;
};

QCoro::Task<void> sendRequest(RobotCommunicatorPtr link, QString text, std::shared_ptr<ExchangeState> state,
                              QPointer<ExchangeSignal> wake)
{
    try {
        co_await link->sendRawText(text);
        state->sent = true;
        // Closed between the send and now: no reply can come any more.
        if (!link->isOpen() && wake) {
            emit wake->finished();
        }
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
    // A request that cannot be written fails like a send, before anything is listened to.
    const QString request = json_write::requireText(exchange.request);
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

    // Before the send a close shows up as a failed send; after it, no reply can come any more.
    QObject::connect(link.get(), &RobotCommunicator::closed, wake.get(), [state, wakeGuard] {
        if (state->sent && wakeGuard) {
            emit wakeGuard->finished();
        }
    });

    guarded_zone::spawn(sendRequest(link, request, state, wakeGuard));
    if (!state->reply && !state->sendError && !(state->sent && !link->isOpen())) {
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
