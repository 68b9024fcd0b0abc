/*
 * Puts a fake arm, its motion, a camera and a workstation on one host, and fills a provider scope
 * so that app code talks to that arm. The constructor only prepares the arm; start() brings the
 * rest up in order and stops at the first failure, leaving the reason in _error.
 */
#include "fake_pick_station.h"

#include "support/run_task.h"

#include "communication/robot_communicator.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"

FakePickStation::FakePickStation(const QHostAddress& host, const QString& serial, FakeArmCamera::Options cameraOptions)
    : _cameraOptions(cameraOptions), _host(host)
{
    FakeArm::Options armOptions;
    armOptions.host = host;
    armOptions.serial = serial;
    _arm = std::make_unique<FakeArm>(armOptions);
    _arm->scriptConnectAcks();
}

bool FakePickStation::start()
{
    if (!_arm->start()) {
        _error = _arm->errorString();
        return false;
    }
    FakeArmMotion::Options motionOptions;
    motionOptions.linearSpeed = 0.5;
    _motion = std::make_unique<FakeArmMotion>(motionOptions);
    // Motion and camera are both built around the arm, so they come after it has started.
    _motion->attach(*_arm);
    _motion->startStreaming();
    _camera = std::make_unique<FakeArmCamera>(*_arm, _cameraOptions);
    if (!_workstation.start(_host)) {
        _error = _workstation.errorText();
        return false;
    }
    return true;
}

void connectToPickStation(ProviderScope& scope, const QHostAddress& host, const QString& serial)
{
    // The selected robot and the communicator share this one map, so both name the same address
    // and serial.
    const QMap<QString, QString> config{{QStringLiteral("ip"), host.toString()},
                                        {QStringLiteral("ws_port"), QStringLiteral("8889")},
                                        {QStringLiteral("serial"), serial}};
    scope.set(selectedRobotProvider, std::optional<SelectedRobot>(config));
    scope.set(communicatorProvider, runTask(createCommunicator(config, true)));
    DeviceConfig device;
    device.gripperEnabled = true;
    device.gripperModel = GripperModel::standardParallel;
    scope.set(deviceConfigProvider, device);
    // Read for its effect on the scope; the value is not used.
    scope.get(robotStateListenerProvider);
}
