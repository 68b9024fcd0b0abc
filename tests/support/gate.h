#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

// Something a test coroutine waits on until the test opens it: a stop that takes as long as the
// test wants, or one that hangs.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { emit opened(); }
signals:
    void opened();
};

inline QCoro::Task<void> passGate(Gate* gate)
{
    co_await qCoro(gate, &Gate::opened);
}
