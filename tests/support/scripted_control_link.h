#pragma once

#include "communication/robot_communicator.h"

#include <QStringList>

#include <functional>

// A control link without a network: records what is sent and answers by script.
class ScriptedControlLink : public RobotCommunicator {
    Q_OBJECT
public:
    // Given one sent text, the texts to answer with (delivered on the next loop turns).
    using Script = std::function<QStringList(const QString& sent)>;

    explicit ScriptedControlLink(QString serial, Script script = {}) : _serial(std::move(serial)), _script(std::move(script)) {}

    QString serial() const override { return _serial; }
    bool autoSendSerial() const override { return false; }
    BroadcastStream<QString>& rawMessageStream() override { return _raw; }
    BroadcastStream<Json>& broadcastStateStream() override { return _states; }
    void sendCommand(const Json& command) override { commands.append(command); }
    QCoro::Task<void> sendRawText(QString text) override;
    void startHeartbeat() override {}
    void stopHeartbeat() override {}
    QCoro::Task<void> dispose() override
    {
        disposed = true;
        co_return;
    }

    // Makes sendRawText fail like a refused connection.
    bool refuse = false;
    QStringList sent;
    QList<Json> commands;
    bool disposed = false;

private:
    QString _serial;
    Script _script;
    BroadcastStream<QString> _raw;
    BroadcastStream<Json> _states;
};
