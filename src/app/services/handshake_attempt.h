#pragma once

#include "utils/json_read.h"

#include <QObject>
#include <QString>

#include <optional>

// The replies of one connect attempt, shared by the reply handler and the waits.
class HandshakeAttempt : public QObject {
    Q_OBJECT
public:
    bool configAccepted = false;
    bool selectionAccepted = false;
    std::optional<QString> failureReason;
    bool selectionGiven = false;

    void giveSelectionSignal()
    {
        if (!selectionGiven) {
            selectionGiven = true;
            emit selectionSignal();
        }
    }

    // Takes one text from the control link; anything that is not a known reply is ignored.
    void handle(const QString& text);

signals:
    void selectionSignal();
};
