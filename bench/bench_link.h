/*
 * Lets code that needs a robot link run without I/O: a command reaches the callback synchronously,
 * on the caller's thread, before sendCommand returns. Text and heartbeats are dropped, and nothing
 * here feeds the two streams.
 */
#pragma once

#include "communication/robot_communicator.h"

#include <functional>

// A working link for benchmarks: every command goes to `onCommand`, nothing to a socket.
class BenchLink : public RobotCommunicator {
public:
    // The callback must not be empty, since calling an empty std::function throws.
    explicit BenchLink(std::function<void(const Json&)> onCommand) : _onCommand(std::move(onCommand)) {}

    QString serial() const override { return QStringLiteral("B1"); }
    bool autoSendSerial() const override { return true; }
    BroadcastStream<QString>& rawMessageStream() override { return _raw; }
    BroadcastStream<Json>& broadcastStateStream() override { return _state; }
    void sendCommand(const Json& command) override { _onCommand(command); }
    QCoro::Task<void> sendRawText(QString) override { co_return; }
    void startHeartbeat() override {}
    void stopHeartbeat() override {}
    QCoro::Task<void> dispose() override { co_return; }

private:
    std::function<void(const Json&)> _onCommand;
    BroadcastStream<QString> _raw;
    BroadcastStream<Json> _state;
};
