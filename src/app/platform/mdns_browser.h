#pragma once

#include "models/discovered_service.h"
#include "utils/user_facing_error.h"

#include <QObject>

#include <memory>

// The browser could not start (for example no mDNS daemon runs).
class MdnsBrowserException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Browses one DNS-SD service type. A service announced under several interfaces is reported
// once: found with its first instance, lost with its last.
class MdnsBrowser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts browsing; throws MdnsBrowserException when it cannot.
    virtual void start(const QString& serviceType) = 0;
    // Stops browsing and resolving; no event follows. Never throws.
    virtual void stop() = 0;
    // Asks for the host, address and TXT attributes of a found service; answered by
    // serviceResolved, and later by serviceUpdated when they change.
    virtual void resolve(const ServiceRecord& record) = 0;

signals:
    void serviceFound(const ServiceRecord& record);
    void serviceResolved(const ServiceRecord& record);
    void serviceUpdated(const ServiceRecord& record);
    void serviceLost(const ServiceRecord& record);
};

// Makes a fresh browser for every browse.
class MdnsBrowserFactory {
public:
    virtual ~MdnsBrowserFactory() = default;
    virtual std::unique_ptr<MdnsBrowser> createBrowser() = 0;
};
