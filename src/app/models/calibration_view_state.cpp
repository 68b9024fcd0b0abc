/*
 * Produces new calibration page states from old ones and derives answers from them. copyWith lays
 * a patch over a copy of the state and returns that copy, so a change takes effect only where the
 * caller stores the result. The two queries read the state without touching it.
 */
#include "calibration_view_state.h"

namespace {
template <class T>
void take(T& field, const std::optional<T>& given)
{
    if (given) {
        field = *given;
    }
}

template <class T>
void takeOptional(std::optional<T>& field, const std::optional<T>& given, bool clear)
{
    if (clear) {
        field.reset();
    } else if (given) {
        field = given;
    }
}
}  // namespace

HandEyeCalibrationViewState HandEyeCalibrationViewState::copyWith(const HandEyeCalibrationViewStatePatch& p) const
{
    HandEyeCalibrationViewState s = *this;
    take(s.phase, p.phase);
    // Passing false means a patch can replace this field but not empty it; the three selections
    // and the feedback message work the same way.
    takeOptional(s.runtimeStatus, p.runtimeStatus, false);
    take(s.cameras, p.cameras);
    take(s.profiles, p.profiles);
    take(s.boards, p.boards);
    takeOptional(s.selectedCameraId, p.selectedCameraId, false);
    takeOptional(s.selectedProfileId, p.selectedProfileId, false);
    takeOptional(s.selectedBoardId, p.selectedBoardId, false);
    takeOptional(s.session, p.session, p.clearSession);
    takeOptional(s.metrics, p.metrics, p.clearMetrics);
    take(s.samples, p.samples);
    takeOptional(s.result, p.result, p.clearResult);
    takeOptional(s.feedbackMessage, p.feedbackMessage, false);
    takeOptional(s.errorMessage, p.errorMessage, p.clearError);
    return s;
}

bool HandEyeCalibrationViewState::canRestartCalibration() const
{
    // A result still held is enough in any phase, error included, but the runtime must be ready as
    // well.
    return (phase == CalibrationUiPhase::resultReady || result.has_value()) && runtimeStatus
           && runtimeStatus->isReady();
}

std::vector<CalibrationProfile> HandEyeCalibrationViewState::visibleProfiles() const
{
    // No selection means no filter, whereas a selected camera without profiles gives an empty
    // list.
    if (!selectedCameraId) {
        return profiles;
    }
    std::vector<CalibrationProfile> visible;
    for (const CalibrationProfile& profile : profiles) {
        if (profile.cameraId == *selectedCameraId) {
            visible.push_back(profile);
        }
    }
    return visible;
}
