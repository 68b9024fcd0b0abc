#pragma once

#include "providers/core/provider_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class MotionStopRegistry;

struct MotionStopTimings {
    // How long an awaited stop may take when its registration names no bound of its own.
    std::chrono::milliseconds awaitedStopBound{2000};
};

// Keeps one entry registered until it is released or destroyed. Move-only; outliving the
// registry is harmless.
class MotionStopRegistration {
public:
    MotionStopRegistration() = default;
    MotionStopRegistration(MotionStopRegistry* registry, quint64 id);
    MotionStopRegistration(MotionStopRegistration&& other) noexcept;
    MotionStopRegistration& operator=(MotionStopRegistration&& other) noexcept;
    MotionStopRegistration(const MotionStopRegistration&) = delete;
    MotionStopRegistration& operator=(const MotionStopRegistration&) = delete;
    ~MotionStopRegistration() { release(); }

    void release();
    bool active() const;

private:
    QPointer<MotionStopRegistry> _registry;
    quint64 _id = 0;
};

// Everything that streams motion to the arm registers here while it runs, so that the
// disconnect and the exit can silence it before the arm is sent back to its initial pose.
//
// stopAll() first calls every immediate stop, then awaits the awaited ones side by side, each
// within its own bound: the whole round takes as long as its slowest stop, not their sum. A
// stop that outlasts its bound is abandoned (and reported); it may still finish later. Entries
// released during a round are skipped if their stop has not run yet; entries registered during
// a round are stopped by that same round. A second stopAll() during a round joins it. Stopping
// releases nothing: an entry stays until its owner lets its handle go.
class MotionStopRegistry : public QObject {
    Q_OBJECT
public:
    // Must stop all sending before it returns.
    using ImmediateStop = std::function<void()>;
    // Returns once the motion has ended (a session closed, a hold sent). The callable is kept
    // alive until its coroutine returns, so a capturing lambda coroutine is safe.
    using AwaitedStop = std::function<QCoro::Task<void>()>;

    explicit MotionStopRegistry(MotionStopTimings timings = {}, QObject* parent = nullptr);
    ~MotionStopRegistry() override;

    [[nodiscard]] MotionStopRegistration registerImmediate(QString name, ImmediateStop stop);
    [[nodiscard]] MotionStopRegistration registerAwaited(QString name, AwaitedStop stop,
                                                         std::optional<std::chrono::milliseconds> bound = {});

    // Never throws; failures and abandoned stops go to the guarded zone's log.
    QCoro::Task<void> stopAll();

    int count() const { return int(_entries.size()); }
    bool isStopping() const { return _round != nullptr; }

private:
    friend class MotionStopRegistration;
    class Round;
    // Exactly one of the two stops is set.
    struct Entry {
        QString name;
        ImmediateStop immediate;
        AwaitedStop awaited;
        std::chrono::milliseconds bound{0};
    };

    MotionStopRegistration add(Entry entry);
    void remove(quint64 id);
    // Run or start what the round has not stopped yet.
    void runImmediateStops(Round& round);
    void startAwaitedStops(const std::shared_ptr<Round>& round);
    bool hasUnstopped(const Round& round) const;
    static QCoro::Task<void> runAwaited(AwaitedStop stop, QString name, std::weak_ptr<Round> round, quint64 id);

    MotionStopTimings _timings;
    std::map<quint64, Entry> _entries;
    quint64 _nextId = 1;
    std::shared_ptr<Round> _round;
};

inline const auto motionStopRegistryProvider = ProviderDef<Cell<std::shared_ptr<MotionStopRegistry>>>{
    QStringLiteral("motionStopRegistryProvider"), [](Ref&, const QString& id) {
        return std::make_unique<Cell<std::shared_ptr<MotionStopRegistry>>>(id, std::make_shared<MotionStopRegistry>());
    }};
