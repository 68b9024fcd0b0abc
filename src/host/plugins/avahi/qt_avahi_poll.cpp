/*
 * Fills Avahi's table of poll functions with ones built on Qt objects. The table's userdata points
 * to the QtAvahiPoll, which becomes the parent of the notifiers and timers made by watchNew and
 * timeoutNew. Avahi holds the returned structs and gives them back through the free functions,
 * while socket and timer activity reaches it through the callbacks stored in them.
 */
#include "qt_avahi_poll.h"

#include <avahi-common/timeval.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>

struct AvahiWatch {
    QtAvahiPoll* owner = nullptr;
    int fd = -1;
    AvahiWatchEvent wanted = AvahiWatchEvent(0);
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace {

// The callback may free the watch: nothing touches it after the call.
void fire(AvahiWatch* w, AvahiWatchEvent event)
{
    // Stored before the call, because the callback may ask for it through watchGetEvents.
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
}

void applyEvents(AvahiWatch* w)
{
    // Hang-ups and errors have no notifier of their own. A closed or broken socket becomes
    // readable, so the read notifier covers them.
    w->read->setEnabled(w->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
    w->write->setEnabled(w->wanted & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata)
{
    auto* owner = static_cast<QtAvahiPoll*>(api->userdata);
    auto* w = new AvahiWatch;
    w->owner = owner;
    w->fd = fd;
    w->wanted = event;
    w->callback = callback;
    w->userdata = userdata;
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write, owner);
    QObject::connect(w->read, &QSocketNotifier::activated, owner, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, owner, [w] { fire(w, AVAHI_WATCH_OUT); });
    // A new notifier starts enabled. Left on unasked, the write notifier would keep firing, as a
    // socket is writable most of the time.
    applyEvents(w);
    return w;
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event)
{
    w->wanted = event;
    applyEvents(w);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w)
{
    return w->happened;
}

void watchFree(AvahiWatch* w)
{
    // Disconnect now (the lambdas hold w), delete the notifiers once back in the loop.
    for (QSocketNotifier* n : {w->read, w->write}) {
        n->setEnabled(false);
        QObject::disconnect(n, nullptr, nullptr, nullptr);
        // Avahi may free a watch from inside its callback, that is, while this notifier is still
        // emitting, so it cannot be deleted on the spot.
        n->deleteLater();
    }
    delete w;
}

int msUntil(const struct timeval* tv)
{
    const AvahiUsec age = avahi_age(tv);  // negative: in the future
    if (age >= 0) {
        return 0;
    }
    // Rounds up so the timer does not fire early: 1500 µs ahead gives (1500 + 999) / 1000 = 2 ms.
    // The cap is there because QTimer takes an int.
    const AvahiUsec ms = (-age + 999) / 1000;
    return int(std::min<AvahiUsec>(ms, std::numeric_limits<int>::max()));
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv)
{
    // A null time switches the time-out off but keeps it, so a later update can arm it again.
    if (!tv) {
        t->timer->stop();
        return;
    }
    t->timer->start(msUntil(tv));
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* owner = static_cast<QtAvahiPoll*>(api->userdata);
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer(owner);
    t->timer->setSingleShot(true);
    // The callback may re-arm or free t, so nothing follows the call.
    QObject::connect(t->timer, &QTimer::timeout, owner, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout* t)
{
    t->timer->stop();
    QObject::disconnect(t->timer, nullptr, nullptr, nullptr);
    t->timer->deleteLater();
    delete t;
}

}  // namespace

QtAvahiPoll::QtAvahiPoll(QObject* parent) : QObject(parent)
{
    _api.userdata = this;
    _api.watch_new = watchNew;
    _api.watch_update = watchUpdate;
    _api.watch_get_events = watchGetEvents;
    _api.watch_free = watchFree;
    _api.timeout_new = timeoutNew;
    _api.timeout_update = timeoutUpdate;
    _api.timeout_free = timeoutFree;
}

QtAvahiPoll::~QtAvahiPoll() = default;
