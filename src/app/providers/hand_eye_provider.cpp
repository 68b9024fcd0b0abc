#include "hand_eye_provider.h"

#include "communication/arm_commands.h"
#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

#include <QPointer>

ActiveHandEyeResultService::ActiveHandEyeResultService()
{
    controlLinkFactory = [this](QString ip, QString serial) {
        return openControlLink(std::move(ip), std::move(serial), timings.link);
    };
}

std::optional<CalibrationResult> ActiveHandEyeResultService::resultFromReply(const Json& reply)
{
    const auto type = json_read::toText(reply.value("type", Json()));
    const auto status = json_read::toText(reply.value("status", Json()));
    const auto it = reply.find("result");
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

