#pragma once

#include "platform/ble_central.h"
#include "services/ble_provisioning_flow.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppNavigator;
class ProviderScope;

// The connection page's first-provisioning view: the Bluetooth scan and its device list, the
// Wi-Fi dialog's network list and fields, and the UI side of BleProvisioningFlow. Dialogs
// and notices go through the page.
class ProvisioningViewState : public QObject, public ProvisioningUi {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by DiscoveryScreenState")
    Q_PROPERTY(bool isBleScanning READ isBleScanning NOTIFY changed)
    Q_PROPERTY(QVariantList bleDevices READ bleDevicesVariant NOTIFY changed)
    Q_PROPERTY(bool isWifiScanning READ isWifiScanning NOTIFY changed)
    Q_PROPERTY(QString wifiSsid READ wifiSsid WRITE setWifiSsid NOTIFY wifiFieldsChanged)
    Q_PROPERTY(QString wifiPassword READ wifiPassword WRITE setWifiPassword NOTIFY wifiFieldsChanged)
public:
    // `page` shows the dialogs and notices; it outlives this state.
    ProvisioningViewState(ProviderScope* scope, ConnectUi& page, BleProvisioningTimings timings,
                          QObject* parent = nullptr);
    ~ProvisioningViewState() override;

    // Runs before a Bluetooth scan starts (the page stops its mDNS browse).
    std::function<void()> beforeScan;
    // Runs after a device reported success.
    std::function<void()> onProvisioned;

    void setNavigator(AppNavigator* navigator) { _navigator = navigator; }
    // The page is going: no scan, no notice, no password kept from here on.
    void dispose();

    bool isBleScanning() const { return _isBleScanning; }
    const QList<BleDevice>& bleDevices() const { return _bleDevices; }
    QVariantList bleDevicesVariant() const;
    bool isWifiScanning() const { return _isWifiScanning; }
    const QStringList& wifiNetworks() const { return _wifiNetworks; }
    QString wifiSsid() const { return _wifiSsid; }
    void setWifiSsid(const QString& text);
    QString wifiPassword() const { return _wifiPassword; }
    void setWifiPassword(const QString& text);

    Q_INVOKABLE void provisionDevice(int index);
    // The Wi-Fi dialog's "扫描网络".
    Q_INVOKABLE void scanWifiNetworks();

    // The flows, awaitable for tests.
    void startBleScan();
    void stopBleScan();
    QCoro::Task<void> provisionViaBle(BleDevice device);
    QCoro::Task<void> runWifiScan();

    // ProvisioningUi
    bool isMounted() const override { return !_disposed && _page.isMounted(); }
    std::unique_ptr<ConnectingDialog> showProvisioningProgress(const QString& deviceName) override;
    QCoro::Task<std::optional<WifiCredentials>> askWifiCredentials() override;
    void showNotice(const QString& text, NoticeKind kind, int durationMs) override;

signals:
    void changed();
    void wifiFieldsChanged();

private:
    BleCentral* central() const;
    void clearPassword();

    QPointer<ProviderScope> _scope;
    ConnectUi& _page;
    BleProvisioningTimings _timings;
    QPointer<AppNavigator> _navigator;
    BleProvisioningFlow* _flow = nullptr;
    QList<BleDevice> _bleDevices;
    bool _isBleScanning = false;
    QMetaObject::Connection _bleScanSubscription;
    QStringList _wifiNetworks;
    bool _isWifiScanning = false;
    QString _wifiSsid;
    QString _wifiPassword;
    bool _disposed = false;
};
