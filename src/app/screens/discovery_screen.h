#pragma once

#include "main/app_navigator.h"
#include "platform/ble_central.h"
#include "providers/core/provider_scope.h"
#include "screens/discovery_card_model.h"
#include "services/ble_provisioning_flow.h"
#include "services/discovery_controller.h"
#include "services/robot_connect_flow.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppNavigator;
struct ZeroTool;

struct DiscoveryScreenTimings {
    DiscoveryTimings discovery;
    ConnectTimings connect;
    BleProvisioningTimings ble;
};

// Every decision of the connection page: the two views, the cards of the discovered arms,
// and the flows its controls start (connect, rename, device configuration, zero tools, BLE
// provisioning). The view binds to it and calls its actions.
class DiscoveryScreenState : public QObject, public ConnectUi, public ProvisioningUi {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppNavigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(QString currentView READ currentView NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    Q_PROPERTY(QString flowTitle READ flowTitle NOTIFY changed)
    Q_PROPERTY(QString flowDescription READ flowDescription NOTIFY changed)
    Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY changed)
    Q_PROPERTY(QString refreshLabel READ refreshLabel NOTIFY changed)
    Q_PROPERTY(QString emptyHeadline READ emptyHeadline NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString hintMessage READ hintMessage NOTIFY changed)
    Q_PROPERTY(bool hintHighlighted READ hintHighlighted NOTIFY changed)
    Q_PROPERTY(DiscoveryCardModel* cards READ cards CONSTANT)
    Q_PROPERTY(bool isBleScanning READ isBleScanning NOTIFY changed)
    Q_PROPERTY(QVariantList bleDevices READ bleDevicesVariant NOTIFY changed)
    Q_PROPERTY(bool isWifiScanning READ isWifiScanning NOTIFY changed)
    Q_PROPERTY(QString wifiSsid READ wifiSsid WRITE setWifiSsid NOTIFY wifiFieldsChanged)
    Q_PROPERTY(QString wifiPassword READ wifiPassword WRITE setWifiPassword NOTIFY wifiFieldsChanged)
public:
    // Uses ProviderScope::current(); starts browsing once the event loop turns.
    explicit DiscoveryScreenState(QObject* parent = nullptr);
    DiscoveryScreenState(ProviderScope& scope, DiscoveryScreenTimings timings, QObject* parent = nullptr);
    ~DiscoveryScreenState() override;

    AppNavigator* navigator() const { return _navigator; }
    void setNavigator(AppNavigator* navigator);

    QString currentView() const { return _currentView; }
    bool isSearching() const { return _discovery && _discovery->isSearching(); }
    QString flowTitle() const;
    QString flowDescription() const;
    QString switchLabel() const;
    QString refreshLabel() const;
    QString emptyHeadline() const;
    QString emptyText() const;
    QString hintMessage() const;
    bool hintHighlighted() const;
    DiscoveryCardModel* cards() { return &_cards; }
    DiscoveryController* discovery() const { return _discovery; }
    bool isBleScanning() const { return _isBleScanning; }
    const QList<BleDevice>& bleDevices() const { return _bleDevices; }
    QVariantList bleDevicesVariant() const;
    bool isWifiScanning() const { return _isWifiScanning; }
    const QStringList& wifiNetworks() const { return _wifiNetworks; }
    QString wifiSsid() const { return _wifiSsid; }
    void setWifiSsid(const QString& text);
    QString wifiPassword() const { return _wifiPassword; }
    void setWifiPassword(const QString& text);

    // Restarts the scan of the current view.
    Q_INVOKABLE void refreshDiscovery();
    // "searching" or "provisioning"; the view already shown restarts its scan.
    Q_INVOKABLE void activateView(const QString& view);
    Q_INVOKABLE void switchView();
    Q_INVOKABLE void toggleFavorite(const QString& serial);
    // Card actions; `key` is the card's key.
    Q_INVOKABLE void connectArm(const QString& key, const QString& serial);
    Q_INVOKABLE void renameArm(const QString& key, const QString& serial);
    Q_INVOKABLE void showDeviceConfig(const QString& key, const QString& serial);
    Q_INVOKABLE void provisionDevice(int index);
    // The Wi-Fi dialog's "扫描网络".
    Q_INVOKABLE void scanWifiNetworks();

    // The flows, awaitable for tests.
    QCoro::Task<bool> connectToArm(QString key, QString serial);
    QCoro::Task<void> renameRobotFromIps(QString key, QString serial);
    QCoro::Task<void> showDeviceConfigDialog(QString displayName, QString serial);
    QCoro::Task<void> confirmAndSendZeroCommand(ZeroTool tool, QString serial);
    void startBleScan();
    void stopBleScan();
    QCoro::Task<void> provisionViaBle(BleDevice device);
    QCoro::Task<void> runWifiScan();
    void showProvisioningSearchHint();

    // ConnectUi / ProvisioningUi
    bool isMounted() const override { return !_disposing; }
    std::unique_ptr<ConnectingDialog> showConnectingDialog(const QString& headline, const QString& detail) override;
    void showNotice(const QString& text, const QColor& color, int durationMs) override;
    QCoro::Task<std::optional<QString>> chooseAddress(const QString& title, const QString& message,
                                                      const QStringList& addresses) override;
    std::unique_ptr<ConnectingDialog> showProvisioningProgress(const QString& deviceName) override;
    QCoro::Task<std::optional<WifiCredentials>> askWifiCredentials() override;

signals:
    void navigatorChanged();
    void changed();
    void wifiFieldsChanged();
    // A connect succeeded (the shell selects the next tab).
    void connected();
    // Every notice, as shown (tests read it here).
    void notice(const QString& text, const QColor& color, int durationMs);

private:
    void init();
    void syncCurrentView();
    void rebuildCards();
    std::optional<ServiceRecord> serviceForKey(const QString& key) const;
    QString displayNameFor(const ServiceRecord& record, const QString& serial) const;

    QPointer<ProviderScope> _scope;
    DiscoveryScreenTimings _timings;
    QPointer<AppNavigator> _navigator;
    DiscoveryController* _discovery = nullptr;
    RobotConnectFlow* _connectFlow = nullptr;
    BleProvisioningFlow* _provisioningFlow = nullptr;
    DiscoveryCardModel _cards;
    QMap<QString, ServiceRecord> _servicesByKey;
    QString _currentView = QStringLiteral("searching");
    QList<BleDevice> _bleDevices;
    bool _isBleScanning = false;
    QMetaObject::Connection _bleScanSubscription;
    QStringList _wifiNetworks;
    bool _isWifiScanning = false;
    QString _wifiSsid;
    QString _wifiPassword;
    QTimer _provisioningHintTimer;
    QPointer<QObject> _lastDialogState;
    bool _disposing = false;
    CellSubscription _aliasWatch;
    CellSubscription _configWatch;
};
