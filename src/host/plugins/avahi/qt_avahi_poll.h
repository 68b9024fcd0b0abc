#pragma once

#include <avahi-common/watch.h>

#include <QObject>

// Runs Avahi's client library on Qt's event loop: file watches become QSocketNotifiers and
// time-outs single-shot QTimers. Must outlive every Avahi object made with api().
class QtAvahiPoll : public QObject {
    Q_OBJECT
public:
    explicit QtAvahiPoll(QObject* parent = nullptr);
    ~QtAvahiPoll() override;

    const AvahiPoll* api() const { return &_api; }

private:
    AvahiPoll _api;
};
