#pragma once

#include "navigation/app_navigator.h"
#include "providers/core/provider_scope.h"
#include "screens/discovery_card_model.h"
#include "screens/provisioning_view_state.h"
#include "services/ble_provisioning_flow.h"
#include "services/discovery_controller.h"
#include "services/firmware_upgrade_flow.h"
#include "services/robot_connect_flow.h"
#include "services/robot_rename_flow.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class AppNavigator;

struct DiscoveryScreenTimings {
    DiscoveryTimings discovery;
    ConnectTimings connect;
    BleProvisioningTimings ble;
    FirmwareUpgradeTimings firmware;
};

// The connection page: its two views, the cards of the discovered arms, quick access and the
// notices. Connect, rename, device configuration and provisioning run in their own objects;
// the page starts them from the card actions and shows their dialogs and notices.
class DiscoveryScreenState : public QObject, public ConnectUi, public FirmwareUpgradeUi {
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
    Q_PROPERTY(ProvisioningViewState* provisioning READ provisioning CONSTANT)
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
    ProvisioningViewState* provisioning() const { return _provisioning; }

    // Restarts the scan of the current view (also the firmware flow's refresh).
    Q_INVOKABLE void refreshDiscovery() override;
    // "searching" or "provisioning"; the view already shown restarts its scan.
    Q_INVOKABLE void activateView(const QString& view);
    Q_INVOKABLE void switchView();
    Q_INVOKABLE void toggleFavorite(const QString& serial);
    // Card actions; `key` is the card's key.
    Q_INVOKABLE void connectArm(const QString& key, const QString& serial);
    Q_INVOKABLE void renameArm(const QString& key, const QString& serial);
    Q_INVOKABLE void showDeviceConfig(const QString& key, const QString& serial);
    Q_INVOKABLE void startFirmwareUpgrade(const QString& key);

    // The flows, awaitable for tests.
    QCoro::Task<bool> connectToArm(QString key, QString serial);
    QCoro::Task<void> renameRobotFromIps(QString key, QString serial);
    QCoro::Task<void> showDeviceConfigDialog(QString displayName, QString serial);
    void showProvisioningSearchHint();
    QCoro::Task<void> upgradeFirmware(QString key);
    FirmwareUpgradeFlow* firmwareFlow() const { return _firmwareFlow; }
    // The manifest address and trusted roots of the firmware client (tests use their own).
    void setFirmwareOtaOptions(FirmwareOtaService::Options options);

    // ConnectUi
    bool isMounted() const override { return !_disposing; }
    std::unique_ptr<ConnectingDialog> showConnectingDialog(const QString& headline, const QString& detail) override;
    void showNotice(const QString& text, NoticeKind kind, int durationMs) override;
    QCoro::Task<std::optional<QString>> chooseAddress(const QString& title, const QString& message,
                                                      const QStringList& addresses) override;

    // FirmwareUpgradeUi
    QCoro::Task<void> showBlocker(OperationPreflightBlocker blocker) override;
    QCoro::Task<bool> confirmUpgrade(QString currentVersion, QString targetVersion, qint64 size,
                                     QStringList releaseNotes) override;
    DialogHandle* openProgress(ProgressModel* model) override;
    QCoro::Task<void> showMessage(QString title, QString text) override;
    void upgradingChanged() override { rebuildCards(); }

signals:
    void navigatorChanged();
    void changed();
    // A connect succeeded (the shell selects the next tab).
    void connected();
    // Every notice, as shown (the view puts it in the snack bar; tests read it here).
    void notice(const QString& text, NoticeKind kind, int durationMs);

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
    RobotRenameFlow* _renameFlow = nullptr;
    FirmwareUpgradeFlow* _firmwareFlow = nullptr;
    ProvisioningViewState* _provisioning = nullptr;
    DiscoveryCardModel _cards;
    QMap<QString, ServiceRecord> _servicesByKey;
    QString _currentView = QStringLiteral("searching");
    QTimer _provisioningHintTimer;
    QPointer<QObject> _lastDialogState;
    bool _disposing = false;
    CellSubscription _aliasWatch;
    CellSubscription _configWatch;
};
