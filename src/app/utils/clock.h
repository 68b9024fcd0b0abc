#pragma once

#include <QDateTime>
#include <QElapsedTimer>

// Wall-clock time stamps; tests inject a clock they can move.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    static Clock& system()
    {
        static Clock clock;
        return clock;
    }
};

class ManualClock : public Clock {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000) : _ms(startMs) {}
    qint64 nowMs() const override { return _ms; }
    void advance(qint64 ms) { _ms += ms; }
    void set(qint64 ms) { _ms = ms; }

private:
    qint64 _ms;
};

// Time that only moves forward (milliseconds from an arbitrary start): for durations that a
// wall-clock step must not stretch or shrink.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual qint64 elapsedMs() const { return _timer.elapsed(); }

    static const MonotonicClock& system()
    {
        static const MonotonicClock clock;
        return clock;
    }

protected:
    MonotonicClock() { _timer.start(); }

private:
    QElapsedTimer _timer;
};

// A monotonic clock that tests move by hand.
class ManualMonotonicClock : public MonotonicClock {
public:
    qint64 elapsedMs() const override { return _ms; }
    void advance(qint64 ms) { _ms += ms; }

private:
    qint64 _ms = 0;
};
