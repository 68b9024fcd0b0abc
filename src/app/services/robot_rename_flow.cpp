/*
 * Runs one renaming as a coroutine: it settles the address, asks for a name, sends it to the arm
 * and stores it as the local alias once the arm accepts it or reports that it lacks the feature.
 * The flow object and the provider scope can each go away during an await, so both are watched and
 * tested again afterwards.
 */
#include "services/robot_rename_flow.h"

#include "providers/core/provider_scope.h"
#include "providers/robot_alias_provider.h"
#include "services/robot_display_name_sync_service.h"
#include "utils/guarded_zone.h"

RobotRenameFlow::RobotRenameFlow(ProviderScope& scope, ConnectUi& ui, QObject* parent)
    : QObject(parent), _scope(&scope), _ui(ui)
{
}

QCoro::Task<void> RobotRenameFlow::rename(RenameTarget target)
{
    if (!_scope || !askName) {
        co_return;
    }
    // These copies live in the coroutine frame, so they can still be tested after an await when
    // the object and its members are gone.
    QPointer<RobotRenameFlow> self(this);
    QPointer<ProviderScope> scope = _scope;
    const QString serial = target.serial;
    const QString alias = _scope->read(robotAliasesProvider).value(serial);
    const QString label =
        target.hostName.isEmpty() ? QStringLiteral("机械臂 ") + serial : QStringLiteral("设备 ") + target.hostName;
    // Named before the await: GCC 12 mishandles temporaries inside a co_await expression.
    const QString question =
        QStringLiteral("检测到") + label + QStringLiteral("对外广播了多个地址，请选择要用于同步名称的 IP。");
    const QString title = QStringLiteral("选择命名 IP");
    const auto address = co_await RobotConnectFlow::selectIpForAction(_ui, target.addresses, question, title);
    if (!self || !address) {
        co_return;
    }
    const auto name = co_await askName(alias, target.displayName, serial);
    if (!self || !name || !scope) {
        co_return;
    }
    const auto sync = scope->read(robotDisplayNameSyncServiceProvider);
    if (!sync) {
        co_return;
    }
    std::optional<QString> syncFailure;
    std::optional<QString> syncReason;
    try {
        const RobotDisplayNameSyncResult result = co_await sync->setDisplayName(*name, *address, serial);
        if (!scope) {
            co_return;
        }
        // The arm already has the name, so the alias is stored even if the flow object is gone;
        // only the callback and the notice need it.
        scope->get(robotAliasesProvider).renameRobot(*name, serial);
        if (self) {
            if (onSynced) {
                onSynced();
            }
            _ui.showNotice(result.isCleared() ? QStringLiteral("已恢复默认名称") : QStringLiteral("已保存机械臂名称"),
                           NoticeKind::success, 4000);
        }
        co_return;
    } catch (const RobotDisplayNameSyncException& e) {
        // Kept for the code after the handler, where the reason decides between a local save and
        // an error notice.
        syncFailure = e.message();
        syncReason = e.reason();
    } catch (const std::exception& e) {
        // The link could not be opened or the local save failed: no notice, only the log.
        guarded_zone::report(QString::fromUtf8(e.what()));
        co_return;
    }
    // An arm without the feature still gets its alias on this computer, but onSynced does not run.
    // For another reason the stored alias stays unchanged.
    if (syncReason == QStringLiteral("unsupported_feature")) {
        if (!scope) {
            co_return;
        }
        scope->get(robotAliasesProvider).renameRobot(*name, serial);
        if (self) {
            _ui.showNotice(name->trimmed().isEmpty() ? QStringLiteral("已恢复默认名称；当前设备升级后可跨平台同步")
                                                     : QStringLiteral("当前设备暂未升级同步命名，已保存在当前电脑"),
                           NoticeKind::warning, 4000);
        }
    } else if (self) {
        _ui.showNotice(*syncFailure, NoticeKind::error, 4000);
    }
}
