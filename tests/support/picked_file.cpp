/*
 * Creates the awkward paths a test can pick and helps it wait for reads of them to end.
 * makePickedFile builds the kinds that addPickedFileRows lists, so both must spell the kind
 * strings alike. FifoRescue keeps a thread that opens the FIFO after the grace period unless the
 * destructor wakes it first.
 */
#include "support/picked_file.h"

#include "support/test_wait.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString makePickedFile(const QString& kind, const QString& folder, qint64 capBytes)
{
    const QString path = QDir(folder).filePath(QStringLiteral("picked.json"));
    if (kind == QLatin1String("fifo")) {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            return {};
        }
    } else if (kind == QLatin1String("dev zero")) {
        return QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("zero link")) {
        if (!QFile::link(QStringLiteral("/dev/zero"), path)) {
            return {};
        }
    } else if (kind == QLatin1String("directory")) {
        if (!QDir().mkpath(path)) {
            return {};
        }
    } else if (kind == QLatin1String("above cap")) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(capBytes + 1)) {  // sparse: no disk used
            return {};
        }
    } else {
        // An unknown kind gives an empty path, just as a failed creation does.
        return {};
    }
    return path;
}

void addPickedFileRows(const QString& notRegularNotice, const QString& tooLargeNotice)
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("notice");
    QTest::newRow("fifo") << QStringLiteral("fifo") << notRegularNotice;
    QTest::newRow("/dev/zero") << QStringLiteral("dev zero") << notRegularNotice;
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero link") << notRegularNotice;
    QTest::newRow("directory") << QStringLiteral("directory") << notRegularNotice;
    QTest::newRow("above the cap") << QStringLiteral("above cap") << tooLargeNotice;
}

bool finishBackgroundReads()
{
    if (!QThreadPool::globalInstance()->waitForDone(testwait::ms(30000))) {
        return false;
    }
    // An idle pool means the reads have ended, but results queued to this thread are delivered
    // only when its event loop turns.
    QTest::qWait(20);
    return true;
}

// The thread starts here and uses the mutex, condition and flags at once, so _watcher must stay
// the last member declared.
FifoRescue::FifoRescue(const QString& path, std::chrono::milliseconds grace)
    : _watcher([this, native = QFile::encodeName(path), grace] {
          std::unique_lock lock(_mutex);
          // The predicate covers a drop that comes before the wait begins, and ignores spurious
          // wakeups.
          if (_wake.wait_for(lock, grace, [this] { return _dropped; })) {
              return;
          }
          // Reading and writing at once never blocks and wakes a reader waiting in its open.
          const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
              ::close(fd);
          }
          _rescued = true;
      })
{
}

FifoRescue::~FifoRescue()
{
    {
        std::lock_guard lock(_mutex);
        _dropped = true;
    }
    _wake.notify_all();
    // The thread uses this object's members, so it must end before they are destroyed.
    _watcher.join();
}
