#include "support/plan_run_rig.h"

#include "support/run_task.h"
#include "support/test_host.h"

#include "communication/robot_communicator.h"
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"

#include <QTest>

namespace {

FakeArm::Options armOptions(const QString& serial)
{
    FakeArm::Options options;
    options.host = testHost();
    options.serial = serial;
    return options;
}

FakeArmMotion::Options motionOptions()
{
    FakeArmMotion::Options options;
    options.linearSpeed = 0.5;
    return options;
}

}  // namespace

PlanRunRig::PlanRunRig(const QString& serial, FakeArmCamera::Options cameraOptions)
    : arm(armOptions(serial)), motion(motionOptions()), camera(arm, cameraOptions), _serial(serial)
{
}

PlanRunRig::~PlanRunRig()
{
    if (const RobotCommunicatorPtr link = scope.read(communicatorProvider)) {
        runTask(link->dispose());
    }
}

bool PlanRunRig::start()
{
    arm.scriptConnectAcks();
    if (!arm.start()) {
        _error = arm.errorString();
        return false;
    }
    motion.attach(arm);
    motion.startStreaming();
    if (!workstation.start(testHost())) {
        _error = workstation.errorText();
        return false;
    }
    const SelectedRobot robot{{QStringLiteral("ip"), testHost().toString()},
                              {QStringLiteral("ws_port"), QStringLiteral("8889")},
                              {QStringLiteral("serial"), _serial}};
    scope.set(selectedRobotProvider, std::optional<SelectedRobot>(robot));
    scope.set(communicatorProvider, runTask(createCommunicator(robot, true)));
    DeviceConfig device;
    device.gripperEnabled = true;
    device.gripperModel = GripperModel::standardParallel;
    scope.set(deviceConfigProvider, device);
    scope.get(robotStateListenerProvider);
    if (!QTest::qWaitFor([this] { return scope.read(endEffectorPoseProvider).has_value(); }, 5000)) {
        _error = QStringLiteral("no live pose from the fake arm");
        return false;
    }
    return true;
}
