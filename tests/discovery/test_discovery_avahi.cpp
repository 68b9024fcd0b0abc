// Real mDNS through the Avahi daemon (scripts/avahi-loopback starts one confined to lo).
#include "avahi_mdns_browser.h"
#include "avahi_service_publisher.h"
#include "platform/platform.h"
#include "providers/settings_dir_provider.h"
#include "services/discovery_controller.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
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

QString testHost()
{
    return qEnvironmentVariable("QUILLMOOR_TEST_HOST", QStringLiteral("127.0.0.1"));
}

const ServiceRecord* findService(const DiscoveryController& controller, const QString& name)
{
    for (const ServiceRecord& r : controller.services()) {
        if (r.name == name) {
            return &r;
        }
    }
    return nullptr;
}
}  // namespace

class TestDiscoveryAvahi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!daemonReachable()) {
            QSKIP("no Avahi daemon reachable (scripts/test starts one on lo)");
        }
    }

    void announcedArmIsFoundUpdatedAndLost()
    {
        QTemporaryDir dir;
        AvahiMdnsBrowserFactory factory;
        Platform platform;
        platform.mdnsBrowserFactory = &factory;
        ProviderScope scope(&platform);
        scope.set(settingsDirProvider, dir.path());

        const QString name = QStringLiteral("fake-arm-%1").arg(QCoreApplication::applicationPid());
        AvahiServicePublisher publisher(name, discovery::kServiceType, 8888,
                                        {{"ip", testHost()},
                                         {"available_sns", R"(["SN-AV-1"])"},
                                         {"sw_version", "1.4.2"},
                                         {"display_name_SN-AV-1", "测试臂"},
                                         {"ota_capable", "1"},
                                         {"ota_state", "idle"},
                                         {"ota_http_port", "8890"}});
        publisher.start();
        QTRY_VERIFY_WITH_TIMEOUT(publisher.isEstablished(), 10000);

        DiscoveryController controller(scope, {2s});
        controller.start();
        QVERIFY(controller.isSearching());
        QTRY_VERIFY_WITH_TIMEOUT(findService(controller, name) != nullptr, 15000);
        {
            const ServiceRecord& r = *findService(controller, name);
            QCOMPARE(r.type, discovery::kServiceType);
            QCOMPARE(discovery::ipsFromService(r).first(), testHost());
            QCOMPARE(discovery::availableSerials(r), QStringList{"SN-AV-1"});
            QCOMPARE(discovery::serviceFirmwareVersion(r), QStringLiteral("1.4.2"));
            QCOMPARE(discovery::remoteRobotDisplayName(r, "SN-AV-1"), std::optional<QString>("测试臂"));
            QVERIFY(discovery::isOtaCapable(r));
            QVERIFY(r.host.has_value());  // the resolved address, not a ".local" name
            QVERIFY(QHostAddress(*r.host).protocol() == QAbstractSocket::IPv4Protocol);
        }
        const int count = controller.services().size();

        publisher.updateTxt({{"ip", testHost()},
                             {"available_sns", R"(["SN-AV-1","SN-AV-2"])"},
                             {"sw_version", "1.5.0"},
                             {"ota_capable", "1"},
                             {"ota_state", "uploading"}});
        QTRY_COMPARE_WITH_TIMEOUT(discovery::availableSerials(*findService(controller, name)).size(), 2, 15000);
        QCOMPARE(discovery::serviceFirmwareVersion(*findService(controller, name)), QStringLiteral("1.5.0"));
        QCOMPARE(controller.services().size(), count);  // updated in place

        QTRY_VERIFY_WITH_TIMEOUT(!controller.isSearching(), 5000);

        publisher.stop();
        QTRY_VERIFY_WITH_TIMEOUT(findService(controller, name) == nullptr, 15000);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryAvahi)
#include "test_discovery_avahi.moc"
