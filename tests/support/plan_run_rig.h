#pragma once

#include "support/fake_pick_station.h"

#include "providers/core/provider_scope.h"

#include <QString>

// A pick station connected for a plan run: the fake station on the test's host and a scope
// holding what a finished connect leaves over a real link, with a live pose already in.
class PlanRunRig {
public:
    explicit PlanRunRig(const QString& serial, FakeArmCamera::Options cameraOptions = {});
    // Closes the link.
    ~PlanRunRig();

    // False, with errorText(), when a fake does not start or no live pose arrives.
    bool start();
    QString errorText() const { return _error; }

    FakePickStation station;
    FakeArm& arm;
    FakeWorkstationService& workstation;
    ProviderScope scope;

private:
    QString _serial;
    QString _error;
};
