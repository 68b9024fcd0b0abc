/*
 * Moves a program between disk and memory, turning a failed read, a number JSON cannot hold or a
 * failed replace into ProgramFileError, while a JsonFormatError from deserialize passes through
 * unchanged.
 */
#include "program_file.h"

#include "utils/atomic_file.h"
#include "utils/bounded_file.h"
#include "utils/json_write.h"

namespace program_file {

Program read(const QString& path)
{
    const bounded_file::ReadResult file = bounded_file::read(path, {.maxBytes = kMaxProgramFileBytes});
    if (!file.ok()) {
        throw ProgramFileError(bounded_file::failureText(file));
    }
    return Program::deserialize(file.bytes);
}

void write(const QString& path, const Program& program)
{
    QByteArray bytes;
    try {
        bytes = program.serialize();
    } catch (const JsonWriteError& error) {
        throw ProgramFileError(error.message());
    }
    if (const auto failure = atomic_file::replace(path, bytes)) {
        // Only a failure at the open stage gets the first text; a failure at any other stage gets
        // the second.
        const QString what = failure->stage == atomic_file::Failure::Stage::open ? QStringLiteral("无法写入文件: ")
                                                                                 : QStringLiteral("写入文件失败: ");
        throw ProgramFileError(what + failure->reason);
    }
}

}  // namespace program_file
