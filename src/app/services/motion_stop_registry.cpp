#include "motion_stop_registry.h"

#include "utils/guarded_zone.h"

#include <QCoroSignal>
#include <QTimer>

#include <algorithm>
#include <set>
#include <vector>

namespace {
// Wakes the waiting round: an awaited stop ended or was abandoned, or an entry was added.
class RoundSignal : public QObject {
    Q_OBJECT
signals:
    void changed();
    void ended();
};

void reportFailure(const QString& name, std::exception_ptr error)
{
    guarded_zone::report(QStringLiteral("【运动停止】") + name + QStringLiteral(" 停止失败: ")
                         + guarded_zone::describe(error));
}

void reportAbandoned(const QString& name)
{
    guarded_zone::report(QStringLiteral("【运动停止】") + name + QStringLiteral(" 停止超时，已放弃"));
}
}  // namespace

// One stopAll() from its first stop to the end of its last awaited one.
class MotionStopRegistry::Round {
public:
    RoundSignal signal;
    // Entries this round has stopped or begun to stop.
    std::set<quint64> visited;
    // Awaited stops still running within their bound, with the timer that abandons them.
    std::map<quint64, QTimer*> pending;

    // Set while stopAll() is suspended on `changed`; the signal is emitted once per suspension,
    // as a second emission before the (queued) resume would reach a finished awaiter. The round
    // looks at everything again when it resumes, so nothing is missed.
    bool waiting = false;
    bool woken = false;

    void wake()
    {
        if (waiting && !woken) {
            woken = true;
            emit signal.changed();
        }
    }

    void finish(quint64 id)
    {
        auto it = pending.find(id);
        if (it == pending.end()) {
            return;
        }
        it->second->stop();
        it->second->deleteLater();
        pending.erase(it);
        wake();
    }
};

MotionStopRegistration::MotionStopRegistration(MotionStopRegistry* registry, quint64 id)
    : _registry(registry), _id(id)
{
}

MotionStopRegistration::MotionStopRegistration(MotionStopRegistration&& other) noexcept
    : _registry(std::exchange(other._registry, nullptr)), _id(std::exchange(other._id, 0))
{
}

MotionStopRegistration& MotionStopRegistration::operator=(MotionStopRegistration&& other) noexcept
{
    if (this != &other) {
        release();
        _registry = std::exchange(other._registry, nullptr);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

void MotionStopRegistration::release()
{
    if (_registry) {
        _registry->remove(_id);
    }
    _registry = nullptr;
    _id = 0;
}

bool MotionStopRegistration::active() const
{
    return _registry && _registry->_entries.count(_id) > 0;
}

MotionStopRegistry::MotionStopRegistry(MotionStopTimings timings, QObject* parent)
    : QObject(parent), _timings(timings)
{
}

MotionStopRegistry::~MotionStopRegistry()
{
    // The running round and whoever joined it end now rather than at the stops' bounds.
    if (const std::shared_ptr<Round> round = std::exchange(_round, nullptr)) {
        round->wake();
        emit round->signal.ended();
    }
}

MotionStopRegistration MotionStopRegistry::registerImmediate(QString name, ImmediateStop stop)
{
    return add(Entry{std::move(name), std::move(stop), {}, std::chrono::milliseconds(0)});
}

MotionStopRegistration MotionStopRegistry::registerAwaited(QString name, AwaitedStop stop,
                                                           std::optional<std::chrono::milliseconds> bound)
{
    return add(Entry{std::move(name), {}, std::move(stop), bound.value_or(_timings.awaitedStopBound)});
}

MotionStopRegistration MotionStopRegistry::add(Entry entry)
{
    const quint64 id = _nextId++;
    _entries.emplace(id, std::move(entry));
    // Motion that starts while everything is being stopped is stopped as well.
    if (_round) {
        _round->wake();
    }
    return MotionStopRegistration(this, id);
}

void MotionStopRegistry::remove(quint64 id)
{
    _entries.erase(id);
}

bool MotionStopRegistry::hasUnstopped(const Round& round) const
{
    return std::any_of(_entries.begin(), _entries.end(),
                       [&round](const auto& each) {
                           const Entry& entry = each.second;
                           return (entry.immediate || entry.awaited) && round.visited.count(each.first) == 0;
                       });
}

void MotionStopRegistry::runImmediateStops(Round& round)
{
    QPointer<MotionStopRegistry> self(this);
    // A stop may release or register other entries: look each one up again before its turn.
    for (bool found = true; found && self;) {
        found = false;
        std::vector<quint64> ids;
        for (const auto& [id, entry] : _entries) {
            if (entry.immediate && round.visited.count(id) == 0) {
                ids.push_back(id);
            }
        }
        for (quint64 id : ids) {
            if (!self) {
                break;
            }
            auto it = _entries.find(id);
            if (it == _entries.end() || round.visited.count(id) > 0) {
                continue;
            }
            round.visited.insert(id);
            found = true;
            // Copies: the stop may release its own entry while it runs.
            const ImmediateStop stop = it->second.immediate;
            const QString name = it->second.name;
            try {
                stop();
            } catch (...) {
                reportFailure(name, std::current_exception());
            }
        }
    }
}

void MotionStopRegistry::startAwaitedStops(const std::shared_ptr<Round>& round)
{
    std::vector<quint64> ids;
    for (const auto& [id, entry] : _entries) {
        if (entry.awaited && round->visited.count(id) == 0) {
            ids.push_back(id);
        }
    }
    QPointer<MotionStopRegistry> self(this);
    for (quint64 id : ids) {
        if (!self) {
            break;
        }
        auto it = _entries.find(id);
        if (it == _entries.end() || round->visited.count(id) > 0) {
            continue;
        }
        round->visited.insert(id);
        const Entry entry = it->second;
        auto* bound = new QTimer(&round->signal);
        bound->setSingleShot(true);
        std::weak_ptr<Round> weak = round;
        QObject::connect(bound, &QTimer::timeout, &round->signal, [weak, id, name = entry.name] {
            if (auto live = weak.lock(); live && live->pending.count(id) > 0) {
                reportAbandoned(name);
                live->finish(id);
            }
        });
        // Pending before the stop starts: a stop that returns at once finishes it right away.
        round->pending.emplace(id, bound);
        bound->start(entry.bound);
        guarded_zone::spawn(runAwaited(entry.awaited, entry.name, weak, id));
    }
}

QCoro::Task<void> MotionStopRegistry::runAwaited(AwaitedStop stop, QString name, std::weak_ptr<Round> round,
                                                 quint64 id)
{
    try {
        co_await stop();
    } catch (...) {
        reportFailure(name, std::current_exception());
    }
    // Also after an abandon: a late end changes nothing.
    if (auto live = round.lock()) {
        live->finish(id);
    }
}

QCoro::Task<void> MotionStopRegistry::stopAll()
{
    QPointer<MotionStopRegistry> self(this);
    if (_round) {
        // Joins the running round: it ends within its stops' bounds, or when the registry goes.
        const std::shared_ptr<Round> running = _round;
        co_await qCoro(&running->signal, &RoundSignal::ended);
        co_return;
    }
    const auto round = std::make_shared<Round>();
    _round = round;
    for (;;) {
        runImmediateStops(*round);
        if (!self) {
            co_return;
        }
        startAwaitedStops(round);
        if (!self) {
            co_return;
        }
        if (round->pending.empty()) {
            if (hasUnstopped(*round)) {
                continue;
            }
            break;
        }
        // Woken by every end, abandon and registration; the bound timers guarantee a wake, so
        // the wait needs no time-out of its own.
        round->waiting = true;
        round->woken = false;
        co_await qCoro(&round->signal, &RoundSignal::changed);
        round->waiting = false;
        if (!self) {
            co_return;
        }
    }
    _round.reset();
    emit round->signal.ended();
}

#include "motion_stop_registry.moc"
