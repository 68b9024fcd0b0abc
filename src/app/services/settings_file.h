#pragma once

#include "utils/json_read.h"
#include "utils/user_facing_error.h"

#include <QString>

#include <optional>

// A settings file could not be written; carries the message shown to the operator.
class SettingsWriteException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The folder of the per-arm settings files: "vantor_console" in the application-support
// folder, unless `overrideDir` names another (tests use a temporary folder).
QString settingsDirectory(const QString& overrideDir = {});

// One JSON settings file, written only through this object. Writes are atomic; a file that
// exists but cannot be read or decoded is renamed aside before the next write, never
// replaced silently. The first read or write removes temporary files that an interrupted
// save of this file left in the folder.
class SettingsFile {
public:
    SettingsFile(QString dir, QString fileName);

    QString path() const;

    // The decoded JSON object; none when the file is missing, blank, unreadable, not JSON or
    // not an object (the last three mark it for setting aside).
    std::optional<Json> readObject();

    // Replaces the file with the compact text of `object`; throws SettingsWriteException, also
    // when `object` holds NaN or an infinity (the file is then left as it was).
    void writeObject(const Json& object);

    // Where the last broken file was moved (empty when none was).
    QString setAsidePath() const { return _setAsidePath; }

private:
    void setAsideBroken();
    void removeStaleTemporaries();

    QString _dir;
    QString _fileName;
    bool _brokenPending = false;
    bool _temporariesChecked = false;
    QString _setAsidePath;
};
