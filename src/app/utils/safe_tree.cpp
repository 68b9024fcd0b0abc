/*
 * Tests, copies, creates and deletes folders through lstat and other calls that act on a link
 * itself. The recursive removal and copy both list a folder with childrenOf and choose by the type
 * lstat reports. makeDir records what it really created, and removeMadeDirs takes that list to
 * undo it. Most failures come back as a return value, while copyDirectory throws.
 */
#include "safe_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_tree {

namespace {
bool lstatOf(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

[[noreturn]] void fail(const char* what, const QString& path)
{
    throw std::runtime_error(std::string(what) + ": " + path.toStdString() + ": " + std::strerror(errno));
}

QStringList childrenOf(const QString& dir)
{
    // Hidden brings in dot files and System brings in dangling links and special files. If
    // removeTree missed any of these, its final rmdir would fail on a folder that is not empty.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
}  // namespace

bool isSymLink(const QString& path)
{
    struct stat st {};
    return lstatOf(path, st) && S_ISLNK(st.st_mode);
}

bool isRealDir(const QString& path)
{
    struct stat st {};
    return lstatOf(path, st) && S_ISDIR(st.st_mode);
}

bool exists(const QString& path)
{
    struct stat st {};
    return lstatOf(path, st);
}

bool removeTree(const QString& path)
{
    struct stat st {};
    if (!lstatOf(path, st)) {
        // A path that is already gone counts as removed; any other lstat error is a failure.
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlink(QFile::encodeName(path).constData()) == 0;
    }
    bool ok = true;
    for (const QString& name : childrenOf(path)) {
        // The recursive call stands before `&& ok`, so one failure does not stop the remaining
        // entries from being deleted.
        ok = removeTree(path + QLatin1Char('/') + name) && ok;
    }
    return ::rmdir(QFile::encodeName(path).constData()) == 0 && ok;
}

std::optional<QString> readLink(const QString& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts a long text without an error and adds no terminator, so a completely filled
    // buffer is treated as possibly cut and gives none.
    if (n < 0 || n >= buffer.size()) {
        return std::nullopt;
    }
    return QFile::decodeName(buffer.left(n));
}

void copyDirectory(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target)) {
        fail("mkdir", target);
    }
    for (const QString& name : childrenOf(source)) {
        const QString from = source + QLatin1Char('/') + name;
        const QString to = target + QLatin1Char('/') + name;
        struct stat st {};
        if (!lstatOf(from, st)) {
            fail("lstat", from);
        }
        // Links are tested first and recreated from their stored text, so a relative link stays
        // relative. Regular files keep only the 0777 bits, which drops set-user-ID, set-group-ID
        // and sticky.
        if (S_ISLNK(st.st_mode)) {
            const std::optional<QString> text = readLink(from);
            if (!text || ::symlink(QFile::encodeName(*text).constData(), QFile::encodeName(to).constData()) != 0) {
                fail("symlink", to);
            }
        } else if (S_ISDIR(st.st_mode)) {
            copyDirectory(from, to);
        } else if (S_ISREG(st.st_mode)) {
            // QFile::copy follows links at the target; `to` is new inside a folder we made.
            if (!QFile::copy(from, to)) {
                fail("copy", from);
            }
            ::chmod(QFile::encodeName(to).constData(), st.st_mode & 0777);
        }
        // Devices, sockets and FIFOs are not part of a plug-in.
    }
}

bool isStrictChildPath(const QString& parent, const QString& child)
{
    // The added slash keeps "/a/bc" from counting as a child of "/a/b", and the length test
    // rejects "/a/b/" itself. This compares text only and never looks at the disk.
    return !parent.isEmpty() && child.startsWith(parent + QLatin1Char('/')) && child.size() > parent.size() + 1 &&
           !child.contains(QLatin1String("/../")) && !child.endsWith(QLatin1String("/.."));
}

bool makeDir(const QString& path, int mode, QStringList* made)
{
    if (isRealDir(path)) {
        return true;
    }
    const QString parent = QFileInfo(path).path();
    // Parents are made first, which gives `made` its order: with only /a present, /a/b/c appends
    // /a/b and then /a/b/c. The recursion ends where a path is its own parent, as "/" is. After a
    // failure the list still holds the folders created so far.
    if (parent != path && !makeDir(parent, 0700, made)) {
        return false;
    }
    if (::mkdir(QFile::encodeName(path).constData(), mode_t(mode)) == 0) {
        if (made) {
            made->append(path);
        }
    } else if (errno != EEXIST) {
        return false;
    }
    // EEXIST may mean that another process made the folder or that a file or link has the name, so
    // the type is checked here. Such a folder is not added to `made`.
    return isRealDir(path);
}

namespace {
// The folder `path` opened by walking it from the file-system root one name at a time, refusing
// a link at every step; -1 when that fails.
int openDirNoLinks(const QString& path)
{
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QString& name : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (fd < 0) {
            break;
        }
        // O_NOFOLLOW together with O_DIRECTORY makes a link fail to open. The old descriptor is
        // closed after each step, so only one stays open, and the caller closes the last.
        const int next = ::openat(fd, QFile::encodeName(name).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}
}  // namespace

void removeMadeDirs(const QStringList& made)
{
    // Backwards, because a parent can be empty only after its children are gone.
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        const QFileInfo info(QDir::cleanPath(*it));
        const int parent = openDirNoLinks(info.path());
        if (parent < 0) {
            continue;
        }
        // rmdir(2) semantics: only an empty folder goes, and a link in its place is not one.
        ::unlinkat(parent, QFile::encodeName(info.fileName()).constData(), AT_REMOVEDIR);
        ::close(parent);
    }
}

}  // namespace safe_tree
