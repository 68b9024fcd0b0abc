/*
 * Drops a failure whose kind equals the remembered one; an empty _kind equals no string.
 */
#include "camera_frame_failure_log.h"

#include "utils/log_text.h"

#include <QDebug>

void CameraFrameFailureLog::failed(const QString& kind, const QString& heading, const QString& reason)
{
    if (_kind == kind) {
        return;
    }
    _kind = kind;
    qDebug().noquote() << _tag + heading + QStringLiteral(": ") + logText(reason);
}
