// Real mDNS through the Avahi daemon (scripts/avahi-loopback starts one confined to lo): the
// fake arm announced through Avahi is found, updated and lost, and the connect handshake
// against it fills the live cells.
#include "avahi_mdns_browser.h"
#include "platform/host_service_registry.h"
#include "providers/robot_alias_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "services/discovery_controller.h"
#include "services/robot_connect_flow.h"
#include "services/robot_display_name_sync_service.h"
#include "support/fake_arm.h"
#include "support/fake_arm_announcer.h"
#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_class.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Starts a real browser and takes MdnsBrowserException to mean there is no daemon; other
// exceptions pass through. The probe is local, so it is gone before the tests create their own
// browser.
bool daemonReachable()
{
    AvahiMdnsBrowser probe;
    try {
        probe.start(discovery::kServiceType);
    } catch (const MdnsBrowserException&) {
        return false;
    }
    return true;
}

// Returns a copy, so the record stays usable while the controller's list changes as events run. It
// also means a caller has to look again to see an update.
std::optional<ServiceRecord> findService(const DiscoveryController& controller, const QString& name)
{
    for (const ServiceRecord& r : controller.services()) {
        if (r.name == name) {
            return r;
        }
    }
    return std::nullopt;
}

class QuietUi : public ConnectUi {
public:
    struct Dialog : ConnectingDialog {
        void close() override {}
    };
    std::unique_ptr<ConnectingDialog> showConnectingDialog(const QString&, const QString&) override
    {
        return std::make_unique<Dialog>();
    }
    void showNotice(const QString& text, NoticeKind, int) override { notices << text; }
    // Takes the first address so that an unexpected question does not stall the connect, and
    // counts it so the test can still fail on it. The list must not be empty.
    QCoro::Task<std::optional<QString>> chooseAddress(const QString&, const QString&, const QStringList& a) override
    {
        ++choices;
        co_return a.first();
    }
    QStringList notices;
    int choices = 0;
};
}  // namespace

class TestDiscoveryAvahi : public QObject {
    Q_OBJECT
private slots:
    // A skip in initTestCase skips the whole class, so machines without a daemon report a skip
    // instead of failures.
    void initTestCase()
    {
        if (!daemonReachable()) {
            QSKIP("no Avahi daemon reachable (scripts/test starts one on lo)");
        }
    }

    void fakeArmIsFoundUpdatedConnectedAndLost()
    {
        QTemporaryDir dir;
        AvahiMdnsBrowserFactory factory;
        // Declaration order carries lifetimes here: the registry holds a pointer to the factory,
        // and the scope one to the registry, so each must outlive the next.
        HostServiceRegistry platform;
        platform.mdnsBrowserFactory = &factory;
        ProviderScope scope(&platform);
        scope.set(settingsDirProvider, dir.path());

        const QString serial = QStringLiteral("SN-AV-1");
        FakeArm arm(FakeArm::Options{testHost(), 8888, 8889, serial});
        arm.scriptConnectAcks();
        arm.setEchoDisplayName(true);
        QVERIFY2(arm.start(), qPrintable(arm.errorString()));
        // The process id keeps this run's service apart from one announced by another run on the
        // same daemon.
        const QString name = QStringLiteral("fake-arm-%1").arg(QCoreApplication::applicationPid());
        FakeArmAnnouncer announcer(arm, name, QStringLiteral("1.4.2"));
        announcer.start();
        QTRY_VERIFY_WITH_TIMEOUT(announcer.isEstablished(), 10000);

        DiscoveryController controller(scope, {2s});
        controller.start();
        QVERIFY(controller.isSearching());
        QTRY_VERIFY_WITH_TIMEOUT(findService(controller, name).has_value(), 15000);
        ServiceRecord found = *findService(controller, name);
        QCOMPARE(found.type, discovery::kServiceType);
        // The announced host resolves to the address the arm is bound to, as TXT "ip" says:
        // one address, so a connect asks nothing.
        QCOMPARE(found.txt.value(QStringLiteral("ip")), testHost().toString());
        QCOMPARE(found.host, std::optional<QString>(testHost().toString()));
        QCOMPARE(discovery::ipsFromService(found), QStringList{testHost().toString()});
        QCOMPARE(discovery::availableSerials(found), QStringList{serial});
        QCOMPARE(discovery::serviceFirmwareVersion(found), QStringLiteral("1.4.2"));
        QCOMPARE(discovery::otaHttpPort(found), 8890);
        // The arm has no name yet, so the name seen further down can only come from the update.
        QVERIFY(!discovery::remoteRobotDisplayName(found, serial));
        QVERIFY(found.hostName.endsWith(QStringLiteral(".local")));  // shown; the address is used
        // Other services may be on the network, so the size is remembered instead of assumed to be
        // 1. An update that added a second entry would raise it.
        const int count = controller.services().size();

        // Naming the arm changes what it announces; the browser reports the update in place.
        const auto renamed = runTask(RobotDisplayNameSyncService().setDisplayName(
            QStringLiteral(" 测试臂 "), discovery::primaryIpFromService(found), serial));
        QCOMPARE(renamed.displayName, QStringLiteral("测试臂"));
        // Each retry dereferences a fresh lookup, so the entry has to stay listed throughout the
        // update.
        QTRY_COMPARE_WITH_TIMEOUT(discovery::remoteRobotDisplayName(*findService(controller, name), serial),
                                  std::optional<QString>("测试臂"), 15000);
        QCOMPARE(controller.services().size(), count);
        // The test does not stop the search; the flag drops by itself. Browsing goes on
        // regardless, as the removal at the end is still reported.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isSearching(), 5000);

        // Connect to what discovery reported; the arm's state reaches the live cells.
        found = *findService(controller, name);
        const auto remote = discovery::remoteRobotDisplayName(found, serial);
        QuietUi ui;
        RobotConnectFlow flow(scope, ui);
        // Routes the serial through the controller, which is where lastConnectedSerial() is read
        // back below.
        flow.markLastConnectedSerial = [&](const QString& s) { controller.markLastConnectedSerial(s); };
        // Called for its effect only: the listener has to exist before the arm's state arrives, or
        // the live cells would stay empty.
        scope.get(robotStateListenerProvider);
        // The address is left empty because connectToArmFromIps takes it from the discovered list.
        const ConnectRequest request{QString(), serial,
                                     scope.get(robotAliasesProvider).displayNameFor(remote, serial),
                                     discovery::serviceDisplayName(found, discovery::primaryIpFromService(found)),
                                     remote, discovery::serviceFirmwareVersion(found)};
        // This flow runs with the default waits, 15 s for the selection alone, so runTask is given
        // a longer limit of its own.
        QVERIFY(runTask(flow.connectToArmFromIps(discovery::ipsFromService(found), request), 30000));
        QCOMPARE(ui.notices, QStringList{"已连接 测试臂，开始控制吧"});
        QCOMPARE(ui.choices, 0);
        QCOMPARE(scope.read(selectedRobotProvider)->value("display_name"), QStringLiteral("测试臂"));
        QCOMPARE(scope.read(selectedRobotProvider)->value("remote_display_name"), QStringLiteral("测试臂"));
        QCOMPARE(controller.lastConnectedSerial(), std::optional<QString>(serial));
        // Streaming starts only once the arm has seen the serial on the working link, so the link
        // is known to be up before state is sent.
        QTRY_COMPARE(arm.serialFrames(), QStringList{serial});
        arm.startStreaming(50);
        QTRY_COMPARE_WITH_TIMEOUT(scope.read(jointStatesProvider).size(), 6, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(scope.read(endEffectorPoseProvider).has_value(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(scope.read(gripperStateProvider).has_value(), 5000);
        // The stream ends before the link is disposed, so no state is being sent while it closes.
        arm.stopStreaming();
        runTask(scope.read(communicatorProvider)->dispose());

        // The arm goes away: its announcement is withdrawn and the list loses it.
        announcer.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!findService(controller, name).has_value(), 15000);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestDiscoveryAvahi)
#include "test_discovery_avahi.moc"
