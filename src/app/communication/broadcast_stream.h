#pragma once

#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

// Cancels a stream listener when released or destroyed.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    StreamSubscription(StreamSubscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    StreamSubscription& operator=(StreamSubscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription&) = delete;
    StreamSubscription& operator=(const StreamSubscription&) = delete;
    ~StreamSubscription() { cancel(); }

    void cancel()
    {
        if (auto fn = std::exchange(_cancel, {})) {
            fn();
        }
    }
    bool active() const { return bool(_cancel); }

private:
    std::function<void()> _cancel;
};

// A stream that every listener shares. Items that arrive before the first listener are held
// for it, up to `holdLimit` (the oldest are dropped beyond that).
template <class T>
class BroadcastStream {
public:
    using Listener = std::function<void(const T&)>;

    explicit BroadcastStream(size_t holdLimit = 256) : _state(std::make_shared<State>()) { _state->holdLimit = holdLimit; }
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    [[nodiscard]] StreamSubscription listen(Listener listener)
    {
        const int id = _state->nextId++;
        _state->listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
        std::weak_ptr<State> weak = _state;
        if (!_state->everListened) {
            if (auto fill = std::exchange(_state->beforeFirstListen, {})) {
                fill();
            }
            _state->everListened = true;
            auto held = std::move(_state->held);
            _state->held.clear();
            for (const T& item : held) {
                deliver(_state, item);
            }
        }
        return StreamSubscription([weak, id] {
            if (auto state = weak.lock()) {
                state->listeners.erase(id);
            }
        });
    }

    void add(const T& item)
    {
        if (!_state->everListened) {
            _state->held.push_back(item);
            if (_state->held.size() > _state->holdLimit) {
                _state->held.pop_front();
            }
            return;
        }
        deliver(_state, item);
    }

    size_t listenerCount() const { return _state->listeners.size(); }
    // Whether an item added now reaches anyone: a listener, or the hold for the first one.
    bool wanted() const { return !_state->everListened || !_state->listeners.empty(); }
    bool holding() const { return !_state->everListened; }
    // Run once, just before the first listener takes the held items: an owner that keeps its
    // own cheaper backlog adds it here.
    void setBeforeFirstListen(std::function<void()> fill) { _state->beforeFirstListen = std::move(fill); }
    size_t heldCount() const { return _state->held.size(); }

private:
    struct State {
        std::map<int, std::shared_ptr<Listener>> listeners;
        std::deque<T> held;
        size_t holdLimit = 256;
        bool everListened = false;
        int nextId = 0;
        std::function<void()> beforeFirstListen;
    };

    // A listener may cancel itself or others, add listeners, or end the stream's owner while
    // items go out: walk by id, only over those present at the start, without copying the list.
    static void deliver(const std::shared_ptr<State>& state, const T& item)
    {
        std::shared_ptr<State> keep = state;
        const int end = keep->nextId;
        for (auto it = keep->listeners.begin(); it != keep->listeners.end() && it->first < end;) {
            const int id = it->first;
            std::shared_ptr<Listener> listener = it->second;
            (*listener)(item);
            it = keep->listeners.upper_bound(id);
        }
    }

    std::shared_ptr<State> _state;
};
