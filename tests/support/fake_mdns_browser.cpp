/*
 * Records what start() was asked for, and keeps track of each browser the factory hands out.
 */
#include "fake_mdns_browser.h"

void FakeMdnsBrowser::start(const QString& serviceType)
{
    startedType = serviceType;
    if (failStart) {
        throw MdnsBrowserException(QStringLiteral("Daemon not running"));
    }
    running = true;
}

std::unique_ptr<MdnsBrowser> FakeMdnsBrowserFactory::createBrowser()
{
    auto browser = std::make_unique<FakeMdnsBrowser>();
    // Copied at creation: later changes leave this browser alone.
    browser->failStart = failStart;
    browsers.append(browser.get());
    return browser;
}
