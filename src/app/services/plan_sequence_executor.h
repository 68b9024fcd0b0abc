#pragma once

#include "models/device_config.h"
#include "models/motor_state.h"
#include "models/workstation_assembly.h"
#include "models/workstation_print_bed.h"
#include "providers/robot_provider.h"
#include "services/plan_execution_host.h"
#include "utils/pose_matrix.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class ProviderScope;

// How close a move must come, and how long it may take.
enum class ArrivalProfile { critical, transit };

struct PlanExecutionTimings {
    std::chrono::milliseconds holdModePause{500};
    std::chrono::milliseconds arrivalPoll{120};
    std::chrono::milliseconds freshJointWindow{450};
    std::chrono::milliseconds freshJointPoll{40};
    std::chrono::milliseconds softHoldPause{180};
    std::chrono::milliseconds gripperWindow{1600};
    std::chrono::milliseconds gripperPoll{100};
    // Multiplies the arrival time-outs (tests shorten them; the product runs with 1).
    double arrivalTimeoutScale = 1.0;
};

// Drives the arm through a plan's key poses: holding mode, gripper, one set_tf per key pose with
// arrival judged on the live end-effector pose, soft holds after the precise moves. Used by the
// assembly and the print-bed pickup pages through PlanExecutionHost. Every key pose is checked
// before the first command; a run registers with the motion-stop registry and ends when the
// page closes.
class PlanSequenceExecutor {
public:
    PlanSequenceExecutor(ProviderScope& scope, PlanExecutionHost& host, PlanPage page, PlanExecutionTimings timings = {});

    // The page's execute control. Preconditions set only the error text; the run goes through
    // the host's action runner.
    QCoro::Task<void> executeAssemblyPlan(std::optional<AssemblyProcessPlanResult> plan);
    QCoro::Task<void> executePickupPlan(std::optional<PrintBedPickupPlanResult> plan);

    static std::chrono::milliseconds arrivalTimeoutForProfile(ArrivalProfile profile, double distance);
    static Json buildSetTfCommandFromMatrix(const pose_matrix::Rows& matrix, const SpeedParams& limits);
    static Json softHoldCommand(const SpeedParams& limits);
    // None when the pose may be commanded, else the reason shown to the operator; `name` is the
    // pose's Chinese name (抓取位).
    static std::optional<QString> keyPoseProblem(const QString& name, const AssemblyPoseInfo& pose);
    static double gripperOpenPercentForWidthMm(const DeviceConfig& config, double widthMm, double fallback);
    static double pregraspOpenPercent(const DeviceConfig& config, double gripperWidthMm);
    static double graspClosePercent(const DeviceConfig& config, double gripperWidthMm);
    static qint64 pickNearestClusterRank(const PointCloudSegmentationResult& segmentation,
                                         const std::optional<QList<double>>& target);
    static bool jointStatesUpdated(const JointStates& baseline, const JointStates& current);
    static bool jointStatesAreStill(const JointStates& states);
    // The workstation address a run may use: loopback http(s) only.
    static std::optional<QString> serviceUrlProblem(const QString& baseUrl);

private:
    std::optional<QString> preconditionProblem(bool hasSelectedPlan) const;

    QPointer<ProviderScope> _scope;
    PlanExecutionHost& _host;
    PlanPage _page;
    PlanExecutionTimings _timings;
};
