/*
 * Runs the Qt Bluetooth central and the Wi-Fi scanner plug-in against whatever hardware the test
 * machine has; only the mDNS browser is faked. One test drives a whole discovery page into a scan
 * and checks the notice that comes out, while the others call the error-text mapping and the
 * scanner directly. The presence of a usable adapter decides whether the page test asserts or
 * skips.
 */
#include "platform/host_service_registry.h"
#include "providers/settings_dir_provider.h"
#include "qt_ble_central.h"
#include "screens/discovery_screen.h"
#include "support/fake_mdns_browser.h"
#include "wifi_scanner_plugin.h"
#include "support/test_class.h"

#include <QBluetoothLocalDevice>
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
        // Locals are destroyed in reverse order, so the page goes before the scope, and the scope
        // before the registry and the services it points to. Keep the page declared last.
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
        // No event loop turn lies between activation and this check, so a failed start has to
        // raise its notice synchronously. An empty list is read as a scan that began.
        if (notices.isEmpty()) {
            // An adapter answered: let the short scan end cleanly.
            QTRY_VERIFY_WITH_TIMEOUT(!page.provisioning()->isBleScanning(), 5000);
            QSKIP("this machine has a Bluetooth adapter");
        }
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(QStringLiteral("扫描失败：")), qPrintable(notices.first()));
        // An adapter can be listed and still refuse to scan, for instance when switched off, so
        // the exact text is required only when the list is empty.
        if (QBluetoothLocalDevice::allDevices().isEmpty()) {
            // No adapter at all is said as such, not as a failed read.
            QCOMPARE(notices.first(), QStringLiteral("扫描失败：未找到可用的蓝牙适配器"));
        }
        // Qt's own words for it are English; the operator reads Chinese.
        QVERIFY2(!notices.first().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(notices.first()));
        QVERIFY(!page.provisioning()->isBleScanning());
        // Stopping the scan and the page closing never throw.
        page.activateView("searching");
        QTest::qWait(50);
    }

    void scanErrorTexts_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("adapterPresent");
        QTest::addColumn<QString>("text");
        using Agent = QBluetoothDeviceDiscoveryAgent;
        // The flag matters for this code: the same InputOutputError gives the no-adapter text with
        // false and the read/write text with true.
        QTest::newRow("no adapter, reported as input/output") << int(Agent::InputOutputError) << false
                                                              << "未找到可用的蓝牙适配器";
        QTest::newRow("input/output with an adapter") << int(Agent::InputOutputError) << true << "蓝牙设备读写失败";
        QTest::newRow("invalid adapter") << int(Agent::InvalidBluetoothAdapterError) << true << "未找到可用的蓝牙适配器";
        QTest::newRow("powered off") << int(Agent::PoweredOffError) << true << "蓝牙已关闭";
        // Powered off takes precedence over an empty adapter list, so the flag must not change
        // this text.
        QTest::newRow("powered off, adapter list empty") << int(Agent::PoweredOffError) << false << "蓝牙已关闭";
    }
    void scanErrorTexts()
    {
        QFETCH(int, error);
        QFETCH(bool, adapterPresent);
        QFETCH(QString, text);
        QCOMPARE(QtBleCentral::scanErrorText(QBluetoothDeviceDiscoveryAgent::Error(error), adapterPresent), text);
    }

    void wifiScannerIsUnsupported()
    {
        WifiScannerPlugin wifi;
        QVERIFY_THROWS_EXCEPTION(WifiScanException, wifi.startScan());
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestBlePlugin)
#include "test_ble_plugin.moc"
