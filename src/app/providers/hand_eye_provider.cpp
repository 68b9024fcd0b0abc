#include "hand_eye_provider.h"

#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

namespace {

// Ends the wait once: the matching reply, a failed send or the deadline.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    void finish(std::optional<Json> reply)
    {
        if (finished) {
            return;
        }
        finished = true;
        this->reply = std::move(reply);
        emit done();
    }
    bool finished = false;
    std::optional<Json> reply;

signals:
    void done();
};

QCoro::Task<void> sendRequest(RobotCommunicatorPtr link, QString text, std::shared_ptr<ReplyWaiter> waiter)
{
    try {
        co_await link->sendRawText(text);
    } catch (...) {
        waiter->finish(std::nullopt);
    }
}

}  // namespace

ActiveHandEyeResultService::ActiveHandEyeResultService()
{
    controlLinkFactory = [this](QString ip, QString serial) {
        return _defaultCommunicatorFactory(std::move(ip), std::move(serial), timings.link);
    };
}

QCoro::Task<RobotCommunicatorPtr> ActiveHandEyeResultService::_defaultCommunicatorFactory(QString ip, QString serial,
                                                                                          LinkTimings timings)
{
    QMap<QString, QString> config{{QStringLiteral("ip"), ip},
                                  {QStringLiteral("ws_port"), QStringLiteral("8888")},
                                  {QStringLiteral("serial"), serial}};
    co_return co_await createCommunicator(config, false, timings);
}

QCoro::Task<std::optional<CalibrationResult>> ActiveHandEyeResultService::fetchActiveResult(QString ip, QString serial)
{
    const auto replyWait = timings.replyWait;
    RobotCommunicatorPtr link;
    try {
        link = co_await controlLinkFactory(ip, serial);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!link) {
        co_return std::nullopt;
    }
    auto waiter = std::make_shared<ReplyWaiter>();
    StreamSubscription subscription = link->rawMessageStream().listen([waiter](const QString& text) {
        const auto json = json_read::parse(text);
        if (!json || !json->is_object()) {
            return;
        }
        const auto type = json_read::toText(json->value("type", Json()));
        if (type && (*type == QLatin1String("active_hand_eye_result_ack") || *type == QLatin1String("error"))) {
            waiter->finish(*json);
        }
    });
    // The limit counts from before the send.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, waiter.get(), [waiter] { waiter->finish(std::nullopt); });
    deadline.start(replyWait);
    const Json request{{"type", "active_hand_eye_result"}, {"sn", serial.toStdString()}};
    guarded_zone::spawn(sendRequest(link, QString::fromStdString(request.dump()), waiter));
    if (!waiter->finished) {
        co_await qCoro(waiter.get(), &ReplyWaiter::done);
    }
    deadline.stop();
    subscription.cancel();

    std::optional<CalibrationResult> result;
    if (waiter->reply) {
        const Json& reply = *waiter->reply;
        const auto type = json_read::toText(reply.value("type", Json()));
        const auto status = json_read::toText(reply.value("status", Json()));
        const auto it = reply.find("result");
        if (type == QLatin1String("active_hand_eye_result_ack") && status == QLatin1String("ok") && it != reply.end() &&
            it->is_object()) {
            try {
                result = CalibrationResult::fromJson(*it);
            } catch (const JsonFormatError&) {
                result.reset();
            }
        }
    }
    try {
        co_await link->dispose();
    } catch (...) {
        // A failed close changes nothing for the caller.
    }
    co_return result;
}

ActiveHandEyeResultNotifier::ActiveHandEyeResultNotifier(QString id, ProviderScope& scope)
    : Cell<HandEyeResultState>(std::move(id), {}), _scope(scope)
{
    _selectedRobot = scope.listen(selectedRobotProvider, this, [this] { recompute(); });
    recompute();
}

void ActiveHandEyeResultNotifier::refresh()
{
    recompute();
}

void ActiveHandEyeResultNotifier::recompute()
{
    const quint64 generation = ++_generation;
    const auto& record = _scope.read(selectedRobotProvider);
    const QString ip = record ? record->value(QStringLiteral("ip")).trimmed() : QString();
    const QString serial = record ? record->value(QStringLiteral("serial")).trimmed() : QString();
    if (ip.isEmpty() || serial.isEmpty()) {
        set(HandEyeResultState{false, std::nullopt});
        return;
    }
    set(HandEyeResultState{true, _value.result});
    guarded_zone::spawn(fetch(generation, ip, serial));
}

QCoro::Task<void> ActiveHandEyeResultNotifier::fetch(quint64 generation, QString ip, QString serial)
{
    QPointer<ActiveHandEyeResultNotifier> self(this);
    // Held by the fetch itself, so a scope that ends meanwhile does not pull it away.
    std::shared_ptr<ActiveHandEyeResultService> service = _scope.read(activeHandEyeResultServiceProvider);
    auto result = co_await service->fetchActiveResult(ip, serial);
    if (!self || generation != self->_generation) {
        co_return;  // a newer computation owns the cell
    }
    self->set(HandEyeResultState{false, std::move(result)});
}

#include "hand_eye_provider.moc"
