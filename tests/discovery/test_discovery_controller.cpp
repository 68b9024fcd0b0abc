/*
 * Feeds a DiscoveryController hand-made mDNS events and checks the service list, the searching
 * flag, the provisioning hint and the stored favourites. A Fixture puts a fake browser factory
 * into a registry, gives the registry to a ProviderScope and points the settings folder at a
 * temporary directory. The controller takes a browser from the factory when a browse starts, so
 * factory.last() is read after start() or startMdnsDiscovery(). Found, resolved, updated and lost
 * are then raised on that browser by the test itself.
 */
#include "platform/host_service_registry.h"
#include "providers/settings_dir_provider.h"
#include "services/discovery_controller.h"
#include "support/fake_mdns_browser.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The host is filled in, so the record counts as already resolved. It differs from the TXT ip on
// purpose: checks on the primary address and the service key see the ip entry, not 127.0.0.1.
ServiceRecord arm(QString name, QString ip, QString serials = QStringLiteral("[\"S1\"]"), QString type = discovery::kServiceType)
{
    ServiceRecord r;
    r.name = std::move(name);
    r.type = std::move(type);
    r.host = QStringLiteral("127.0.0.1");
    r.txt = {{QStringLiteral("ip"), std::move(ip)}, {QStringLiteral("available_sns"), std::move(serials)}};
    return r;
}

// Member order matters: scope holds a pointer to platform, and members are destroyed in reverse,
// so platform and the factory outlive it. Tests declare their controller after the fixture for the
// same reason.
struct Fixture {
    QTemporaryDir dir;
    FakeMdnsBrowserFactory factory;
    HostServiceRegistry platform;
    ProviderScope scope{&platform};
    Fixture()
    {
        platform.mdnsBrowserFactory = &factory;
        scope.set(settingsDirProvider, dir.path());
    }
};
}  // namespace

class TestDiscoveryController : public QObject {
    Q_OBJECT
private slots:
    void browseEventsMaintainTheList()
    {
        Fixture f;
        // Ten seconds is far longer than the test takes, so the timer cannot end the searching
        // state before it is checked.
        DiscoveryController controller(f.scope, {10s});
        controller.start();
        FakeMdnsBrowser* browser = f.factory.last();
        QVERIFY(browser && browser->running);
        QCOMPARE(browser->startedType, QStringLiteral("_armcontrol._tcp"));
        QVERIFY(controller.isSearching());

        ServiceRecord unresolved;
        unresolved.name = QStringLiteral("a");
        unresolved.type = discovery::kServiceType;
        browser->found(unresolved);
        QCOMPARE(browser->resolveRequests, QStringList{"a"});
        browser->found(arm("b", "127.0.0.2"));  // host known: no resolve
        QCOMPARE(browser->resolveRequests.size(), 1);

        browser->resolved(arm("a", "127.0.0.2"));
        browser->updated(arm("c", "127.0.0.3"));  // an update for an unknown service appends it
        browser->resolved(arm("a", "127.0.0.4"));  // replaced in place
        // The two entries are a and c. Service b was only found, never resolved or updated, and is
        // not among them.
        QCOMPARE(controller.services().size(), 2);
        QCOMPARE(discovery::primaryIpFromService(controller.services().first()), QStringLiteral("127.0.0.4"));
        // Same name but another type makes a separate entry, so the count goes from 2 to 3.
        browser->resolved(arm("a", "127.0.0.4", "[]", QStringLiteral("_other._tcp")));
        QCOMPARE(controller.services().size(), 3);
        browser->lost(arm("a", "x"));  // every record of that name goes, whatever its type
        QCOMPARE(controller.services().size(), 1);
        QCOMPARE(controller.services().first().name, QStringLiteral("c"));

        // A new browse replaces the browser and empties the list.
        controller.startMdnsDiscovery();
        QVERIFY(browser != f.factory.last());
        QVERIFY(controller.services().isEmpty());
    }

    void searchingFlagFollowsTheFirstTimer()
    {
        Fixture f;
        DiscoveryController controller(f.scope, {300ms});
        controller.startMdnsDiscovery();
        // The first timer is due at 300 ms and the second at 150 + 300 = 450 ms. The wait below
        // gives up at about 400 ms, between the two.
        QTest::qWait(150);
        controller.startMdnsDiscovery();
        QVERIFY(controller.isSearching());
        // The first browse's timer ends the searching state, not the second's: this wait tells the
        // two apart, so it is not scaled like the waits that only detect a failure.
        QVERIFY(QTest::qWaitFor([&controller] { return !controller.isSearching(); }, 250));
        controller.startMdnsDiscovery();
        controller.stopMdnsDiscovery();
        QVERIFY(!controller.isSearching());
    }

    void startFailureClearsSearching()
    {
        Fixture f;
        f.factory.failStart = true;
        DiscoveryController controller(f.scope);
        controller.startMdnsDiscovery();
        QVERIFY(!controller.isSearching());
        QVERIFY(controller.services().isEmpty());

        // A registry with no browser factory set: starting must end quietly with the flag off.
        HostServiceRegistry none;
        ProviderScope bare(&none);
        DiscoveryController noPlugin(bare);
        noPlugin.startMdnsDiscovery();
        QVERIFY(!noPlugin.isSearching());
    }

    void provisioningHintHighlightsTheFirstArm()
    {
        Fixture f;
        DiscoveryController controller(f.scope);
        controller.startMdnsDiscovery();
        controller.setDiscoveryHint(QStringLiteral("配网完成"));
        f.factory.last()->resolved(arm("new", "127.0.0.9"));
        // The second arm must not take over the highlight. The key joins name and TXT ip, giving
        // new_127.0.0.9.
        f.factory.last()->resolved(arm("other", "127.0.0.8"));
        QCOMPARE(controller.highlightedServiceKey(), std::optional<QString>("new_127.0.0.9"));
        QCOMPARE(controller.discoveryHintMessage(), std::optional<QString>("已找到新加入网络的机械臂，可以直接连接"));
    }

    void favouritesAndLastSerialPersist()
    {
        Fixture f;
        {
            DiscoveryController controller(f.scope);
            controller.start();
            QSignalSpy notices(&controller, &DiscoveryController::notice);
            controller.toggleFavoriteSerial(QStringLiteral("B"));
            controller.toggleFavoriteSerial(QStringLiteral("A"));
            // B is toggled twice and so ends up removed, which leaves A alone. Each toggle gives
            // one notice, hence indexes 0 and 2 for B.
            controller.toggleFavoriteSerial(QStringLiteral("B"));
            QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("已加入常用设备"));
            QCOMPARE(notices.at(2).at(0).toString(), QStringLiteral("已移出常用设备"));
            controller.markLastConnectedSerial(QStringLiteral("S1"));
        }
        DiscoveryController again(f.scope);
        again.start();
        QCOMPARE(again.favoriteSerials(), QStringList{"A"});
        QCOMPARE(again.lastConnectedSerial(), std::optional<QString>("S1"));
    }

    void failedFavouriteSaveIsShown()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Fixture f;
        // Replaces the folder set by the fixture. A path below a plain file cannot be created, so
        // the save has to fail.
        f.scope.set(settingsDirProvider, dir.filePath(QStringLiteral("blocker/sub")));
        DiscoveryController controller(f.scope);
        QSignalSpy notices(&controller, &DiscoveryController::notice);
        controller.toggleFavoriteSerial(QStringLiteral("A"));
        // One notice in all: the failure is shown in place of the usual "added" message.
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().at(0).toString().contains(QStringLiteral("robot_quick_access.json")));
        QVERIFY(controller.isFavoriteSerial(QStringLiteral("A")));  // kept in memory
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestDiscoveryController)
#include "test_discovery_controller.moc"
