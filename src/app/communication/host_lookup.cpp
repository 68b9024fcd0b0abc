#include "host_lookup.h"

#include <QCoroSignal>
#include <QHostInfo>

#include <optional>

namespace {
// Lives in the coroutine frame: a late answer after the deadline finds no receiver.
class LookupWaker : public QObject {
    Q_OBJECT
signals:
    void answered();
};
}  // namespace

QCoro::Task<HostLookupOutcome> lookUpHost(QString host, std::chrono::milliseconds deadline)
{
    LookupWaker waker;
    std::optional<bool> found;
    const int id = QHostInfo::lookupHost(host, &waker, [&found, &waker](const QHostInfo& info) {
        // Emitted once: the answer comes exactly once per lookup.
        found = info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
        emit waker.answered();
    });
    if (!found) {
        co_await qCoro(&waker, &LookupWaker::answered, deadline);
    }
    if (!found) {
        QHostInfo::abortHostLookup(id);
        co_return HostLookupOutcome::timedOut;
    }
    co_return *found ? HostLookupOutcome::found : HostLookupOutcome::notFound;
}

#include "host_lookup.moc"
