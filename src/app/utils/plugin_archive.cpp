/*
 * Unpacks an in-memory zip or tar.gz into a folder through libarchive, whose functions are reached
 * by pointers resolved at run time. Each entry passes a length check and a path check, then goes
 * one of three ways: folders are made at once, regular files are written within the byte budget
 * still left, and links are queued. The queue is worked off only after the last entry, and a sweep
 * over the finished tree then removes links that resolve outside it. Odd entries are counted as
 * skipped and the run goes on, while damage, exceeded limits, overlong names and write errors end
 * it.
 */
#include "plugin_archive.h"

#include "utils/safe_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include "utils/opened_library.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace plugin_archive {

namespace {
// libarchive is opened when the first package is unpacked, not linked: a start then loads neither
// it nor what it pulls in (libxml2, nettle, bz2: about 0.8 MB resident).
struct ArchiveLibrary {
    // decltype takes each signature from libarchive's own headers without evaluating the name, so
    // the types stay exact and no link-time reference arises.
    decltype(&archive_read_new) readNew = nullptr;
    decltype(&archive_read_free) readFree = nullptr;
    decltype(&archive_read_support_format_zip) readSupportFormatZip = nullptr;
    decltype(&archive_read_support_filter_gzip) readSupportFilterGzip = nullptr;
    decltype(&archive_read_support_format_tar) readSupportFormatTar = nullptr;
    decltype(&archive_read_open_memory) readOpenMemory = nullptr;
    decltype(&archive_read_next_header) readNextHeader = nullptr;
    decltype(&archive_read_data_block) readDataBlock = nullptr;
    decltype(&archive_error_string) errorString = nullptr;
    decltype(&archive_entry_pathname) entryPathname = nullptr;
    decltype(&archive_entry_filetype) entryFiletype = nullptr;
    decltype(&archive_entry_hardlink) entryHardlink = nullptr;
    decltype(&archive_entry_symlink) entrySymlink = nullptr;
    decltype(&archive_entry_size_is_set) entrySizeIsSet = nullptr;
    decltype(&archive_entry_size) entrySize = nullptr;
    decltype(&archive_entry_perm) entryPerm = nullptr;

    // True only when the library opened and every pointer above was found. Check it before calling
    // through any of them, since a single missing symbol leaves that pointer null.
    bool ready = false;
};

const ArchiveLibrary& archiveLibrary()
{
    // A function-local static is initialised once even when several threads arrive together. A
    // failed load is kept as well: later calls get the same unready table and do not try again.
    static const ArchiveLibrary loaded = [] {
        ArchiveLibrary l;
        // This object dies at the end of the lambda, but QLibrary's destructor does not unload, so
        // the pointers copied into the table stay valid.
        OpenedLibrary library(QStringLiteral(QUILLMOOR_LIBARCHIVE_SONAME));
        library.resolve("archive_read_new", l.readNew);
        library.resolve("archive_read_free", l.readFree);
        library.resolve("archive_read_support_format_zip", l.readSupportFormatZip);
        library.resolve("archive_read_support_filter_gzip", l.readSupportFilterGzip);
        library.resolve("archive_read_support_format_tar", l.readSupportFormatTar);
        library.resolve("archive_read_open_memory", l.readOpenMemory);
        library.resolve("archive_read_next_header", l.readNextHeader);
        library.resolve("archive_read_data_block", l.readDataBlock);
        library.resolve("archive_error_string", l.errorString);
        library.resolve("archive_entry_pathname", l.entryPathname);
        library.resolve("archive_entry_filetype", l.entryFiletype);
        library.resolve("archive_entry_hardlink", l.entryHardlink);
        library.resolve("archive_entry_symlink", l.entrySymlink);
        library.resolve("archive_entry_size_is_set", l.entrySizeIsSet);
        library.resolve("archive_entry_size", l.entrySize);
        library.resolve("archive_entry_perm", l.entryPerm);
        l.ready = library.ok();
        return l;
    }();
    return loaded;
}

// Lets unique_ptr free the reader on every return path of extract(). It calls through the table,
// so a reader may only be held once `ready` has been checked.
struct ArchiveDeleter {
    void operator()(archive* a) const { archiveLibrary().readFree(a); }
};

// A link entry held back until all files are written. `path` has already passed relativeEntryPath;
// `target` is unchecked until the final loop of extract().
struct PendingLink {
    QString path;    // relative
    QString target;  // as written
};

// Compares text, so both paths must be canonical. The added slash keeps siblings apart: for
// "/a/pkg", the path "/a/pkg/x" is inside and "/a/pkg-old/x" is not.
bool insideFolder(const QString& canonicalFolder, const QString& canonicalPath)
{
    return canonicalPath == canonicalFolder || canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

// Creates the folders of `relative` below `folder`, each a real folder (never through a link).
bool makeParents(const QString& folder, const QString& relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = folder;
    // Stops before the last part, which is the entry itself: "a/b/c.txt" makes "a" and "a/b".
    // Folders made before a failure stay.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts[i];
        if (safe_tree::isRealDir(path)) {
            continue;
        }
        // Whatever is here is not a real folder, so a file or link in the middle of the path
        // refuses the entry instead of being replaced or followed.
        if (safe_tree::exists(path) || ::mkdir(QFile::encodeName(path).constData(), 0755) != 0) {
            return false;
        }
    }
    return true;
}

// A relative link target that stays inside the folder, judged from the link's own folder.
bool targetStaysInside(const QString& linkRelative, const QString& target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) {
        return false;
    }
    // Walks the target by text alone, starting from the link's folder. For the link "a/b/l" the
    // stack is [a, b]: "../../c" ends as [c] and passes, while "../../../c" finds the stack empty
    // at the third ".." and is refused. Other links on the way are not seen here;
    // removeEscapingLinks judges those.
    QStringList stack = linkRelative.split(QLatin1Char('/'));
    stack.removeLast();
    for (const QString& part : target.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (stack.isEmpty()) {
                return false;
            }
            stack.removeLast();
        } else {
            stack << part;
        }
    }
    return true;
}

// Writes one regular file. `budget` bounds where any byte may land: the declared size when the
// header states one, else what is left of the package cap. Holes of a sparse entry are left
// unwritten, and the file is extended to its declared size.
Result::Outcome writeFile(archive* a, const QString& path, mode_t mode, qint64 declared, qint64 budget, qint64& used,
                          QString& detail)
{
    // O_NOFOLLOW: a path that is (or became) a link is never written through.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          mode_t(0600));
    if (fd < 0) {
        detail = QString::fromLocal8Bit(std::strerror(errno));
        return errno == ENAMETOOLONG ? Result::Outcome::badName : Result::Outcome::fileError;
    }
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // End of the farthest block so far, not a sum of sizes, because blocks of a sparse entry come
    // with gaps between them.
    qint64 extent = 0;
    Result::Outcome outcome = Result::Outcome::ok;
    const ArchiveLibrary& lib = archiveLibrary();
    for (;;) {
        const int r = lib.readDataBlock(a, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF) {
            break;
        }
        // ARCHIVE_WARN itself passes, as the data is still usable; lower codes mean the entry
        // cannot be read on.
        if (r < ARCHIVE_WARN) {
            detail = QString::fromUtf8(lib.errorString(a));
            outcome = Result::Outcome::damaged;
            break;
        }
        // Size is tested first so that the subtraction cannot go negative, and offset + size is
        // never formed, so it cannot overflow. With a budget of 100 and a block of 30, offset 70
        // fits and 71 does not.
        if (offset < 0 || qint64(size) > budget || offset > budget - qint64(size)) {
            // Data past its own declared size is a lying header; past the cap, too much.
            outcome = declared >= 0 ? Result::Outcome::damaged : Result::Outcome::tooLarge;
            detail = QStringLiteral("条目数据超出声明的大小");
            break;
        }
        extent = std::max(extent, qint64(offset) + qint64(size));
        if (::pwrite(fd, buffer, size, offset) != ssize_t(size)) {
            detail = QString::fromLocal8Bit(std::strerror(errno));
            outcome = Result::Outcome::fileError;
            break;
        }
    }
    // Gives a trailing hole its length: with 100 bytes declared and data ending at 60, the last 40
    // read as zeros.
    if (outcome == Result::Outcome::ok && declared > extent && ::ftruncate(fd, declared) != 0) {
        detail = QString::fromLocal8Bit(std::strerror(errno));
        outcome = Result::Outcome::fileError;
    }
    // A declared size is charged in full, holes included; without one, the charge is the extent
    // reached.
    used = declared >= 0 ? declared : extent;
    ::fchmod(fd, (mode & 0755) | 0600);
    ::close(fd);
    return outcome;
}
}  // namespace

std::optional<Kind> kindOfPath(const QString& lowerPath)
{
    if (lowerPath.endsWith(QLatin1String(".zip"))) {
        return Kind::zip;
    }
    if (lowerPath.endsWith(QLatin1String(".tar.gz")) || lowerPath.endsWith(QLatin1String(".tgz"))) {
        return Kind::tarGz;
    }
    return std::nullopt;
}

// Measures bytes, not characters, because file system limits do: a name of 86 Chinese characters
// takes 258 bytes in UTF-8 and is refused, while exactly 255 bytes fit.
bool entryNameLengthFits(const QByteArray& rawName)
{
    if (rawName.size() > kMaxEntryPathBytes) {
        return false;
    }
    for (const QByteArrayView part : rawName.split('/')) {
        if (part.size() > kMaxNameComponentBytes) {
            return false;
        }
    }
    return true;
}

std::optional<QString> relativeEntryPath(const QString& name)
{
    // A backslash or NUL refuses the whole name, so a part can hold no second kind of separator
    // and no early end of string.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        return std::nullopt;
    }
    QStringList kept;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        // Refused even where the path would stay inside: "a/../b" gives none, while "./a//b/"
        // gives "a/b".
        if (part == QLatin1String("..")) {
            return std::nullopt;
        }
        kept << part;
    }
    // Names such as "./" leave nothing and would otherwise stand for the target folder itself.
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    return kept.join(QLatin1Char('/'));
}

// Any early return leaves the files written so far in `folder`, with no link created yet; nothing
// here cleans up after a failure.
Result extract(const QByteArray& bytes, Kind kind, const QString& folder, Limits limits)
{
    Result result;
    const ArchiveLibrary& lib = archiveLibrary();
    if (!lib.ready) {
        result.outcome = Result::Outcome::fileError;
        result.detail = QStringLiteral("无法加载解包库 " QUILLMOOR_LIBARCHIVE_SONAME);
        return result;
    }
    std::unique_ptr<archive, ArchiveDeleter> a(lib.readNew());
    // Only what plug-in packages use: every other format and filter stays unreachable.
    if (kind == Kind::zip) {
        lib.readSupportFormatZip(a.get());
    } else {
        lib.readSupportFilterGzip(a.get());
        lib.readSupportFormatTar(a.get());
    }
    // The formats and filters must be enabled before this call, which already examines the data
    // with them.
    if (lib.readOpenMemory(a.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK) {
        result.outcome = Result::Outcome::damaged;
        result.detail = QString::fromUtf8(lib.errorString(a.get()));
        return result;
    }
    QList<PendingLink> links;
    qint64 total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = lib.readNextHeader(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r < ARCHIVE_WARN) {
            result.outcome = Result::Outcome::damaged;
            result.detail = QString::fromUtf8(lib.errorString(a.get()));
            return result;
        }
        // Counts each header before any check, so skipped entries use up the limit too: with
        // 50,000 allowed, the 50,001st ends the run.
        if (++result.entries > limits.maxEntries) {
            result.outcome = Result::Outcome::tooLarge;
            return result;
        }
        const char* rawName = lib.entryPathname(entry);
        if (rawName && !entryNameLengthFits(QByteArray(rawName))) {
            result.outcome = Result::Outcome::badName;
            return result;
        }
        // An entry without a name gets no path and is skipped below, like one whose name breaks
        // the rule.
        const std::optional<QString> relative = rawName ? relativeEntryPath(QString::fromUtf8(rawName)) : std::nullopt;
        const mode_t type = lib.entryFiletype(entry);
        if (!relative || lib.entryHardlink(entry)) {
            ++result.skipped;
            continue;
        }
        const QString path = folder + QLatin1Char('/') + *relative;
        if (type == AE_IFDIR) {
            // makeParents leaves out the last part, so a dummy "x" is added: "a/b" becomes
            // "a/b/x", and both "a" and "a/b" are made.
            if (!makeParents(folder, *relative + QStringLiteral("/x"))) {
                ++result.skipped;
            }
        } else if (type == AE_IFLNK) {
            const char* target = lib.entrySymlink(entry);
            // The strings are copied because libarchive reuses the entry at the next header. A
            // missing target becomes an empty one, which targetStaysInside refuses.
            links << PendingLink{*relative, target ? QString::fromUtf8(target) : QString()};
        } else if (type == AE_IFREG) {
            // Counted before a byte is written: a few hundred stored bytes may declare gigabytes.
            const qint64 declared = lib.entrySizeIsSet(entry) ? qint64(lib.entrySize(entry)) : -1;
            // Never negative: a declared size is compared with it before writing, and undeclared
            // data is bounded by it as the budget. With a cap of 4 GiB and 3 GiB used, a file
            // declaring 2 GiB is refused unopened.
            const qint64 left = limits.maxBytes - total;
            if (declared < -1) {
                result.outcome = Result::Outcome::damaged;
                return result;
            }
            if (declared > left) {
                result.outcome = Result::Outcome::tooLarge;
                return result;
            }
            // A folder already at this path wins over the file. A repeated file name instead
            // truncates and rewrites the earlier file, and both sizes count towards the total.
            if (!makeParents(folder, *relative) || safe_tree::isRealDir(path)) {
                ++result.skipped;
                continue;
            }
            qint64 used = 0;
            const Result::Outcome outcome = writeFile(a.get(), path, lib.entryPerm(entry), declared,
                                                      declared >= 0 ? declared : left, used, result.detail);
            total += used;
            if (outcome != Result::Outcome::ok) {
                result.outcome = outcome;
                // Only the relative path is put before the system's message, so the text shows
                // which entry failed without the target folder's location.
                if (outcome == Result::Outcome::fileError) {
                    result.detail = *relative + QStringLiteral(": ") + result.detail;
                }
                return result;
            }
        } else {
            ++result.skipped;  // devices, FIFOs, sockets
        }
    }
    // Links last, so no file above was written through one.
    for (const PendingLink& link : links) {
        const QString path = folder + QLatin1Char('/') + link.path;
        // The text check comes first, so a refused link makes no folders. makeParents also refuses
        // a parent that is a link created earlier in this loop, and an existing path is kept
        // rather than replaced.
        if (!targetStaysInside(link.path, link.target) || !makeParents(folder, link.path) || safe_tree::exists(path) ||
            ::symlink(QFile::encodeName(link.target).constData(), QFile::encodeName(path).constData()) != 0) {
            ++result.skipped;
        }
    }
    // Needed after the text check, which cannot see where a chain of links leads; links removed
    // here count as skipped.
    result.skipped += removeEscapingLinks(folder);
    return result;
}

int removeEscapingLinks(const QString& folder)
{
    // Resolved as well, since the folder may itself be reached through a link and the comparison
    // below is between canonical paths.
    const QString root = QFileInfo(folder).canonicalFilePath();
    int removed = 0;
    QStringList found;
    // System is what makes QDir list dangling links. Without FollowSymlinks the iterator does not
    // descend into linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (safe_tree::isSymLink(path)) {
            found << path;
        }
    }
    // Deleting starts only after the walk has ended, so the tree does not change under the
    // iterator.
    for (const QString& path : found) {
        // Chains ("d" -> ".", "x" -> "d/d/..") are judged by where they really end up.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath is empty when the target does not exist, so dangling links go too. A
        // link to the root folder itself counts as inside and stays.
        if (resolved.isEmpty() || !insideFolder(root, resolved)) {
            ::unlink(QFile::encodeName(path).constData());
            ++removed;
        }
    }
    return removed;
}

}  // namespace plugin_archive
