#pragma once

#include "models/calibration_result.h"
#include "providers/core/provider_scope.h"
#include "services/active_hand_eye_result_service.h"

#include <QCoroTask>

#include <memory>
#include <optional>

// The result cell's value: loading, and the latest result (kept while a new fetch runs).
struct HandEyeResultState {
    bool loading = false;
    std::optional<CalibrationResult> result;
};
Q_DECLARE_METATYPE(HandEyeResultState)

inline const auto activeHandEyeResultServiceProvider = ProviderDef<Cell<std::shared_ptr<ActiveHandEyeResultService>>>{
    QStringLiteral("activeHandEyeResultServiceProvider"), [](Ref&, const QString& id) {
        return std::make_unique<Cell<std::shared_ptr<ActiveHandEyeResultService>>>(
            id, std::make_shared<ActiveHandEyeResultService>());
    }};

// Follows selectedRobotProvider: none without an arm (or with a blank ip or serial), else the
// outcome of the newest fetch. Never fails.
class ActiveHandEyeResultNotifier : public Cell<HandEyeResultState> {
public:
    ActiveHandEyeResultNotifier(QString id, ProviderScope& scope);
    // Fetches again (after a calibration was applied or rolled back).
    void refresh();

private:
    void recompute();
    QCoro::Task<void> fetch(quint64 generation, QString ip, QString serial);

    ProviderScope& _scope;
    CellSubscription _selectedRobot;
    quint64 _generation = 0;
};

inline const auto activeHandEyeResultProvider = ProviderDef<ActiveHandEyeResultNotifier>{
    QStringLiteral("activeHandEyeResultProvider"),
    [](Ref& ref, const QString& id) { return std::make_unique<ActiveHandEyeResultNotifier>(id, ref.scope()); }};

// Whether arm views draw the calibrated camera frame; flipped only by the views' button.
inline const auto showCalibrationCameraFrameProvider =
    stateProvider<bool>(QStringLiteral("showCalibrationCameraFrameProvider"), false);
