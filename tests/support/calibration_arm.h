#pragma once

#include "support/fake_arm.h"
#include "support/fake_arm_calibration.h"
#include "support/fake_arm_camera.h"
#include "support/test_host.h"

#include <memory>

// A fake arm on the test's own address with its camera (ready after 20 ms) and its
// calibration runtime (ready after `calibrationReadyMs`). Members go in reverse order.
struct CalibrationArm {
    std::unique_ptr<FakeArm> arm;
    std::unique_ptr<FakeArmCamera> camera;
    std::unique_ptr<FakeArmCalibration> calibration;

    bool start(const QString& serial, int calibrationReadyMs)
    {
        FakeArm::Options options;
        options.host = testHost();
        options.serial = serial;
        arm = std::make_unique<FakeArm>(options);
        if (!arm->start()) {
            return false;
        }
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = 20;
        camera = std::make_unique<FakeArmCamera>(*arm, cameraOptions);
        FakeArmCalibration::Options calibrationOptions;
        calibrationOptions.readyDelayMs = calibrationReadyMs;
        calibration = std::make_unique<FakeArmCalibration>(*arm, camera.get(), calibrationOptions);
        return true;
    }
};
