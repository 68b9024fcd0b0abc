/*
 * Runs one firmware upgrade from the page's request to the arm's final report.
 * startFirmwareUpgrade is a coroutine that awaits FirmwareOtaService for the network steps in turn
 * and talks to the user through FirmwareUpgradeUi, while a shared record and a ProgressModel carry
 * text and fraction to the dialog. blocked() guards the start and is asked again after long waits.
 * Once the new version is applied, waitForFinalStatus polls until the arm reports a final state or
 * stays away too long. The flow may be destroyed during an await, so resumed code reads the shared
 * _alive flag before it touches members.
 */
#include "firmware_upgrade_flow.h"

#include "models/discovered_service.h"
#include "navigation/app_navigator.h"
#include "navigation/progress_model.h"
#include "providers/core/provider_scope.h"
#include "providers/robot_provider.h"
#include "utils/format_byte_size.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QDebug>

namespace {
// Does nothing without a model, which is the case before the dialog opens, when the page is not
// mounted, and once the dialog has destroyed the model (callers hold it in a QPointer).
void show(ProgressModel* model, const FirmwareUpgradeProgress& record)
{
    if (!model) {
        return;
    }
    model->setHeadline(record.title);
    model->setDetail(record.message);
    // The record holds a fraction and the model a percentage: 0.25 becomes 25. No fraction becomes
    // -1, the model's mark for an indeterminate ring.
    model->setPercent(record.progress ? *record.progress * 100.0 : -1.0);
}

// Only a UserFacingError carries text written for the user; for other exceptions the what() text
// is shown as it is.
QString failureText(const std::exception& error)
{
    if (const auto* shown = dynamic_cast<const UserFacingError*>(&error)) {
        return shown->message();
    }
    return QString::fromUtf8(error.what());
}
}  // namespace

// Without newProgress the old fraction stays, and clearProgress wins over both. From progress 0.4,
// copyWith(m) keeps 0.4, copyWith(m, 0.0) gives 0, and copyWith(m, nullopt, true) gives none. The
// title is not copied, so the result has the default one.
FirmwareUpgradeProgress FirmwareUpgradeProgress::copyWith(const QString& newMessage, std::optional<double> newProgress,
                                                          bool clearProgress) const
{
    FirmwareUpgradeProgress next;
    next.message = newMessage;
    next.progress = clearProgress ? std::nullopt : (newProgress ? newProgress : progress);
    return next;
}

FirmwareUpgradeFlow::FirmwareUpgradeFlow(ProviderScope& scope, FirmwareUpgradeUi& ui,
                                         FirmwareOtaService::Options options, FirmwareUpgradeTimings timings,
                                         QObject* parent)
    : QObject(parent),
      _scope(&scope),
      _ui(ui),
      _timings(timings),
      _otaService(std::make_unique<FirmwareOtaService>(std::move(options)))
{
}

// A suspended upgrade may resume after this object is gone. It holds its own share of the flag, so
// it can still read false there and leave without using the flow.
FirmwareUpgradeFlow::~FirmwareUpgradeFlow()
{
    *_alive = false;
    if (_progressDialog) {
        _progressDialog->close();
    }
}

void FirmwareUpgradeFlow::closeProgress()
{
    if (_progressDialog) {
        _progressDialog->close();
    }
}

void FirmwareUpgradeFlow::setOtaOptions(FirmwareOtaService::Options options)
{
    // A running upgrade awaits calls on the current service object, so replacing it would destroy
    // that object under them. While any upgrade runs, the new options are dropped.
    if (_upgradingServiceKeys.isEmpty()) {
        _otaService = std::make_unique<FirmwareOtaService>(std::move(options));
    }
}

bool FirmwareUpgradeFlow::hasActiveRobotConnection() const
{
    if (!_scope) {
        return false;
    }
    // One sign is enough: the status text, a selected robot or a working link still held. The
    // comparison needs the exact text that the status provider uses.
    return _scope->read(connectionStatusProvider) == QStringLiteral("已连接")
           || _scope->read(selectedRobotProvider).has_value() || workingLink(*_scope) != nullptr;
}

QCoro::Task<bool> FirmwareUpgradeFlow::blocked(bool otaCapable)
{
    // With the provider scope gone nothing can be checked, so the answer is "blocked", without a
    // dialog.
    if (!_scope) {
        co_return true;
    }
    const PreflightResult blocker =
        _scope->read(operationPreflightServiceProvider).checkFirmwareUpgrade(hasActiveRobotConnection(), otaCapable);
    if (!blocker) {
        co_return false;
    }
    co_await _ui.showBlocker(*blocker);
    co_return true;
}

QCoro::Task<void> FirmwareUpgradeFlow::startFirmwareUpgrade(FirmwareUpgradeTarget target)
{
    // A copy in the coroutine frame, because _alive itself dies with the flow.
    std::shared_ptr<bool> alive = _alive;
    if (_upgradingServiceKeys.contains(target.serviceKey)) {
        co_return;
    }
    const bool blockedAtStart = co_await blocked(target.otaCapable);
    if (blockedAtStart || !*alive) {
        co_return;
    }
    // The key stays in the set until the last line of the normal path, so a second start for the
    // same service returns at once, even while the final message is open.
    _upgradingServiceKeys.insert(target.serviceKey);
    _ui.upgradingChanged();

    // Owned here so that every way out, the page closing included, removes the package.
    FirmwarePackage package;
    QPointer<ProgressModel> progress;
    auto record = std::make_shared<FirmwareUpgradeProgress>();
    // progress is captured by reference because the model is created later; record is shared with
    // waitForFinalStatus and the transfer callbacks, so each stage builds on the last text and
    // fraction.
    auto update = [&progress, record](const FirmwareUpgradeProgress& next) {
        *record = next;
        show(progress, next);
    };
    std::optional<QString> failure;
    try {
        const DeviceOtaInfo info = co_await _otaService->fetchDeviceInfo(target.ip, target.port);
        if (!*alive) {
            co_return;
        }
        const FirmwareOtaManifest manifest = co_await _otaService->fetchManifest();
        if (!*alive) {
            co_return;
        }
        bool go = FirmwareOtaService::isRemoteNewer(info.swVersion, manifest.targetVersion);
        if (!go && _ui.isMounted()) {
            _ui.showNotice(QStringLiteral("当前已是最新版本：") + info.swVersion, NoticeKind::success, 3000);
        }
        if (go) {
            // The page stayed usable during the two fetches: an arm may have been connected since.
            const bool blockedNow = co_await blocked(target.otaCapable);
            go = !blockedNow && *alive;
        }
        if (go) {
            const QString current = info.swVersion;
            const QString targetVersion = manifest.targetVersion;
            const QStringList notes = manifest.releaseNotes;
            const bool confirmed = co_await _ui.confirmUpgrade(current, targetVersion, manifest.size, notes);
            go = confirmed && *alive;
        }
        // The confirmation dialog can stay open for any length of time, so the conditions are
        // checked once more before anything is sent to the arm.
        if (go) {
            const bool blockedNow = co_await blocked(target.otaCapable);
            go = !blockedNow && *alive;
        }
        if (go) {
            *record = FirmwareUpgradeProgress{}.copyWith(QStringLiteral("正在校验设备状态..."));
            if (_ui.isMounted()) {
                progress = new ProgressModel;
                // The model is filled before the dialog opens, so its first display already has a
                // title and text.
                show(progress, *record);
                _progressDialog = _ui.openProgress(progress);
            }
            update(record->copyWith(QStringLiteral("正在执行升级前检查...")));
            co_await _otaService->preflight(target.ip, manifest, target.port);
            if (!*alive) {
                co_return;
            }
            const QString downloading = QStringLiteral("正在下载升级包...");
            update(record->copyWith(downloading, 0.0));
            FirmwareProgress onDownload = [update, downloading, record](double f) {
                update(record->copyWith(downloading, f));
            };
            package = co_await _otaService->downloadPackage(manifest, std::move(onDownload));
            if (!*alive) {
                co_return;
            }
            // No fraction is given, so the last one from the download stays on display during the
            // checksum.
            update(record->copyWith(QStringLiteral("正在校验升级包...")));
            const QString packagePath = package.filePath();
            co_await _otaService->verifyPackage(manifest, packagePath);
            if (!*alive) {
                co_return;
            }
            const QString uploading = QStringLiteral("正在上传到终端设备...");
            update(record->copyWith(uploading, 0.0));
            FirmwareProgress onUpload = [update, uploading, record](double f) { update(record->copyWith(uploading, f)); };
            co_await _otaService->uploadPackage(target.ip, manifest, packagePath, target.port, std::move(onUpload));
            if (!*alive) {
                co_return;
            }
            // Clears the fraction left by the upload: the restart has no measurable progress, so
            // the ring turns indeterminate and stays so through the polling.
            update(record->copyWith(QStringLiteral("正在应用新版本并等待设备重启..."), std::nullopt, true));
            co_await _otaService->apply(target.ip, manifest, target.port);
            if (!*alive) {
                co_return;
            }
            const DeviceOtaStatus status = co_await waitForFinalStatus(target, progress, record);
            if (!*alive) {
                co_return;
            }
            closeProgress();
            _ui.refreshDiscovery();
            if (_ui.isMounted()) {
                QString title = QStringLiteral("固件升级失败");
                QString text;
                if (status.state == QLatin1String("success")) {
                    title = QStringLiteral("固件升级完成");
                    text = QStringLiteral("设备已升级到 ") + status.currentVersion + QStringLiteral("。");
                } else if (status.state == QLatin1String("rolled_back")) {
                    text = QStringLiteral("设备已自动回滚到 ") + status.currentVersion + QStringLiteral("。\n原因：")
                           + status.error.value_or(QStringLiteral("未知错误"));
                } else {
                    // Takes every final state other than the two above, with the arm's own error
                    // text if it sent one.
                    text = status.error.value_or(QStringLiteral("设备未返回明确的失败原因"));
                }
                co_await _ui.showMessage(title, text);
            }
        }
    } catch (const std::exception& error) {
        // Only the text is kept here, since C++ forbids co_await inside a catch handler; the
        // message is shown further down.
        failure = failureText(error);
    }
    if (!*alive) {
        co_return;
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("【固件升级】失败：") + *failure;
        // The dialog and the package go before the message is awaited, so neither lingers until
        // the user closes it.
        closeProgress();
        package.remove();
        if (_ui.isMounted()) {
            co_await _ui.showMessage(QStringLiteral("固件升级失败"), *failure);
            if (!*alive) {
                co_return;
            }
        }
    }
    package.remove();
    _upgradingServiceKeys.remove(target.serviceKey);
    _ui.upgradingChanged();
}

// Polls after a pause each time and returns only a final status. An unanswered poll is counted,
// not reported, because the arm is expected to vanish while it restarts.
QCoro::Task<DeviceOtaStatus> FirmwareUpgradeFlow::waitForFinalStatus(FirmwareUpgradeTarget target,
                                                                     ProgressModel* progressModel,
                                                                     std::shared_ptr<FirmwareUpgradeProgress> record)
{
    std::shared_ptr<bool> alive = _alive;
    QPointer<ProgressModel> progress(progressModel);
    int failures = 0;
    for (;;) {
        co_await precise_wait::sleepFor(_timings.pollInterval);
        if (!*alive) {
            // The caller's catch takes this, sees the cleared flag and leaves without a message.
            throw HttpError(HttpErrorKind::cancelled);
        }
        std::optional<DeviceOtaStatus> status;
        try {
            status = co_await _otaService->fetchStatus(target.ip, target.port);
        } catch (const std::exception&) {
            // The arm is restarting: it neither answers nor answers sensibly for a while.
        }
        if (!*alive) {
            throw HttpError(HttpErrorKind::cancelled);
        }
        if (status) {
            // Any answer, final or not, restarts the count, so the limit applies to failures in a
            // row.
            failures = 0;
            *record = record->copyWith(QStringLiteral("设备状态：") + discovery::formatOtaStateLabel(status->state, true));
            show(progress, *record);
            if (status->isFinal()) {
                co_return *status;
            }
            continue;
        }
        ++failures;
        *record = record->copyWith(QStringLiteral("等待设备重启并重新上线..."));
        show(progress, *record);
        if (failures % 2 == 0) {
            // Not awaited: the browse runs beside the polling; the flow keeps its own address.
            _ui.refreshDiscovery();
        }
        // With the default 20, the 21st failure in a row ends the wait: at least 42 seconds of
        // 2-second pauses, plus the time the requests took.
        if (failures > _timings.maxFailedPolls) {
            throw FirmwareOtaException(QStringLiteral("等待设备重启超时"));
        }
    }
}
