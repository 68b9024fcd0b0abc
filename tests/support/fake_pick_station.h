#pragma once

#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/fake_arm_motion.h"
#include "support/fake_workstation_service.h"

#include "providers/core/provider_scope.h"

#include <QHostAddress>

#include <memory>

// The arm side and the workstation of a plan run in one process on one loopback address: a
// fake arm (its connect acknowledged) whose pose follows set_tf at 0.5 m/s, its camera
// runtimes, and the fake workstation service.
class FakePickStation {
public:
    FakePickStation(const QHostAddress& host, const QString& serial, FakeArmCamera::Options cameraOptions = {});

    // False, with errorText(), when a port is taken.
    bool start();
    QString errorText() const { return _error; }

    FakeArm& arm() { return *_arm; }
    FakeWorkstationService& workstation() { return _workstation; }

private:
    std::unique_ptr<FakeArm> _arm;
    std::unique_ptr<FakeArmMotion> _motion;
    std::unique_ptr<FakeArmCamera> _camera;
    FakeWorkstationService _workstation;
    FakeArmCamera::Options _cameraOptions;
    QHostAddress _host;
    QString _error;
};

// The cells of a station connected to that arm over a real link, with the parallel gripper the
// plans are made for, and the live cells fed from the link.
void connectToPickStation(ProviderScope& scope, const QHostAddress& host, const QString& serial);
