#include "platform/host_service_registry.h"
#include "providers/settings_dir_provider.h"
#include "qt_ble_central.h"
#include "screens/discovery_screen.h"
#include "support/fake_mdns_browser.h"
#include "wifi_scanner_plugin.h"
#include "support/test_class.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The real plug-in on a machine without a Bluetooth adapter: the page's scan reports
// "扫描失败：" with a Chinese reason and nothing crashes.
class TestBlePlugin : public QObject {
    Q_OBJECT
private slots:
    void noAdapterIsAScanFailure()
    {
        QTemporaryDir dir;
        FakeMdnsBrowserFactory mdns;
        QtBleCentral central;
        WifiScannerPlugin wifi;
        HostServiceRegistry platform;
        platform.mdnsBrowserFactory = &mdns;
        platform.bleCentral = &central;
        platform.wifiScanner = &wifi;
        ProviderScope scope(&platform);
        scope.set(settingsDirProvider, dir.path());
        DiscoveryScreenTimings timings;
        timings.ble.scan = std::chrono::milliseconds(300);
        DiscoveryScreenState page(scope, timings);
        QStringList notices;
        connect(&page, &DiscoveryScreenState::notice, this, [&](const QString& text) { notices << text; });
        page.activateView("provisioning");
        if (notices.isEmpty()) {
            // An adapter answered: let the short scan end cleanly.
            QTRY_VERIFY_WITH_TIMEOUT(!page.provisioning()->isBleScanning(), 5000);
            QSKIP("this machine has a Bluetooth adapter");
        }
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(QStringLiteral("扫描失败：")), qPrintable(notices.first()));
        // Qt's own words for it are English; the operator reads Chinese.
        QVERIFY2(!notices.first().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(notices.first()));
        QVERIFY(!page.provisioning()->isBleScanning());
        // Stopping the scan and the page closing never throw.
        page.activateView("searching");
        QTest::qWait(50);
    }

    void wifiScannerIsUnsupported()
    {
        WifiScannerPlugin wifi;
        QVERIFY_THROWS_EXCEPTION(WifiScanException, wifi.startScan());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestBlePlugin)
#include "test_ble_plugin.moc"
