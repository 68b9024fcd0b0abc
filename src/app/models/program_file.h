#pragma once

#include "models/program.h"

#include <QString>

#include <stdexcept>

// Reading or writing an ".arm" file failed; the message is shown after "加载失败: " or "保存失败: ".
class ProgramFileError : public std::runtime_error {
public:
    explicit ProgramFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

namespace program_file {

// Larger files are refused before they are read: a program is a few kilobytes.
inline constexpr qint64 kMaxProgramFileBytes = 16 * 1024 * 1024;

// Throws ProgramFileError (I/O, size) or JsonFormatError (content).
Program read(const QString& path);
// Replaces the file atomically: a failed write leaves the old file in place. A program that
// holds NaN or an infinity is refused before the file is touched.
void write(const QString& path, const Program& program);

}  // namespace program_file
