#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <memory>

// One operation per key at a time, in arrival order: `co_await turns.acquire(key)` gives a
// Turn that lets the next waiter in when it is destroyed. Waiters resume on a later turn of the
// event loop; waiters of a destroyed KeyedTurns never resume.
class KeyedTurns {
    struct State {
        QObject context;
        QSet<QString> held;
        QHash<QString, QList<std::coroutine_handle<>>> waiters;

        void release(const QString& key)
        {
            auto it = waiters.find(key);
            if (it == waiters.end() || it->isEmpty()) {
                held.remove(key);
                waiters.remove(key);
                return;
            }
            const std::coroutine_handle<> next = it->takeFirst();
            // Still held: the turn passes to `next`.
            QTimer::singleShot(0, &context, [next] { next.resume(); });
        }
    };

public:
    class Turn {
    public:
        Turn(std::weak_ptr<State> state, QString key) : _state(std::move(state)), _key(std::move(key)) {}
        Turn(Turn&& other) noexcept : _state(std::move(other._state)), _key(std::move(other._key)) { other._state.reset(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (const auto state = _state.lock()) {
                state->release(_key);
            }
        }

    private:
        std::weak_ptr<State> _state;
        QString _key;
    };

    // Holds the state weakly: a suspended waiter must not keep a destroyed owner's turns alive.
    struct Awaiter {
        std::weak_ptr<State> state;
        QString key;

        bool await_ready()
        {
            const auto s = state.lock();
            if (s->held.contains(key)) {
                return false;
            }
            s->held.insert(key);
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { state.lock()->waiters[key].append(handle); }
        Turn await_resume() { return Turn(state, key); }
    };

    Awaiter acquire(const QString& key) { return Awaiter{_state, key}; }
    bool isHeld(const QString& key) const { return _state->held.contains(key); }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};
