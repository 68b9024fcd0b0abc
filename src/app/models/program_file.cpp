#include "program_file.h"

#include "utils/atomic_file.h"
#include "utils/json_write.h"

#include <QFile>

namespace program_file {

Program read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ProgramFileError(QStringLiteral("无法打开文件: ") + file.errorString());
    }
    // Read one byte past the cap so that a file growing while read is refused too.
    const QByteArray bytes = file.read(kMaxProgramFileBytes + 1);
    if (bytes.size() > kMaxProgramFileBytes) {
        throw ProgramFileError(QStringLiteral("文件过大"));
    }
    if (file.error() != QFileDevice::NoError) {
        throw ProgramFileError(QStringLiteral("读取文件失败: ") + file.errorString());
    }
    return Program::deserialize(bytes);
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
        const QString what = failure->stage == atomic_file::Failure::Stage::open ? QStringLiteral("无法写入文件: ")
                                                                                 : QStringLiteral("写入文件失败: ");
        throw ProgramFileError(what + failure->reason);
    }
}

}  // namespace program_file
