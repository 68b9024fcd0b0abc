/*
 * Turns what was typed into a save dialog into one clean absolute path, then tells whether a file
 * can be written there. resolve() creates nothing; it consults the disk just to see whether the
 * path is a folder. check() takes a full path, refuses on what the path already is, and then tries
 * a real file creation beside it. Reasons are Chinese text for the operator.
 */
#include "save_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace save_target {
namespace {

// The dot is part of the match: with "arm" listed, "a.ARM" passes and a file called just "arm"
// does not.
bool endsInOneOf(const QString& name, const QStringList& extensions)
{
    for (const QString& extension : extensions) {
        if (name.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString creationFailure(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一部分不是文件夹");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有在该文件夹中写入的权限");
    case EROFS:
        return QStringLiteral("该位置只读");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case ENAMETOOLONG:
        return QStringLiteral("文件名过长");
    default:
        return QStringLiteral("无法在该文件夹中创建文件（%1）").arg(qt_error_string(error));
    }
}

// The station replaces a file through a temporary named after it in the same folder: creating
// one is the only sure test (a root process passes every permission check on a read-only
// file system, and sysfs refuses new files to everyone).
QString probeFolder(const QString& path)
{
    // mkostemp writes the chosen letters over the six X's, so the pattern needs its own mutable
    // buffer. The suffix adds seven bytes: where names may have 255, one of 250 fails with
    // ENAMETOOLONG although it would fit by itself.
    QByteArray pattern = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return creationFailure(errno);
    }
    ::close(fd);
    ::unlink(pattern.constData());
    return {};
}

}  // namespace

QString resolve(const QString& typed, const QString& folder, const QStringList& extensions)
{
    if (typed.trimmed().isEmpty()) {
        return {};
    }
    QString name = typed;
    if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/"))) {
        // mid(1) keeps the slash, so "~/a.arm" becomes the home folder plus "/a.arm". A name like
        // "~bob" is not expanded and counts as relative.
        name = QDir::homePath() + name.mid(1);
    }
    // An absolute name ignores `folder`. In "/data", "../x.arm" becomes "/x.arm".
    QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
    const QFileInfo info(path);
    // With "arm" and "json" accepted, "a.json" stays as it is and "a.txt" becomes "a.txt.arm".
    if (!info.isDir() && !extensions.isEmpty() && !endsInOneOf(info.fileName(), extensions)) {
        path += QLatin1Char('.') + extensions.first();
    }
    return path;
}

Verdict check(const QString& path)
{
    const QFileInfo info(path);
    const auto refused = [](QString reason) { return Verdict{Verdict::Kind::refused, std::move(reason)}; };
    // Asked before exists(), which follows links: a dangling link would pass for a free name, and
    // a link to a regular file for that file.
    if (info.isSymLink()) {
        return refused(QStringLiteral("目标是符号链接，不会写入"));
    }
    if (info.exists()) {
        if (info.isDir()) {
            return refused(QStringLiteral("这是一个文件夹"));
        }
        if (!info.isFile()) {
            return refused(QStringLiteral("不是普通文件"));
        }
        if (!info.isWritable()) {
            return refused(QStringLiteral("没有写入该文件的权限"));
        }
    } else {
        const QFileInfo folder(info.absolutePath());
        if (!folder.exists()) {
            return refused(QStringLiteral("文件夹不存在"));
        }
        if (!folder.isDir()) {
            return refused(QStringLiteral("路径中有一部分不是文件夹"));
        }
    }
    // Existing files are probed too, because replacing one needs a new file beside it: a writable
    // file in a read-only folder is refused here.
    if (QString failure = probeFolder(path); !failure.isEmpty()) {
        return refused(std::move(failure));
    }
    return {info.exists() ? Verdict::Kind::existing : Verdict::Kind::fresh, {}};
}

}  // namespace save_target
