#pragma once

#include "communication/control_exchange.h"
#include "utils/user_facing_error.h"

#include <QString>

#include <chrono>
#include <functional>

// The name the arm confirmed; empty when it went back to its default name.
struct RobotDisplayNameSyncResult {
    QString displayName;
    bool isCleared() const { return displayName.trimmed().isEmpty(); }
};

// The arm refused the name or did not answer in time. `message` is shown to the operator.
class RobotDisplayNameSyncException : public UserFacingError {
public:
    RobotDisplayNameSyncException(const QString& message, const QString& reason)
        : UserFacingError(message), _reason(reason)
    {
    }
    QString reason() const { return _reason; }

private:
    QString _reason;
};

// Sets the arm's own display name with the set_display_name exchange.
class RobotDisplayNameSyncService {
public:
    explicit RobotDisplayNameSyncService(ControlLinkFactory factory = {},
                                         std::chrono::milliseconds answerWait = std::chrono::milliseconds(6000));

    // Throws RobotDisplayNameSyncException for a refusal or no answer in time; a link that
    // cannot be opened fails with its own CommunicatorException.
    QCoro::Task<RobotDisplayNameSyncResult> setDisplayName(QString displayName, QString ip, QString serial);

    // What an accepted answer means: the confirmed name, or a RobotDisplayNameSyncException.
    static RobotDisplayNameSyncResult resultFromAnswer(const Json& answer);

private:
    ControlLinkFactory _factory;
    std::chrono::milliseconds _answerWait;
};
