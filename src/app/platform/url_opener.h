#pragma once

#include <QUrl>

// Hands an address to the system (the default browser for web addresses), supplied by the host.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system refuses or has nothing to open it with.
    virtual bool openUrl(const QUrl& url) = 0;
};
