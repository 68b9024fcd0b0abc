#pragma once

#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/fake_arm_motion.h"
#include "support/fake_workstation_service.h"

#include "providers/core/provider_scope.h"

#include <QString>

// An arm connected for a plan run: the fake arm on the test's host with its motion model
// (the pose follows every set_tf at 0.5 m/s) and camera runtimes, the fake workstation, and a
// scope holding what a finished connect leaves over a real link, with a gripper configured.
class PlanRunRig {
public:
    explicit PlanRunRig(const QString& serial, FakeArmCamera::Options cameraOptions = {});
    // Closes the link.
    ~PlanRunRig();

    // False, with errorText(), when a fake does not start or no live pose arrives.
    bool start();
    QString errorText() const { return _error; }

    FakeArm arm;
    FakeArmMotion motion;
    FakeArmCamera camera;
    FakeWorkstationService workstation;
    ProviderScope scope;

private:
    QString _serial;
    QString _error;
};
