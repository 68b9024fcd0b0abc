// The Avahi browser with no reachable daemon (the system bus address points nowhere).
#include "avahi_mdns_browser.h"
#include "platform/host_service_registry.h"
#include "providers/settings_dir_provider.h"
#include "services/discovery_controller.h"
#include "support/test_class.h"

#include <QTemporaryDir>
#include <QTest>

class TestDiscoveryAvahiAbsent : public QObject {
    Q_OBJECT
private slots:
    void startFailsCleanly()
    {
        AvahiMdnsBrowser browser;
        QVERIFY_THROWS_EXCEPTION(MdnsBrowserException, browser.start(discovery::kServiceType));
        browser.stop();  // stopping a browser that never ran is harmless

        QTemporaryDir dir;
        AvahiMdnsBrowserFactory factory;
        HostServiceRegistry platform;
        platform.mdnsBrowserFactory = &factory;
        ProviderScope scope(&platform);
        scope.set(settingsDirProvider, dir.path());
        DiscoveryController controller(scope);
        controller.start();
        QVERIFY(!controller.isSearching());
        QVERIFY(controller.services().isEmpty());
        controller.startMdnsDiscovery();  // the refresh button can try again
        QVERIFY(!controller.isSearching());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestDiscoveryAvahiAbsent)
#include "test_discovery_avahi_absent.moc"
