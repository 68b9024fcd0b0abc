#pragma once

#include "models/program.h"
#include "utils/user_facing_error.h"

#include <QString>

// Reading or writing an ".arm" file failed; the message is shown after "加载失败: " or "保存失败: ".
class ProgramFileError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

namespace program_file {

// Larger files are refused before they are read: a program is a few kilobytes.
inline constexpr qint64 kMaxProgramFileBytes = 16 * 1024 * 1024;

// Opens without blocking and reads only a regular file within the cap (a FIFO, a device or a
// folder named in the open dialog is refused at once). Throws ProgramFileError (I/O, kind,
// size) or JsonFormatError (content). Safe to call off the UI thread.
Program read(const QString& path);
// Replaces the file atomically: a failed write leaves the old file in place. A program that
// holds NaN or an infinity is refused before the file is touched.
void write(const QString& path, const Program& program);

}  // namespace program_file
