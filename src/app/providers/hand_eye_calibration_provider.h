#pragma once

#include "providers/camera_preview_provider.h"
#include "providers/core/provider_scope.h"
#include "providers/hand_eye_calibration_controller.h"
#include "providers/hand_eye_provider.h"
#include "services/motion_stop_registry.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

// One controller per arm, released (and disposed) when nothing watches it any more. Applying
// or rolling back a result fetches the arm's applied result again.
inline ProviderDef<HandEyeCalibrationController> handEyeCalibrationControllerProvider(const CalibrationTarget& target)
{
    return ProviderDef<HandEyeCalibrationController>{
        QStringLiteral("handEyeCalibrationControllerProvider(%1)").arg(target.key()),
        [target](Ref& ref, const QString& id) {
            QPointer<ProviderScope> scope(&ref.scope());
            auto onResultChanged = [scope] {
                if (scope) {
                    scope->get(activeHandEyeResultProvider).refresh();
                }
            };
            return std::make_unique<HandEyeCalibrationController>(
                id, target, std::move(onResultChanged), ref.read(handEyeCalibrationTimingsProvider).value(),
                ref.read(motionStopRegistryProvider).value());
        },
        true};
}

// The calibration page's own client, only for preview frames; app-wide (its HTTP client closes
// with the cell).
inline const auto handEyeCalibrationPreviewServiceProvider =
    ProviderDef<Cell<std::shared_ptr<HandEyeCalibrationService>>>{
        QStringLiteral("handEyeCalibrationPreviewServiceProvider"), [](Ref& ref, const QString& id) {
            auto service = std::make_shared<HandEyeCalibrationService>(ref.read(handEyeCalibrationTimingsProvider).value());
            return std::make_unique<Cell<std::shared_ptr<HandEyeCalibrationService>>>(id, service);
        }};

// How leaving the calibration hands the camera back to the ordinary preview; tests put in one
// that fails, to see the exit flow's failure.
using CalibrationExitRecovery = std::function<QCoro::Task<void>(ProviderScope&)>;
inline const auto calibrationExitRecoveryProvider = stateProvider<CalibrationExitRecovery>(
    QStringLiteral("calibrationExitRecoveryProvider"),
    [](ProviderScope& scope) { return scope.get(cameraPreviewControllerProvider).recoverAfterCalibrationExit(); });
