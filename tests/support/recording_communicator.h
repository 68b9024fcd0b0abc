#pragma once

#include "communication/robot_communicator.h"

#include <QStringList>

// A working link that goes nowhere: it records every command as the compact JSON text the
// real link would put in its frame, and every raw text. Tests push state through its streams.
class RecordingCommunicator : public RobotCommunicator {
    Q_OBJECT
public:
    explicit RecordingCommunicator(QString serial = QStringLiteral("TEST01"), QObject* parent = nullptr);

    QString serial() const override { return _serial; }
    bool autoSendSerial() const override { return true; }
    bool isOpen() const override { return _open; }
    BroadcastStream<QString>& rawMessageStream() override { return _rawMessageStream; }
    BroadcastStream<Json>& broadcastStateStream() override { return _broadcastStateStream; }

    void sendCommand(const Json& command) override;
    QCoro::Task<void> sendRawText(QString text) override;
    void startHeartbeat() override;
    void stopHeartbeat() override;
    QCoro::Task<void> dispose() override;

    // Commands as dump() texts, in sending order.
    const QStringList& commands() const { return _commands; }
    // The commands' "type" values, in sending order.
    QStringList commandTypes() const;
    QStringList takeCommands();
    const QStringList& rawTexts() const { return _rawTexts; }
    bool heartbeatRunning() const { return _heartbeat; }
    bool disposed() const { return _disposed; }
    // The arm ends the connection: the link reports closed and is no longer open.
    void closeFromArm();

private:
    QString _serial;
    BroadcastStream<QString> _rawMessageStream;
    BroadcastStream<Json> _broadcastStateStream;
    QStringList _commands;
    QStringList _rawTexts;
    bool _heartbeat = false;
    bool _disposed = false;
    bool _open = true;
};
