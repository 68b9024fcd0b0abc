/*
 * Plays the far end of sendRawText: records each accepted text and answers through the script.
 */
#include "scripted_control_link.h"

#include <QPointer>
#include <QTimer>

QCoro::Task<void> ScriptedControlLink::sendRawText(QString text)
{
    if (refuse) {
        throw CommunicatorException(QStringLiteral("无法连接到 ws://127.0.0.1:8888: Connection refused"));
    }
    sent.append(text);
    if (_script) {
        // Replies may still be queued when the link is disposed or destroyed, hence the guard.
        QPointer<ScriptedControlLink> self(this);
        for (const QString& reply : _script(text)) {
            QTimer::singleShot(0, this, [self, reply] {
                if (self && !self->disposed) {
                    self->_raw.add(reply);
                }
            });
        }
    }
    co_return;
}
