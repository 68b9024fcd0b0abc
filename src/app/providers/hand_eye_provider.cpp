/*
 * Keeps the applied calibration result in step with the selected arm: a change of selection, or a
 * call to refresh, runs a recomputation that either clears the cell or spawns a fetch. Fetches may
 * overlap, and a generation counter lets only the newest one write its outcome.
 */
#include "hand_eye_provider.h"

#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

#include <QPointer>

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
    // Raised before the early return below, so losing the selection also outdates a fetch still in
    // flight; its late result would otherwise show up with no arm selected.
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

