/*
 * Replaces files through QSaveFile and clears away temporaries left by an interrupted replace.
 */
#include "atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace atomic_file {

std::optional<Failure> replace(const QString& path, QByteArrayView bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Failure{Failure::Stage::open, file.errorString()};
    }
    // A short write skips commit, and QSaveFile then drops its temporary file, so the target stays
    // as it was.
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit()) {
        return Failure{Failure::Stage::write, file.errorString()};
    }
    return std::nullopt;
}

// QSaveFile writes under the file's name plus "." and six random letters.
QStringList removeStaleTemporaries(const QString& dir, const QString& fileName)
{
    const QFileInfo folder(dir);
    // A linked folder is refused, so nothing is deleted in the place it points to.
    if (!folder.isDir() || folder.isSymLink()) {
        return {};
    }
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(fileName) + QStringLiteral("\\.[A-Za-z]{6}")));
    // The wildcard is only a first sieve: "a.json.*" also finds "a.json.bak", which the pattern
    // below rejects because it wants exactly six letters.
    const QFileInfoList entries =
        QDir(dir).entryInfoList({fileName + QStringLiteral(".*")}, QDir::Files | QDir::NoSymLinks);
    QStringList removed;
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !pattern.match(entry.fileName()).hasMatch()) {
            continue;
        }
        // A file that cannot be removed is left out of the result without an error.
        if (QFile::remove(entry.filePath())) {
            removed << entry.filePath();
        }
    }
    return removed;
}

}  // namespace atomic_file
