#include "control_exchange.h"

#include "utils/guarded_zone.h"
#include "utils/json_write.h"
#include "utils/precise_wait.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>

namespace {
// Wakes the waiting exchange: a reply arrived, the send failed, or the link closed after the send.
class ExchangeSignal : public QObject {
    Q_OBJECT
signals:
    void finished();
    void sendSettled();
};

struct ExchangeState {
    std::optional<Json> reply;
    std::exception_ptr sendError;
    bool sent = false;
    bool woken = false;
};

// The waiting coroutine resumes through a queued call: a second emission before that resume
// would resume it twice, so only the first reason to wake emits.
void wakeOnce(ExchangeState& state, const QPointer<ExchangeSignal>& wake)
{
    if (!state.woken && wake) {
        state.woken = true;
        emit wake->finished();
    }
}

QCoro::Task<void> sendRequest(RobotCommunicatorPtr link, QString text, std::shared_ptr<ExchangeState> state,
                              QPointer<ExchangeSignal> wake)
{
    try {
        co_await link->sendRawText(text);
        state->sent = true;
        if (wake) {
            emit wake->sendSettled();
        }
        // Closed between the send and now: no reply can come any more.
        if (!link->isOpen()) {
            wakeOnce(*state, wake);
        }
    } catch (...) {
        state->sendError = std::current_exception();
        if (wake) {
            emit wake->sendSettled();
        }
        wakeOnce(*state, wake);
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
    if (exchange.replyTypes.isEmpty()) {
        // Nothing to wait for: the send may take the link's whole connect wait, then the link
        // stays open for the limit so that the request can leave.
        co_await link->sendRawText(request);
        co_await precise_wait::sleepFor(exchange.limit);
        co_return std::nullopt;
    }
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
        wakeOnce(*state, wakeGuard);
    });

    // Before the send a close shows up as a failed send; after it, no reply can come any more.
    QObject::connect(link.get(), &RobotCommunicator::closed, wake.get(), [state, wakeGuard] {
        if (state->sent) {
            wakeOnce(*state, wakeGuard);
        }
    });

    guarded_zone::spawn(sendRequest(link, request, state, wakeGuard));
    if (exchange.sendLimit && !state->sent && !state->sendError) {
        co_await qCoro(wake.get(), &ExchangeSignal::sendSettled, *exchange.sendLimit);
        if (!state->sent && !state->sendError) {
            subscription.cancel();
            throw CommunicatorException(QStringLiteral("控制连接发送超时"));
        }
    }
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

QCoro::Task<RobotCommunicatorPtr> openControlLink(QString ip, QString serial, LinkTimings timings)
{
    return createCommunicator(LinkAddress{std::move(ip), link_ports::control, std::move(serial)},
                              /*autoSendSerial=*/false, timings);
}

ControlLinkFactory controlLinkOpener(LinkTimings timings)
{
    return [timings](QString ip, QString serial) { return openControlLink(std::move(ip), std::move(serial), timings); };
}

QCoro::Task<std::optional<Json>> controlLinkExchange(ControlLinkFactory factory, QString ip, QString serial,
                                                     ControlExchange exchange)
{
    QElapsedTimer elapsed;
    elapsed.start();
    RobotCommunicatorPtr link = co_await factory(std::move(ip), std::move(serial));
    if (!link) {
        co_return std::nullopt;
    }
    if (exchange.limitCoversOpening) {
        exchange.limit = std::max(std::chrono::milliseconds(0),
                                  exchange.limit - std::chrono::milliseconds(elapsed.elapsed()));
    }
    std::optional<Json> reply;
    std::exception_ptr error;
    try {
        reply = co_await exchangeOnControlLink(link, std::move(exchange));
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await link->dispose();
    } catch (...) {
        // The exchange's own failure is the one that tells what went wrong.
        if (!error) {
            error = std::current_exception();
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return reply;
}

QCoro::Task<std::optional<Json>> controlLinkExchange(QString ip, QString serial, ControlExchange exchange,
                                                     LinkTimings timings)
{
    const ControlLinkFactory open = controlLinkOpener(timings);
    co_return co_await controlLinkExchange(open, std::move(ip), std::move(serial), std::move(exchange));
}

#include "control_exchange.moc"
