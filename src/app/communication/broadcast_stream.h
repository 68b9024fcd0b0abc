#pragma once

#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>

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
        _state->listeners.emplace(id, std::move(listener));
        std::weak_ptr<State> weak = _state;
        if (!_state->everListened) {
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
    size_t heldCount() const { return _state->held.size(); }

private:
    struct State {
        std::map<int, Listener> listeners;
        std::deque<T> held;
        size_t holdLimit = 256;
        bool everListened = false;
        int nextId = 0;
    };

    // A listener may cancel itself or others, or end the stream's owner, while items go out.
    static void deliver(const std::shared_ptr<State>& state, const T& item)
    {
        std::shared_ptr<State> keep = state;
        std::vector<int> ids;
        ids.reserve(keep->listeners.size());
        for (const auto& [id, _] : keep->listeners) {
            ids.push_back(id);
        }
        for (int id : ids) {
            auto it = keep->listeners.find(id);
            if (it == keep->listeners.end()) {
                continue;
            }
            Listener listener = it->second;
            listener(item);
        }
    }

    std::shared_ptr<State> _state;
};
