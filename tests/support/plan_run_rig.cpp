/*
 * Brings up the fake station, connects the scope to it and waits for an end-effector pose, so a
 * plan run starts with live data.
 */
#include "support/plan_run_rig.h"

#include "support/run_task.h"
#include "support/test_host.h"
#include "support/test_wait.h"

#include "communication/robot_communicator.h"
#include "providers/robot_provider.h"

#include <QTest>

PlanRunRig::PlanRunRig(const QString& serial, FakeArmCamera::Options cameraOptions)
    : station(testHost(), serial, cameraOptions), arm(station.arm()), workstation(station.workstation()),
      _serial(serial)
{
}

PlanRunRig::~PlanRunRig()
{
    // Without a link there is nothing to close. Disposal runs to its end here, while the scope and
    // the station still exist.
    if (const RobotCommunicatorPtr link = scope.read(communicatorProvider)) {
        runTask(link->dispose());
    }
}

bool PlanRunRig::start()
{
    if (!station.start()) {
        _error = station.errorText();
        return false;
    }
    connectToPickStation(scope, testHost(), _serial);
    if (!testwait::until([this] { return scope.read(endEffectorPoseProvider).has_value(); }, 5000)) {
        _error = QStringLiteral("no live pose from the fake arm");
        return false;
    }
    return true;
}
