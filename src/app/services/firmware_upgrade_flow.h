#pragma once

#include "services/firmware_ota_service.h"
#include "services/notice_kind.h"
#include "services/operation_preflight_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class DialogHandle;
class ProgressModel;
class ProviderScope;

struct FirmwareUpgradeTimings {
    // From the end of one status poll to the start of the next.
    std::chrono::milliseconds pollInterval{2000};
    // Failed polls in a row the arm may take to come back; one more ends the wait.
    int maxFailedPolls = 20;
};

// What the progress dialog shows.
struct FirmwareUpgradeProgress {
    QString title = QStringLiteral("固件升级中");
    QString message;
    std::optional<double> progress;  // none: an indeterminate ring

    FirmwareUpgradeProgress copyWith(const QString& newMessage, std::optional<double> newProgress = std::nullopt,
                                     bool clearProgress = false) const;
};

// The service card to upgrade, as the page knows it.
struct FirmwareUpgradeTarget {
    QString serviceKey;
    QString ip;
    int port = 8890;
    bool otaCapable = false;
};

// The page's side of an upgrade: dialogs and notices.
class FirmwareUpgradeUi {
public:
    virtual ~FirmwareUpgradeUi() = default;
    virtual bool isMounted() const = 0;
    virtual QCoro::Task<void> showBlocker(OperationPreflightBlocker blocker) = 0;
    // True only for "开始升级".
    virtual QCoro::Task<bool> confirmUpgrade(QString currentVersion, QString targetVersion, qint64 size,
                                             QStringList releaseNotes) = 0;
    // The modal progress dialog showing `model` (taken over); closed by the flow only.
    virtual DialogHandle* openProgress(ProgressModel* model) = 0;
    // A dialog with one button "知道了"; ends when it is closed.
    virtual QCoro::Task<void> showMessage(QString title, QString text) = 0;
    virtual void showNotice(const QString& text, NoticeKind kind, int durationMs) = 0;
    // The set of services with a running upgrade changed.
    virtual void upgradingChanged() = 0;
    // Restarts the browse of the current view.
    virtual void refreshDiscovery() = 0;
};

// Upgrades the firmware of one discovered arm: checks, confirmation, download, checksum,
// upload, apply and the wait for the arm to come back. One flow per service at a time.
class FirmwareUpgradeFlow : public QObject {
    Q_OBJECT
public:
    FirmwareUpgradeFlow(ProviderScope& scope, FirmwareUpgradeUi& ui, FirmwareOtaService::Options options,
                        FirmwareUpgradeTimings timings = {}, QObject* parent = nullptr);
    ~FirmwareUpgradeFlow() override;

    bool isUpgrading(const QString& serviceKey) const { return _upgradingServiceKeys.contains(serviceKey); }
    // An arm is connected, selected, or its working link is still held.
    bool hasActiveRobotConnection() const;

    QCoro::Task<void> startFirmwareUpgrade(FirmwareUpgradeTarget target);

    FirmwareOtaService& service() { return *_otaService; }
    // Takes effect for the next upgrade.
    void setOtaOptions(FirmwareOtaService::Options options);

private:
    QCoro::Task<bool> blocked(bool otaCapable);
    void closeProgress();
    QCoro::Task<DeviceOtaStatus> waitForFinalStatus(FirmwareUpgradeTarget target, ProgressModel* progress,
                                                    std::shared_ptr<FirmwareUpgradeProgress> record);

    QPointer<ProviderScope> _scope;
    FirmwareUpgradeUi& _ui;
    FirmwareUpgradeTimings _timings;
    std::unique_ptr<FirmwareOtaService> _otaService;
    // Closed with the flow too: a page that goes mid-upgrade leaves no dialog behind.
    QPointer<DialogHandle> _progressDialog;
    QSet<QString> _upgradingServiceKeys;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
