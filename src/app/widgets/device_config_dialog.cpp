/*
 * Keeps the edits of the device-config dialog apart from the stored configuration until save
 * writes them back. The constructor copies the configuration stored for the serial, the setters
 * change that copy and emit changed only on a real difference, and workingConfig assembles it for
 * saving. The zero tools bypass the copy and act on the arm directly: runZeroTool picks one by its
 * index, and confirmAndSendZeroCommand asks the user between two checks of the arm. The handle,
 * navigator and notice callback are set after construction; without a navigator no zero command is
 * sent, while save still stores without a handle.
 */
#include "widgets/device_config_dialog.h"

#include "communication/arm_commands.h"
#include "navigation/app_navigator.h"
#include "widgets/standard_dialogs.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "utils/guarded_zone.h"

namespace device_config_ui {

// The force is listed only with the gripper on. A disabled gripper, automatic camera and no
// developer mode give "夹爪：未启用 · 相机自动检测".
QString describeDeviceConfig(const DeviceConfig& config)
{
    QStringList parts;
    if (config.gripperEnabled) {
        parts << QStringLiteral("夹爪：") +
                     (config.gripperModel ? gripperModelLabel(*config.gripperModel) : QStringLiteral("未选择型号"));
        parts << QStringLiteral("力度：") + QString::number(config.gripperFeedforwardKp);
    } else {
        parts << QStringLiteral("夹爪：未启用");
    }
    switch (config.cameraConnectionMode) {
    case CameraConnectionMode::autoDetect:
        parts << QStringLiteral("相机自动检测");
        break;
    case CameraConnectionMode::connected:
        parts << QStringLiteral("相机已连接");
        break;
    case CameraConnectionMode::disconnected:
        parts << QStringLiteral("无相机");
        break;
    }
    if (config.developerMode) {
        parts << QStringLiteral("开发者模式");
    }
    return parts.join(QStringLiteral(" · "));
}

Json jointZeroCommand(int joint)
{
    return arm_commands::setJointZero(joint);
}

Json gripperZeroCommand()
{
    return arm_commands::setGripperZero();
}

bool isDeveloperActionAvailable(ProviderScope& scope, const QString& serial)
{
    // Both are required: the status text alone does not provide a link to send through.
    if (scope.read(connectionStatusProvider) != QStringLiteral("已连接") || !workingLink(scope)) {
        return false;
    }
    const auto& robot = scope.read(selectedRobotProvider);
    // A selected arm without a serial entry does not match.
    return robot && robot->contains(QStringLiteral("serial")) && robot->value(QStringLiteral("serial")) == serial;
}

}  // namespace device_config_ui

DeviceConfigDialogState::DeviceConfigDialogState(ProviderScope& scope, QString displayName, QString serial,
                                                 QObject* parent)
    : QObject(parent), _scope(&scope), _displayName(std::move(displayName)), _serial(std::move(serial))
{
    // Reads _serial because the parameter has already been moved from.
    const DeviceConfig stored = scope.get(robotDeviceConfigsProvider).configForSerial(_serial);
    _gripperEnabled = stored.gripperEnabled;
    _gripperModel = stored.gripperModel;
    _cameraMode = stored.cameraConnectionMode;
    _feedforwardKp = stored.gripperFeedforwardKp;
    _developerMode = stored.developerMode;
    // Fixed at opening. The list of zero tools, exposed as a constant property, thus keeps its
    // length and indexes while the user edits the gripper settings.
    _gripperZero = stored.gripperEnabled && stored.gripperModel.has_value();
    auto zero = [this] { emit zeroChanged(); };
    // These three are the inputs of isDeveloperActionAvailable, so a change in any of them makes
    // the view read zeroAvailable and zeroHint again. A new condition there needs its own listener
    // here.
    _statusWatch = scope.listen(connectionStatusProvider, this, zero);
    _linkWatch = scope.listen(workingLinkProvider, this, zero);
    _robotWatch = scope.listen(selectedRobotProvider, this, zero);
}

void DeviceConfigDialogState::setGripperEnabled(bool enabled)
{
    if (enabled == _gripperEnabled) {
        return;
    }
    _gripperEnabled = enabled;
    if (!enabled) {
        // Switching off forgets the model. After switching on again one must be chosen anew, or
        // save refuses.
        _gripperModel.reset();
    }
    emit changed();
}

void DeviceConfigDialogState::setGripperModelIndex(int index)
{
    // An index that is neither model, such as the -1 gripperModelIndex returns for none, clears
    // the choice instead of being ignored.
    std::optional<GripperModel> model;
    if (index == int(GripperModel::standardParallel) || index == int(GripperModel::compactParallel)) {
        model = GripperModel(index);
    }
    if (model != _gripperModel) {
        _gripperModel = model;
        emit changed();
    }
}

void DeviceConfigDialogState::setFeedforwardKp(int kp)
{
    // Normalized before the comparison, so a value that comes out as the present one emits
    // nothing.
    kp = normalizeGripperFeedforwardKp(double(kp));
    if (kp != _feedforwardKp) {
        _feedforwardKp = kp;
        emit changed();
    }
}

void DeviceConfigDialogState::setCameraModeIndex(int index)
{
    // Out-of-range indexes are ignored, unlike in setGripperModelIndex. The upper bound is the
    // disconnected mode, so an enumerator placed after it would be refused until this changes.
    if (index < 0 || index > int(CameraConnectionMode::disconnected) || index == int(_cameraMode)) {
        return;
    }
    _cameraMode = CameraConnectionMode(index);
    emit changed();
}

void DeviceConfigDialogState::setDeveloperMode(bool on)
{
    if (on != _developerMode) {
        _developerMode = on;
        emit changed();
    }
}

bool DeviceConfigDialogState::zeroAvailable() const
{
    // _scope becomes null when the scope is destroyed; the tools then count as unavailable.
    return _scope && device_config_ui::isDeveloperActionAvailable(*_scope, _serial);
}

QString DeviceConfigDialogState::zeroHint() const
{
    return zeroAvailable() ? QStringLiteral("请先将目标轴移动到机械零位，再执行对应零点设置。")
                           : QStringLiteral("请先连接当前这台机械臂后再进行零点设置。");
}

// The position in this list is the index runZeroTool receives: 0 to 5 are joints 1 to 6, and 6 is
// the gripper when present. zeroLabels is built from the same list, so the view's rows and the
// commands stay aligned.
QList<ZeroTool> DeviceConfigDialogState::zeroTools() const
{
    QList<ZeroTool> tools;
    for (int n = 1; n <= 6; ++n) {
        const QString number = QString::number(n);
        // Positional initialization: label, message, successText, title, command. The texts are
        // all strings, so a reordering of ZeroTool's fields would swap them without a compile
        // error.
        tools.append({QStringLiteral("关节 ") + number,
                      QStringLiteral("这会把关节 ") + number + QStringLiteral(" 的当前位置记录为零点。"),
                      QStringLiteral("已发送关节 ") + number + QStringLiteral(" 零点设置命令"),
                      QStringLiteral("设置关节 ") + number + QStringLiteral(" 零点"), device_config_ui::jointZeroCommand(n)});
    }
    if (_gripperZero) {
        tools.append({QStringLiteral("夹爪"), QStringLiteral("这会把夹爪的当前位置记录为零点。"),
                      QStringLiteral("已发送夹爪零点设置命令"), QStringLiteral("设置夹爪零点"),
                      device_config_ui::gripperZeroCommand()});
    }
    return tools;
}

QStringList DeviceConfigDialogState::zeroLabels() const
{
    QStringList labels;
    for (const ZeroTool& tool : zeroTools()) {
        labels << tool.label;
    }
    return labels;
}

DeviceConfig DeviceConfigDialogState::workingConfig() const
{
    DeviceConfig config;
    config.gripperEnabled = _gripperEnabled;
    // The setter clears the model on switching off, but the constructor copies a stored model even
    // with the gripper off; this keeps such a leftover from being saved.
    config.gripperModel = _gripperEnabled ? _gripperModel : std::nullopt;
    config.cameraConnectionMode = _cameraMode;
    config.gripperFeedforwardKp = _feedforwardKp;
    config.developerMode = _developerMode;
    return config;
}

bool DeviceConfigDialogState::save()
{
    if (_gripperEnabled && !_gripperModel) {
        if (_notice) {
            _notice(QStringLiteral("启用夹爪后请选择夹爪型号"), NoticeKind::warning, 4000);
        }
        return false;
    }
    if (!_scope) {
        return false;
    }
    // A failed write leaves the dialog open; the error goes to the application's log.
    bool saved = false;
    guarded_zone::run([&] {
        _scope->get(robotDeviceConfigsProvider).saveConfigForSerial(workingConfig(), _serial);
        // Reached only if the call above returns; an exception from it leaves saved false.
        saved = true;
    });
    if (!saved) {
        return false;
    }
    if (_handle) {
        // Closes with true as the result, whereas cancel closes without one.
        _handle->close(true);
    }
    return true;
}

void DeviceConfigDialogState::cancel()
{
    if (_handle) {
        _handle->close();
    }
}

void DeviceConfigDialogState::setNavigator(AppNavigator* navigator)
{
    _navigator = navigator;
}

void DeviceConfigDialogState::runZeroTool(int index)
{
    const QList<ZeroTool> tools = zeroTools();
    if (index < 0 || index >= tools.size()) {
        return;
    }
    // The tool is copied into the coroutine's parameter, because the local list is gone when
    // runZeroTool returns while the confirmation is still open.
    guarded_zone::spawn(confirmAndSendZeroCommand(tools.at(index)));
}

QCoro::Task<void> DeviceConfigDialogState::confirmAndSendZeroCommand(ZeroTool tool)
{
    if (!_scope) {
        co_return;
    }
    if (!device_config_ui::isDeveloperActionAvailable(*_scope, _serial)) {
        if (_notice) {
            _notice(QStringLiteral("请先连接当前这台机械臂后再进行零点设置"), NoticeKind::warning, 4000);
        }
        co_return;
    }
    if (!_navigator) {
        co_return;
    }
    // The coroutine is suspended while the dialog is open, and this object or the scope may be
    // destroyed meanwhile. Both guards are locals, so they can be tested afterwards without
    // touching a member.
    QPointer<DeviceConfigDialogState> self(this);
    QPointer<ProviderScope> scope = _scope;
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), tool.title);
    properties.insert(QStringLiteral("message"),
                      tool.message + QStringLiteral("\n\n请先将目标轴移动到机械零位，再执行该操作。错误设置会导致后续姿态偏移。"));
    properties.insert(QStringLiteral("confirmText"), QStringLiteral("确认设置"));
    const QVariant answer = co_await _navigator->showDialog(dialogUrl(u"ConfirmDialog"), properties);
    // self has to be tested before anything below uses _serial or _notice. A dialog closed without
    // an answer gives an invalid QVariant, which converts to false and sends nothing.
    if (!self || !scope || answer.toBool() != true) {
        co_return;
    }
    // The arm may have changed while the confirmation was open: this very arm only.
    if (!device_config_ui::isDeveloperActionAvailable(*scope, _serial)) {
        co_return;
    }
    // Fetched only now, so the command goes through the link that works after the confirmation and
    // not through one replaced while the dialog was open.
    const RobotCommunicatorPtr link = workingLink(*scope);
    if (!link) {
        co_return;
    }
    link->sendCommand(tool.command);
    // The success text reports the sending only; nothing here waits for an answer from the arm.
    if (_notice) {
        _notice(tool.successText, NoticeKind::success, 4000);
    }
}
