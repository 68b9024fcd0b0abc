#pragma once

#include "platform/mdns_browser.h"

#include <QList>
#include <QPointer>
#include <QStringList>

// A browser the test drives: it records what was asked and emits what the test announces.
class FakeMdnsBrowser : public MdnsBrowser {
    Q_OBJECT
public:
    void start(const QString& serviceType) override;
    void stop() override { running = false; }
    void resolve(const ServiceRecord& record) override { resolveRequests.append(record.name); }

    void found(const ServiceRecord& r) { emit serviceFound(r); }
    void resolved(const ServiceRecord& r) { emit serviceResolved(r); }
    void updated(const ServiceRecord& r) { emit serviceUpdated(r); }
    void lost(const ServiceRecord& r) { emit serviceLost(r); }

    QString startedType;
    bool running = false;
    bool failStart = false;
    QStringList resolveRequests;
};

class FakeMdnsBrowserFactory : public MdnsBrowserFactory {
public:
    std::unique_ptr<MdnsBrowser> createBrowser() override;

    // Browsers made so far (null once their owner dropped them).
    QList<QPointer<FakeMdnsBrowser>> browsers;
    // Makes the next browsers fail to start, like a missing mDNS daemon.
    bool failStart = false;

    FakeMdnsBrowser* last() const { return browsers.isEmpty() ? nullptr : browsers.last().data(); }
};
