/*
 * Turns provider cells and the shell's layout flags into short texts and colours for QML to bind
 * to, and opens the dialogs behind the bar. Provider callbacks and the camera setters lead to
 * rebuild(), which reads the cells afresh, passes the values through static summary functions and
 * emits changed() when a result differs. Two groups of subscriptions come and go inside rebuild()
 * itself: latency follows the selected robot's IP, and the camera cells are followed while a
 * camera is available. The dialogs run as coroutines that await the navigator, and end without
 * showing anything when it is not set.
 */
#include "global_status_bar_state.h"

#include "navigation/app_navigator.h"
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "utils/number_text.h"
#include "widgets/standard_dialogs.h"

#include <QTimer>
#include <QVariantMap>

#include <tuple>

using namespace status_colors;

namespace {
// Compared as a whole string with the status cell, so a longer text that merely contains it does
// not count as connected.
const QString connectedText = QStringLiteral("已连接");

QVariantMap infoLine(const QString& label, const QString& value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// `result` is the value tied to the button: the disconnect dialog's false and true are read back
// with toBool(), while the one-button dialogs pass an invalid QVariant because their answer is
// dropped.
QVariantMap button(const QString& label, const QVariant& result, const QString& color = {})
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("result"), result}, {QStringLiteral("color"), color}};
}
}  // namespace

// The subscriptions are kept as members, and the closing rebuild() fills the texts at once instead
// of waiting for the first change. Without a current scope nothing is subscribed and the summaries
// keep their empty defaults.
GlobalStatusBarState::GlobalStatusBarState(QObject* parent) : QObject(parent), _scope(ProviderScope::current())
{
    if (_scope) {
        auto again = [this] { rebuild(); };
        _robotWatch = _scope->listen(selectedRobotProvider, this, again);
        _aliasWatch = _scope->listen(robotAliasesProvider, this, again);
        _statusWatch = _scope->listen(connectionStatusProvider, this, again);
        _speedWatch = _scope->listen(speedModeProvider, this, again);
        _rateWatch = _scope->listen(stateHzProvider, this, again);
        _linkWatch = _scope->listen(communicatorProvider, this, again);
        _workingLinkWatch = _scope->listen(workingLinkProvider, this, again);
    }
    rebuild();
}

ShellSummary GlobalStatusBarState::connectionSummary(const QString& status, double rate, bool linkClosed)
{
    // Only a claim of being connected is overridden. With a closed link, a rate of 50 or the
    // connected status reads as not connected, but any other status at rate 0 falls through and is
    // shown as it is.
    if (linkClosed && (rate > 0 || status == connectedText)) {
        return {QStringLiteral("未连接"), white70};
    }
    // A positive rate outranks the status text. Below 10 it gets one decimal, from 10 on none: 7.5
    // is shown as 7.5Hz and 50 as 50Hz.
    if (rate > 0) {
        const QString number = number_text::fixed(rate, rate < 10 ? 1 : 0);
        return {QStringLiteral("已连接 · ") + number + QStringLiteral("Hz"), cyanAccent};
    }
    return {status, status == connectedText ? cyanAccent : white70};
}

QColor GlobalStatusBarState::latencyColor(LatencyLevel level)
{
    // There is no default case, so a compiler can warn when a level is added without a colour
    // here; unrated leaves the switch for the shared fallback.
    switch (level) {
    case LatencyLevel::unrated:
        break;
    case LatencyLevel::checking:
        return material_colors::grey;
    case LatencyLevel::veryStable:
        return material_colors::green;
    case LatencyLevel::stable:
        return material_colors::lightGreen;
    case LatencyLevel::fair:
        return material_colors::orange;
    case LatencyLevel::unstable:
        return material_colors::red;
    }
    return white70;
}

ShellSummary GlobalStatusBarState::latencySummary(const std::optional<LatencyInfo>& latency)
{
    if (!latency) {
        return {QStringLiteral("未检测"), white70};
    }
    const QString text = latency->levelText();
    // An empty level text is replaced by the checking text, but the colour still comes from the
    // level. The milliseconds are added only when above zero, so a latency of 0 shows the level
    // alone.
    const QString level = text.isEmpty() ? QStringLiteral("检测中") : text;
    const QColor color = latencyColor(latency->level);
    if (latency->latency > 0) {
        return {level + QStringLiteral(" · ") + QString::number(latency->latency) + QStringLiteral("ms"), color};
    }
    return {level, color};
}

ShellSummary GlobalStatusBarState::speedModeSummary(SpeedMode mode)
{
    switch (mode) {
    case SpeedMode::Sport:
        return {QStringLiteral("运动"), orangeAccent};
    case SpeedMode::Safe:
        return {QStringLiteral("安全"), greenAccent};
    case SpeedMode::Normal:
        break;
    }
    return {QStringLiteral("普通"), lightBlueAccent};
}

// The tests run from strongest to weakest and the first match wins: paused, starting, then a held
// frame, then the wording of the status message, and last a request in flight. The message
// therefore matters only while there is no frame.
ShellSummary GlobalStatusBarState::cameraSummary(bool onCameraPage, const CameraPreviewOverlayState& overlay,
                                                  const CameraPreviewViewState& preview, qint64 nowMs)
{
    if (preview.paused) {
        return {QStringLiteral("已暂停"), white70};
    }
    if (preview.starting) {
        return {QStringLiteral("准备中"), white70};
    }
    // Strictly more than 2000 ms: a frame 2000 ms old still counts as live, one 2001 ms old as
    // frozen. A frame without a receive time is never called frozen.
    if (preview.frameBytes && preview.lastFrameReceivedAt &&
        nowMs - preview.lastFrameReceivedAt->toMSecsSinceEpoch() > 2000) {
        return {QStringLiteral("画面冻结"), orangeAccent};
    }
    if (preview.frameBytes) {
        if (overlay.enabled && overlay.cameraAvailable && !onCameraPage) {
            return {QStringLiteral("小窗中"), cyanAccent};
        }
        return {onCameraPage ? QStringLiteral("页面中") : QStringLiteral("实时中"), cyanAccent};
    }
    const QString& message = preview.statusMessage;
    auto has = [&message](const char* word) { return message.contains(QString::fromUtf8(word)); };
    if (has("未连接末端相机")) {
        return {QStringLiteral("未启用"), white70};
    }
    // Must stay ahead of the broader word tests below: this phrase contains the word for
    // detecting, which would otherwise turn a camera that was not found into one being prepared.
    // Failure words are likewise tested before the waiting words.
    if (has("没有检测到")) {
        return {QStringLiteral("未检测到"), orangeAccent};
    }
    if (has("失败") || has("无法")) {
        return {QStringLiteral("暂不可用"), orangeAccent};
    }
    if (has("准备") || has("等待") || has("检测") || has("就绪")) {
        return {QStringLiteral("准备中"), white70};
    }
    if (preview.requestInFlight) {
        return {QStringLiteral("连接中"), orangeAccent};
    }
    return {QStringLiteral("待连接"), white70};
}

// The limit drops at the 1220 breakpoint. A width of 700 gives 280, 1000 gives 400 and is capped
// at 320, while 1220 gives 219.6 and wider windows soon stop at 220. A width still at 0 gives the
// 140 minimum.
double GlobalStatusBarState::deviceNameMaxWidth(double windowWidth)
{
    if (windowWidth < 1220) {
        return qBound(140.0, windowWidth * 0.4, 320.0);
    }
    return qBound(140.0, windowWidth * 0.18, 220.0);
}

QString GlobalStatusBarState::displayNameFor(const RobotAliases& aliases, const QMap<QString, QString>& robot)
{
    // A missing key becomes nullopt while a key holding an empty string is passed on as such, so
    // the resolver can tell the two apart.
    const auto remote = robot.constFind(QStringLiteral("remote_display_name"));
    return resolveRobotDisplayName(aliases, remote == robot.cend() ? std::nullopt : std::optional(*remote),
                                   robot.value(QStringLiteral("serial")));
}

void GlobalStatusBarState::setNavigator(AppNavigator* navigator)
{
    // No rebuild() here, since none of the summaries depend on the navigator; the dialogs read it
    // when they open.
    if (_navigator != navigator) {
        _navigator = navigator;
        emit inputsChanged();
    }
}

void GlobalStatusBarState::setCameraModeText(const QString& mode)
{
    const CameraConnectionMode value = cameraConnectionModeFromText(mode);
    if (value != _cameraMode) {
        _cameraMode = value;
        emit inputsChanged();
        rebuild();
    }
}

void GlobalStatusBarState::setCameraPageShown(bool value)
{
    if (value != _cameraPageShown) {
        _cameraPageShown = value;
        emit inputsChanged();
        rebuild();
    }
}

// The rebuild() also starts or drops the camera subscriptions, so this flag decides whether camera
// changes reach the bar at all.
void GlobalStatusBarState::setCameraAvailable(bool value)
{
    if (value != _cameraAvailable) {
        _cameraAvailable = value;
        emit inputsChanged();
        rebuild();
    }
}

// The name's width limit is computed on each read and is not among the values rebuild() compares,
// so changed() is emitted directly; otherwise QML would keep the old limit.
void GlobalStatusBarState::setWindowWidth(double width)
{
    if (width != _windowWidth) {
        _windowWidth = width;
        emit inputsChanged();
        emit changed();
    }
}

void GlobalStatusBarState::watchLatency(const QString& ip)
{
    // Every rebuild() comes through here, so an unchanged IP must return early or each latency
    // change would subscribe again. The same IP goes on only if its subscription is no longer
    // active.
    if (ip == _latencyIp && (_latencyWatch.active() || ip.isEmpty())) {
        return;
    }
    _latencyIp = ip;
    // Released before the new one is taken, so the previous robot's latency no longer triggers
    // rebuilds; with an empty IP nothing replaces it.
    _latencyWatch.release();
    if (!ip.isEmpty() && _scope) {
        _latencyWatch = _scope->listen(robotLatencyProvider(ip), this, [this] { rebuild(); });
    }
}

void GlobalStatusBarState::watchCamera(bool watch)
{
    if (!watch || !_scope) {
        _previewWatch.release();
        _overlayWatch.release();
        return;
    }
    // Both subscriptions are taken and released together, so checking one is enough to keep
    // repeated rebuilds from subscribing twice.
    if (!_previewWatch.active()) {
        _previewWatch = _scope->listen(cameraPreviewControllerProvider, this, [this] { rebuild(); });
        _overlayWatch = _scope->listen(cameraPreviewOverlayProvider, this, [this] { rebuild(); });
    }
}

void GlobalStatusBarState::rebuild()
{
    if (!_scope) {
        return;
    }
    // The bar is redrawn only when one of its texts or colours really changed.
    const auto before = std::tie(_deviceValue, _deviceTappable, _connection, _network, _networkTappable, _speed, _camera);
    // The tie above holds references to the members and this tuple holds copies, so the comparison
    // at the end sets new values against old ones. A field added to the bar has to join both
    // lists, in the same order.
    const auto was = std::make_tuple(_deviceValue, _deviceTappable, _connection, _network, _networkTappable, _speed, _camera);
    const std::optional<SelectedRobot> robot = _scope->read(selectedRobotProvider);
    const QString serial = robot ? robot->value(QStringLiteral("serial")) : QString();
    const QString ip = robot ? robot->value(QStringLiteral("ip")) : QString();

    _deviceTappable = !serial.isEmpty();
    // Dereferencing `robot` is valid here because a non-empty serial can only have come from a
    // selected robot.
    _deviceValue = _deviceTappable ? displayNameFor(_scope->read(robotAliasesProvider), *robot)
                                   : QStringLiteral("当前设备");
    // Needs a communicator that exists without a working link. With no communicator at all this is
    // false, and the status text stands.
    const bool linkClosed = _scope->read(communicatorProvider) && !workingLink(*_scope);
    _connection = connectionSummary(_scope->read(connectionStatusProvider), _scope->read(stateHzProvider), linkClosed);

    watchLatency(ip);
    _networkTappable = !ip.isEmpty();
    // The latency cell is read only for a real IP; an empty one yields no value, which the summary
    // shows as not measured.
    _network = latencySummary(ip.isEmpty() ? std::optional<LatencyInfo>()
                                            : std::optional(_scope->read(robotLatencyProvider(ip))));
    _speed = speedModeSummary(_scope->read(speedModeProvider));

    watchCamera(_cameraAvailable);
    if (_cameraAvailable) {
        _camera = cameraSummary(_cameraPageShown, _scope->read(cameraPreviewOverlayProvider),
                                 _scope->read(cameraPreviewControllerProvider), _scope->clock().nowMs());
    } else {
        _camera = {QStringLiteral("未启用"), white70};
    }
    if (before != was) {
        emit changed();
    }
}

void GlobalStatusBarState::showConnectedRobotInfoDialog()
{
    guarded_zone::spawn(_showConnectedRobotInfoDialog());
}

void GlobalStatusBarState::showLatencyInfoDialog()
{
    guarded_zone::spawn(_showLatencyInfoDialog());
}

void GlobalStatusBarState::requestDisconnect()
{
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda at the first suspension. It is checked
    // again after the await because this object may be destroyed while the dialog is open.
    guarded_zone::spawn([](QPointer<GlobalStatusBarState> self) -> QCoro::Task<void> {
        const bool yes = co_await self->_confirmDisconnect();
        if (yes && self) {
            emit self->disconnectConfirmed();
        }
    }(this));
}

QVariantMap GlobalStatusBarState::robotInfoDialogProperties(const RobotAliases& aliases,
                                                            const QMap<QString, QString>& robot)
{
    const QString serial = robot.value(QStringLiteral("serial"));
    const QString name = displayNameFor(aliases, robot);
    QVariantList lines{infoLine(QStringLiteral("当前名称"), name)};
    // When the name has fallen back to the serial, a second line would only repeat it. The host
    // line is likewise left out when empty, but IP and firmware version always appear, with a
    // placeholder for an empty value.
    if (serial != name) {
        lines << infoLine(QStringLiteral("序列号"), serial);
    }
    if (const QString host = robot.value(QStringLiteral("host_display_name")); !host.isEmpty()) {
        lines << infoLine(QStringLiteral("设备"), host);
    }
    const QString ip = robot.value(QStringLiteral("ip"));
    lines << infoLine(QStringLiteral("IP"), ip.isEmpty() ? QStringLiteral("未知") : ip);
    const QString version = robot.value(QStringLiteral("sw_version"));
    lines << infoLine(QStringLiteral("固件版本"), version.isEmpty() ? QStringLiteral("未知") : version);
    return {{QStringLiteral("title"), QStringLiteral("设备信息")},
            {QStringLiteral("look"), QStringLiteral("shell")},
            {QStringLiteral("textWidth"), 420},
            {QStringLiteral("lines"), lines},
            {QStringLiteral("note"), QStringLiteral("如需修改名称，请回到连接页操作。")},
            {QStringLiteral("buttons"), QVariantList{button(QStringLiteral("关闭"), {}, QStringLiteral("cyan"))}}};
}

QVariantMap GlobalStatusBarState::latencyDialogProperties()
{
    return {{QStringLiteral("title"), QStringLiteral("连接质量说明")},
            {QStringLiteral("look"), QStringLiteral("shell")},
            {QStringLiteral("message"), QStringLiteral("这里显示的是当前电脑和机械臂之间的通信响应速度，不是 Wi‑Fi 信号强度。"
                                                    "\n\n数值越小，操作反馈通常越顺畅。")},
            {QStringLiteral("buttons"), QVariantList{button(QStringLiteral("知道了"), {}, QStringLiteral("cyan"))}}};
}

QVariantMap GlobalStatusBarState::disconnectDialogProperties()
{
    return {{QStringLiteral("title"), QStringLiteral("断开连接")},
            {QStringLiteral("look"), QStringLiteral("shell")},
            {QStringLiteral("message"), QStringLiteral("将先发送返回初始姿态指令，然后停止驱动进程。\n确认断开？")},
            {QStringLiteral("buttons"), QVariantList{button(QStringLiteral("取消"), false),
                                                     button(QStringLiteral("确认"), true, QStringLiteral("red"))}}};
}

QCoro::Task<void> GlobalStatusBarState::_showConnectedRobotInfoDialog()
{
    if (!_navigator || !_scope) {
        co_return;
    }
    const std::optional<SelectedRobot> robot = _scope->read(selectedRobotProvider);
    // The same condition that makes the device chip tappable, checked again because the selection
    // is read anew on this call.
    if (!robot || robot->value(QStringLiteral("serial")).isEmpty()) {
        co_return;
    }
    // The properties are built once, before the dialog opens, so it shows a snapshot and does not
    // follow later changes of the robot or its aliases.
    co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), robotInfoDialogProperties(_scope->read(robotAliasesProvider), *robot));
}

QCoro::Task<void> GlobalStatusBarState::_showLatencyInfoDialog()
{
    if (!_navigator) {
        co_return;
    }
    co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), latencyDialogProperties());
}

QCoro::Task<bool> GlobalStatusBarState::_confirmDisconnect()
{
    if (!_navigator) {
        co_return false;
    }
    const QVariant answer = co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), disconnectDialogProperties());
    // An invalid QVariant also converts to false, so an answer without a value counts as a
    // refusal.
    co_return answer.toBool();
}
