#pragma once

#include "platform/mdns_browser.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <memory>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
class QtAvahiPoll;

// DNS-SD browsing through the Avahi daemon, IPv4 only. Avahi reports one instance per
// interface; a service is found with its first instance and lost with its last. Events are
// delivered from the event loop, never from inside Avahi's callbacks.
class AvahiMdnsBrowser : public MdnsBrowser {
    Q_OBJECT
public:
    explicit AvahiMdnsBrowser(QObject* parent = nullptr);
    ~AvahiMdnsBrowser() override;

    void start(const QString& serviceType) override;
    void stop() override;
    void resolve(const ServiceRecord& record) override;

private:
    struct Service {
        QString name;
        QString type;
        QString domain;
        QSet<QPair<int, int>> instances;  // (interface, protocol)
        AvahiServiceResolver* resolver = nullptr;
        std::optional<ServiceRecord> resolved;
    };

    friend struct AvahiBrowserCallbacks;
    void onBrowse(int interface, int protocol, int event, const QString& name, const QString& type, const QString& domain);
    void onResolve(AvahiServiceResolver* resolver, int event, const QString& key, const QString& hostName,
                   const QString& address, int port, void* txt);
    void post(void (MdnsBrowser::*signal)(const ServiceRecord&), const ServiceRecord& record);
    static QString keyOf(const QString& name, const QString& type, const QString& domain);

    std::unique_ptr<QtAvahiPoll> _poll;
    AvahiClient* _client = nullptr;
    AvahiServiceBrowser* _browser = nullptr;
    QHash<QString, Service> _services;
    bool _running = false;
    quint64 _generation = 0;
};

class AvahiMdnsBrowserFactory : public MdnsBrowserFactory {
public:
    std::unique_ptr<MdnsBrowser> createBrowser() override { return std::make_unique<AvahiMdnsBrowser>(); }
};
