#include "program_file.h"

#include "utils/json_write.h"

#include <QFile>
#include <QSaveFile>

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw ProgramFileError(QStringLiteral("无法写入文件: ") + file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw ProgramFileError(QStringLiteral("写入文件失败: ") + file.errorString());
    }
}

}  // namespace program_file
