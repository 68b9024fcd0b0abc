/*
 * Loads a whole file into memory up to a size limit and reports either its bytes or why it was
 * refused. read() opens the path first and then asks the open descriptor for its type and size, so
 * the checks hold for the very file being read even if the path is replaced meanwhile. Early exits
 * go through refused(), which leaves the bytes empty. failureText() turns the outcome into a
 * message and looks at the errno only for `failed`.
 */
#include "bounded_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bounded_file {

namespace {
ReadResult refused(ReadResult::Outcome outcome, int error = 0)
{
    ReadResult result;
    result.outcome = outcome;
    result.error = error;
    if (error != 0) {
        result.reason = QString::fromLocal8Bit(std::strerror(error));
    }
    return result;
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};
}  // namespace

ReadResult read(const QString& path, ReadOptions options)
{
    using Outcome = ReadResult::Outcome;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (options.noFollow) {
        flags |= O_NOFOLLOW;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        // Copied at once, because a later library call may overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return refused(Outcome::missing);
        }
        // O_NOFOLLOW on a link gives ELOOP; opening a folder read-only succeeds and is caught below.
        if (error == ELOOP || error == ENXIO || error == EISDIR) {
            return refused(Outcome::notRegular);
        }
        return refused(Outcome::failed, error);
    }
    // Declared after the check on fd, so it never closes -1; from here on every return closes the
    // descriptor.
    const FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return refused(Outcome::failed, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return refused(Outcome::notRegular);
    }
    if (info.st_size > options.maxBytes) {
        return refused(Outcome::tooLarge);
    }
    ReadResult result;
    // One byte past the cap, so a file that grew since fstat is refused too.
    result.bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype done = 0;
    for (;;) {
        if (done == result.bytes.size()) {
            if (done > options.maxBytes) {
                return refused(Outcome::tooLarge);
            }
            // Grows to at most maxBytes + 1. A 100-byte file starts with 101 bytes; if those fill
            // up, the next size is 101 * 2 + 4096 = 4298. The new size is larger than done, since
            // a read of zero bytes would look like the end of the file.
            result.bytes.resize(std::min<qsizetype>(done * 2 + 4096, qsizetype(options.maxBytes) + 1));
        }
        const ssize_t n = ::read(fd, result.bytes.data() + done, size_t(result.bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return refused(Outcome::failed, errno);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    if (done > options.maxBytes) {
        return refused(Outcome::tooLarge);
    }
    // Drops the spare byte, and more if the file shrank after fstat.
    result.bytes.truncate(done);
    return result;
}

QString failureText(const ReadResult& result)
{
    using Outcome = ReadResult::Outcome;
    switch (result.outcome) {
    case Outcome::ok:
        return {};
    case Outcome::missing:
        return QStringLiteral("文件不存在");
    case Outcome::notRegular:
        return QStringLiteral("不是普通文件");
    case Outcome::tooLarge:
        return QStringLiteral("文件过大");
    case Outcome::failed:
        break;
    }
    if (result.error == EACCES || result.error == EPERM) {
        return QStringLiteral("没有读取权限");
    }
    return QStringLiteral("无法读取文件（%1）").arg(result.reason);
}

}  // namespace bounded_file
