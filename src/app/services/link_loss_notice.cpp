/*
 * Tracks whichever link the communicator provider currently publishes and tells the operator when
 * it ends with a cause. Every provider change moves the subscription to the new link, and the
 * closing handler then checks that the ended link is still the published one before it logs and
 * shows the notice.
 */
#include "link_loss_notice.h"

#include "navigation/app_navigator.h"
#include "providers/robot_provider.h"
#include "utils/display_text.h"
#include "utils/log_text.h"

#include <QDebug>

LinkLossNotice::LinkLossNotice(ProviderScope& scope, AppNavigator& navigator, std::function<bool()> quiet,
                               QObject* parent)
    : QObject(parent), _scope(&scope), _navigator(&navigator), _quiet(std::move(quiet))
{
    _linkWatch = scope.listen(communicatorProvider, this, [this] { follow(); });
    // Picks up a link that was published before this object existed.
    follow();
}

QString LinkLossNotice::noticeText(const QString& name)
{
    return QStringLiteral("与 ") + name + QStringLiteral(" 的连接已断开，请到连接页重新连接");
}

void LinkLossNotice::follow()
{
    const RobotCommunicatorPtr link = _scope ? _scope->read(communicatorProvider) : nullptr;
    // A repeated report of the same link stops here, so it is neither connected twice nor, if
    // already closed, announced twice.
    if (_followed.lock() == link) {
        return;
    }
    disconnect(_closed);
    _closed = {};
    _followed = link;
    if (!link) {
        return;
    }
    const RobotCommunicator* raw = link.get();
    if (link->hasClosed()) {
        onClosed(raw);  // published after it had ended already
        return;
    }
    // Queued: the link reports its end from inside its socket's signals.
    _closed = connect(link.get(), &RobotCommunicator::closed, this, [this, raw] { onClosed(raw); },
                      Qt::QueuedConnection);
}

void LinkLossNotice::onClosed(const RobotCommunicator* link)
{
    if (!_scope) {
        return;
    }
    // A link no longer published was closed by this side; `link` is not touched then.
    const RobotCommunicatorPtr published = _scope->read(communicatorProvider);
    // The pointer serves only as an identity, since a queued call can still arrive after follow()
    // has moved on to another link.
    if (published.get() != link || (_quiet && _quiet())) {
        return;
    }
    const QString cause = published->closeCause();
    if (cause.isEmpty()) {
        return;
    }
    const std::optional<SelectedRobot> robot = _scope->read(selectedRobotProvider);
    const QString serial = robot ? robot->value(QStringLiteral("serial")) : published->serial();
    // The default covers only a missing display name; one that is present but empty is replaced by
    // the serial when the notice is built.
    const QString name = robot ? robot->value(QStringLiteral("display_name"), serial) : serial;
    const QString ip = robot ? robot->value(QStringLiteral("ip")) : QString();
    qDebug().noquote() << QStringLiteral("【硬件通信层】与机械臂 ") + logText(name) + QStringLiteral(" (") + logText(ip)
                              + QStringLiteral(") 的工作链路已断开: ") + logText(cause);
    if (_navigator) {
        _navigator->showSnackBar(noticeText(displayText(name.isEmpty() ? serial : name)), 6000, NoticeKind::error);
    }
}
