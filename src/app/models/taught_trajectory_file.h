#pragma once

#include "models/saved_trajectory.h"
#include "utils/user_facing_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The exported form of a taught trajectory: {"name", "created_at", "points"} in UTF-8 JSON,
// radians, one array of six numbers per frame.
namespace taught_trajectory_file {

// Larger files are refused before they are read: an hour of teaching is a few megabytes.
inline constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

// The file could not be read or is not the expected JSON (shown after "导入失败：").
class ReadError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The JSON is well formed but its frames cannot be used (shown after "文件格式错误：").
class FormatError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Writing failed (shown after "导出失败: ").
class WriteError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// "vantor_arm_trajectory_" + the name with every UTF-16 unit outside A-Z, a-z, 0-9 and "_"
// replaced by "_" + ".json".
QString exportFileName(const QString& name);

// The file's bytes; `createdAt` is written as local time without a zone.
QByteArray encode(const SavedTrajectory& trajectory, const QDateTime& createdAt);

// Reads name and frames; `fallbackName` when the file has none. Every frame must hold six
// finite angles within the driver's limits. Throws ReadError or FormatError.
SavedTrajectory decode(QByteArrayView bytes, const QString& fallbackName);
// The same through the general JSON reader alone, which `decode` leaves anything but the
// exporter's own plain shape to; the same result or error.
SavedTrajectory decodeWithGeneralReader(QByteArrayView bytes, const QString& fallbackName);

// Replaces the file at `path` atomically (a failed write keeps the old file); throws WriteError.
void write(const QString& path, const QByteArray& bytes);
// Opens without blocking; only a regular file of at most kMaxFileBytes is read. Throws
// ReadError (missing, not a regular file, unreadable or too large). Safe off the UI thread.
QByteArray read(const QString& path);

}  // namespace taught_trajectory_file
