/*
 * Stands in for a robot link in tests by keeping outgoing commands and raw texts in memory, in
 * sending order, and by switching plain flags for heartbeat, disposal and closing.
 */
#include "support/recording_communicator.h"

RecordingCommunicator::RecordingCommunicator(QString serial, QObject* parent)
    : RobotCommunicator(parent), _serial(std::move(serial))
{
}

void RecordingCommunicator::sendCommand(const Json& command)
{
    _commands.append(QString::fromStdString(command.dump()));
}

QCoro::Task<void> RecordingCommunicator::sendRawText(QString text)
{
    _rawTexts.append(text);
    co_return;
}

void RecordingCommunicator::startHeartbeat()
{
    _heartbeat = true;
}

void RecordingCommunicator::stopHeartbeat()
{
    _heartbeat = false;
}

QCoro::Task<void> RecordingCommunicator::dispose()
{
    _heartbeat = false;
    _disposed = true;
    co_return;
}

void RecordingCommunicator::closeFromArm()
{
    // Cleared before the signal, so a slot that runs directly on closed() already reads isOpen()
    // as false.
    _open = false;
    emit closed();
}

QStringList RecordingCommunicator::commandTypes() const
{
    QStringList types;
    for (const QString& text : _commands) {
        const std::optional<Json> json = json_read::parse(text);
        // Text without a "type" still adds an empty string, which keeps the indexes in step with
        // commands().
        types.append(json && json->is_object() && json->contains("type")
                         ? QString::fromStdString(json->value("type", std::string()))
                         : QString());
    }
    return types;
}

QStringList RecordingCommunicator::takeCommands()
{
    return std::exchange(_commands, {});
}
