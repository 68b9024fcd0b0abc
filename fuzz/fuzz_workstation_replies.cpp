// Any workstation-service reply body is read by every reply model without harm: a model either
// returns or throws JsonFormatError, and what a read pose reports as exact is four rows of four
// finite values. The status code of the error rule comes from the first byte.
#include "fuzz_support.h"
#include "models/workstation_assembly.h"
#include "models/workstation_point_cloud.h"
#include "models/workstation_print_bed.h"
#include "services/plan_sequence_executor.h"
#include "services/workstation_requests.h"

#include <cmath>
#include <cstdlib>

namespace {

// Checks only poses that claim an exact matrix; the others pass at once. The shape is tested
// before the values, and keyPoseProblem is then run only to see that it copes with the pose, its
// answer being dropped.
void checkPose(const AssemblyPoseInfo& pose)
{
    if (!pose.matrixExact) {
        return;
    }
    if (pose.matrix.size() != 4) {
        std::abort();
    }
    for (const auto& row : pose.matrix) {
        if (row.size() != 4) {
            std::abort();
        }
        for (const double v : row) {
            if (!std::isfinite(v)) {
                std::abort();
            }
        }
    }
    (void)PlanSequenceExecutor::keyPoseProblem(QStringLiteral("pose"), pose);
}

// Each read gets its own try block, so a model that rejects the body does not keep the following
// ones from seeing it.
template <class Read>
void attempt(Read read)
{
    try {
        read();
    } catch (const JsonFormatError&) {
    }
}

void readAll(const Json& json)
{
    attempt([&] { PointCloudGraspServiceHealth::fromJson(json); });
    attempt([&] { PointCloudScanResult::fromJson(json); });
    attempt([&] { PointCloudReconstructionResult::fromJson(json); });
    attempt([&] { PointCloudSegmentationResult::fromJson(json); });
    attempt([&] { PointCloudPoseFitResult::fromJson(json); });
    attempt([&] { AssemblyServiceHealth::fromJson(json); });
    attempt([&] { AssemblyPartsCatalog::fromJson(json); });
    attempt([&] { AssemblyProcessesCatalog::fromJson(json); });
    attempt([&] { AssemblyPoseEstimateResult::fromJson(json); });
    // The target pose is always present and always checked; the grasp poses exist only when the
    // reply selected a plan, so the optional is tested before it is followed.
    attempt([&] {
        const auto plan = AssemblyProcessPlanResult::fromJson(json);
        checkPose(plan.targetObjectPose);
        if (plan.selectedPlan) {
            checkPose(plan.selectedPlan->graspPose);
            checkPose(plan.selectedPlan->pregraspPose);
        }
    });
    attempt([&] { checkPose(AssemblyPoseInfo::fromJson(json)); });
    attempt([&] { PrintBedPickupHealth::fromJson(json); });
    attempt([&] { PrintBedPickupPrintersCatalog::fromJson(json); });
    attempt([&] { PrintBedPickupRecipesCatalog::fromJson(json); });
    attempt([&] { PrintBedPickupReadyCheck::fromJson(json); });
    attempt([&] { PrintBedPickupPoseEstimateResult::fromJson(json); });
    attempt([&] {
        const auto plan = PrintBedPickupPlanResult::fromJson(json);
        if (plan.selectedPlan) {
            checkPose(plan.selectedPlan->outfeedPlacePose);
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without this test, data[0] would be read out of bounds and size - 1 would wrap round to a
    // huge length.
    if (size == 0) {
        return 0;
    }
    const QByteArray body = fuzz_support::bytes(data + 1, size - 1).toByteArray();
    // A first byte of 6 gives 6 % 4 = 2 and so status 400; the rest of the input is the body.
    const int status = 200 + (data[0] % 4) * 100;  // 200, 300, 400, 500
    // Throwing here means that a failure reported through this handler skips readAll and lands in
    // the catch below.
    const WorkstationRequests::Fail fail = [](const QString& message) { throw JsonFormatError(message); };
    try {
        readAll(WorkstationRequests::decodeObject(status, body, QStringLiteral("装配服务"), fail));
    } catch (const JsonFormatError& e) {
        // readAll swallows its own JsonFormatErrors inside attempt, so one caught here comes from
        // decoding the reply. It must carry a message.
        if (e.message().isEmpty()) {
            std::abort();
        }
    }
    return 0;
}
