/*
 * Drives the arm and gripper through a planned pick and place, sending one command at a time and
 * waiting after each. An execute call checks its preconditions, fixes the link, robot, URL and
 * services in a shared Run, and gives the host an action that validates the candidate, registers
 * for motion stop and then walks the key poses. Waits inside a run are followed by Run::check,
 * which ends it by exception once the page or scope is gone or a stop has arrived. The assembly
 * sequence also rescans the part from the pre-grasp pose and may swap in a new candidate, keeping
 * the old one if that review fails.
 */
#include "plan_sequence_executor.h"

#include "communication/arm_commands.h"
#include "providers/device_config_provider.h"
#include "providers/workstation_service_providers.h"
#include "services/motion_stop_registry.h"
#include "utils/gripper_visual_spec.h"
#include "utils/motion_targets.h"
#include "utils/precise_wait.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

using pose_matrix::Rows;
using std::chrono::milliseconds;

// The motion-stop registry cancelled the run: an open page shows this.
class PlanRunAborted : public UserFacingError {
public:
    PlanRunAborted() : UserFacingError(QStringLiteral("执行已中止")) {}
};

// Filled by position in textsFor. All members are strings, so two swapped entries would still
// compile. timeoutSuffix starts with a space because the step label is put in front of it.
struct PageTexts {
    QString noPlan;
    QString noRobot;
    QString noLink;
    QString noGripper;
    QString actionLabel;
    QString timeoutSuffix;
};

// Both tables are built once and live until the program ends, so callers may keep the returned
// reference.
const PageTexts& textsFor(PlanPage page)
{
    static const PageTexts assembly{
        QStringLiteral("当前没有可执行的装配规划"),        QStringLiteral("请先连接机器人"),
        QStringLiteral("当前还没有控制连接，无法执行装配动作"), QStringLiteral("当前设备未启用夹爪，无法执行抓取装配"),
        QStringLiteral("正在执行装配动作..."),
        QStringLiteral(" 到位超时，请检查控制链或适当放宽装配位姿"),
    };
    static const PageTexts printBed{
        QStringLiteral("请先生成可执行的打印板取件规划"),
        QStringLiteral("当前还没有选择机器人，无法执行取件动作"),
        QStringLiteral("当前还没有控制连接，无法执行取件动作"),
        QStringLiteral("当前设备未启用夹爪，无法执行板载取件"),
        QStringLiteral("正在执行打印板取件..."),
        QStringLiteral(" 到位超时，请检查控制链或适当放宽位姿"),
    };
    return page == PlanPage::assembly ? assembly : printBed;
}

// One run: what was fixed at its start, and the guards every step passes through. Held by the
// run's coroutine frames only, so the executor and the page may go while it waits.
struct Run {
    QPointer<QObject> page;
    // A plain pointer that does not notice the page's end; it is usable only while page is
    // non-null, which is why access goes through pageHost() or directly follows check().
    PlanExecutionHost* host = nullptr;
    QPointer<ProviderScope> scope;
    PlanPage kind = PlanPage::assembly;
    PlanExecutionTimings timings;
    // Fixed when the run starts. A later reconnect or robot change does not redirect a run already
    // under way.
    RobotCommunicatorPtr link;
    SelectedRobot robot;
    QString baseUrl;
    std::shared_ptr<PointCloudGraspService> pointCloud;
    std::shared_ptr<AssemblyService> assembly;
    std::shared_ptr<PrintBedPickupService> printBed;
    // Set by the stop callback and never cleared, so a cancelled run cannot resume.
    bool cancelled = false;
    MotionStopRegistration stopRegistration;

    // Throws when the run must end: the page closed, or motion-stop cancelled it.
    void check() const
    {
        // Closure is tested before cancellation, so a run that is both closed and stopped ends
        // silently instead of reporting to a page that is gone.
        if (!page || !scope) {
            throw PlanRunClosed();
        }
        if (cancelled) {
            throw PlanRunAborted();
        }
    }
    PlanExecutionHost& pageHost() const
    {
        // Checks first, then hands out the reference. Use it at once: after a co_await the page
        // may be gone, so it has to be fetched again.
        check();
        return *host;
    }
    template <class C>
    auto read(const ProviderDef<C>& def) const
    {
        check();
        // The decay makes the result a value even if the scope returns a reference, so callers can
        // keep it across a suspension while the cell changes.
        return std::decay_t<decltype(scope->read(def))>(scope->read(def));
    }
    void send(const Json& command) const
    {
        // The last gate before the wire: once the run is cancelled or its page is closed, this
        // throws and no further command leaves.
        check();
        link->sendCommand(command);
    }
    void busy(const QString& label) const { pageHost().setBusyLabel(label); }
    SpeedParams limits() const
    {
        // Read afresh for each command, so a speed mode changed during the run applies from the
        // next command on.
        const auto table = read(speedParamsProvider);
        return table.value(read(speedModeProvider));
    }
};

// What every run takes from the page and the scope when it starts.
std::shared_ptr<Run> newRun(ProviderScope& scope, PlanExecutionHost& host, PlanPage kind,
                            const PlanExecutionTimings& timings)
{
    // Needs preconditionProblem to have passed with no suspension since, because the robot
    // selection is dereferenced without a test. The service pointers stay null here; each execute
    // method fills in those its sequence uses.
    auto run = std::make_shared<Run>();
    run->page = host.aliveToken();
    run->host = &host;
    run->scope = &scope;
    run->kind = kind;
    run->timings = timings;
    run->link = workingLink(scope);
    run->robot = *scope.read(selectedRobotProvider);
    run->baseUrl = host.serviceBaseUrl();
    return run;
}

using RunPtr = std::shared_ptr<Run>;

QCoro::Task<void> pause(RunPtr run, milliseconds duration)
{
    // The by-value RunPtr sits in the coroutine frame and keeps the Run alive during the sleep.
    // The check afterwards stops callers from going on with a closed page or a cancelled run.
    co_await precise_wait::sleepFor(duration);
    run->check();
}

void registerStop(const RunPtr& run)
{
    std::shared_ptr<MotionStopRegistry> registry = run->read(motionStopRegistryProvider);
    // Held weakly so that the callback does not keep a finished run alive. It only raises a flag;
    // the run itself ends at its next check, so a pause already begun runs out first.
    std::weak_ptr<Run> weak = run;
    run->stopRegistration = registry->registerImmediate(QStringLiteral("key-pose plan"), [weak] {
        if (auto r = weak.lock()) {
            r->cancelled = true;
        }
    });
}

// Position is in the unit of the matrix translation, orientation in radians.
struct ProfileTolerance {
    double position;
    double orientation;
};

ProfileTolerance toleranceOf(ArrivalProfile profile)
{
    // Critical poses allow 0.02 and 0.45 rad (about 26 degrees); transit poses allow double, 0.04
    // and 0.9 rad (about 52 degrees).
    return profile == ArrivalProfile::critical ? ProfileTolerance{0.02, 0.45} : ProfileTolerance{0.04, 0.9};
}

// ---- checks made before the first command ----

void checkCandidate(std::optional<bool> ikReachable, double gripperWidthMm,
                    const QList<std::pair<QString, const AssemblyPoseInfo*>>& poses)
{
    // Only an explicit false rejects the candidate; an empty optional, meaning reachability was
    // not reported, passes.
    if (ikReachable == false) {
        throw UserFacingError(QStringLiteral("规划候选 IK 不可达，已拒绝执行"));
    }
    if (!std::isfinite(gripperWidthMm)) {
        throw UserFacingError(QStringLiteral("规划夹爪开口无效"));
    }
    // The whole list is checked before any motion, so a bad last pose is refused at the start and
    // not with a part already in the gripper. The pose pointers refer to the caller's candidate
    // and are used only within this call.
    for (const auto& [key, pose] : poses) {
        if (const auto problem = PlanSequenceExecutor::keyPoseProblem(key, *pose)) {
            throw UserFacingError(*problem);
        }
    }
}

// Key poses are named as the pages' legends and steps name them.
void checkCandidate(const AssemblyPlanCandidate& c)
{
    QList<std::pair<QString, const AssemblyPoseInfo*>> poses = {
        {QStringLiteral("预抓取位"), &c.pregraspPose}, {QStringLiteral("抓取位"), &c.graspPose},
        {QStringLiteral("抬起位"), &c.liftPose},       {QStringLiteral("预放置位"), &c.preplacePose},
        {QStringLiteral("放置位"), &c.placePose},
    };
    // Inserted between placing and retreat to keep the list in motion order; the first problem
    // reported is then the earliest one along the path.
    if (c.insertionPose) {
        poses.append({QStringLiteral("插装位"), &*c.insertionPose});
    }
    poses.append({QStringLiteral("撤离位"), &c.retreatPose});
    checkCandidate(c.ikReachable, c.gripperWidthMm, poses);
}

void checkCandidate(const PrintBedPickupPlanCandidate& c)
{
    checkCandidate(c.ikReachable, c.gripperWidthMm,
                   {
                       {QStringLiteral("预抓取位"), &c.pregraspPose},
                       {QStringLiteral("抓取位"), &c.graspPose},
                       {QStringLiteral("离板抬起"), &c.initialLiftPose},
                       {QStringLiteral("打印机安全位"), &c.clearPrinterPose},
                       {QStringLiteral("出料预放位"), &c.outfeedPreplacePose},
                       {QStringLiteral("出料放置位"), &c.outfeedPlacePose},
                       {QStringLiteral("撤离位"), &c.retreatPose},
                   });
}

// ---- steps ----

QCoro::Task<void> enterNormalMode(RunPtr run)
{
    run->busy(QStringLiteral("正在切换到 Normal Mode..."));
    // Sends the hold command with the current speed limits and then just waits a set time; no arm
    // state is read back to confirm the switch.
    run->send(arm_commands::enableHoldCurrent(run->limits().motionLimits()));
    co_await pause(run, run->timings.holdModePause);
}

QCoro::Task<void> waitForPoseTarget(RunPtr run, Rows target, QString label, milliseconds timeout,
                                    double orientationTolerance, double positionTolerance)
{
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        // Both tolerances must hold for the same sample. A missing or unconvertible live pose
        // counts as not arrived, so polling continues until the deadline, and running out of time
        // throws and ends the sequence.
        const std::optional<Rows> live = pose_matrix::poseToMatrix(run->read(endEffectorPoseProvider));
        if (live && pose_matrix::translationDistance(*live, target) <= positionTolerance
            && pose_matrix::rotationDistanceRad(*live, target) <= orientationTolerance) {
            co_return;
        }
        co_await pause(run, run->timings.arrivalPoll);
    }
    throw UserFacingError(label + textsFor(run->kind).timeoutSuffix);
}

QCoro::Task<void> waitForFreshJointSample(RunPtr run, JointStates baseline)
{
    const QDeadlineTimer deadline(run->timings.freshJointWindow);
    while (!deadline.hasExpired()) {
        // Pauses before the first read because the baseline was taken a moment ago. Returns
        // quietly when the window ends, so this wait delays the hold but cannot fail the run. An
        // arm at rest whose readings stay within the change threshold uses the full window.
        co_await pause(run, run->timings.freshJointPoll);
        const JointStates current = run->read(jointStatesProvider);
        if (PlanSequenceExecutor::jointStatesUpdated(baseline, current) && !current.isEmpty()
            && PlanSequenceExecutor::jointStatesAreStill(current)) {
            co_return;
        }
    }
}

QCoro::Task<void> softHoldCurrentPose(RunPtr run, QString label)
{
    run->busy(label + QStringLiteral(" · 重采样关节并保持"));
    // The baseline must be taken before the wait, which needs a sample that differs from it and
    // shows still joints. The softer hold goes out after that, or when the window has run out.
    const JointStates baseline = run->read(jointStatesProvider);
    co_await waitForFreshJointSample(run, baseline);
    run->send(PlanSequenceExecutor::softHoldCommand(run->limits()));
    co_await pause(run, run->timings.softHoldPause);
}

QCoro::Task<void> moveToPose(RunPtr run, bool softHold, ArrivalProfile profile, QString label, AssemblyPoseInfo target)
{
    run->busy(label);
    // The command builder and the distance functions index the matrix directly, so an incomplete
    // one has to be refused here.
    if (!pose_matrix::hasPoseEntries(target.matrix)) {
        throw UserFacingError(label + QStringLiteral(": 目标位姿缺少 4x4 矩阵元素"));
    }
    const std::optional<Rows> live = pose_matrix::poseToMatrix(run->read(endEffectorPoseProvider));
    // Measured before the command goes out, while the arm is still at its start. With no live pose
    // or a non-finite distance, 0 is used and the timeout falls to its floor: 10000 ms for
    // critical, 7000 ms for transit, before scaling.
    const double d = live ? pose_matrix::translationDistance(*live, target.matrix) : 0.0;
    const milliseconds base = PlanSequenceExecutor::arrivalTimeoutForProfile(profile, std::isfinite(d) ? d : 0.0);
    const milliseconds timeout(std::llround(double(base.count()) * run->timings.arrivalTimeoutScale));
    run->send(PlanSequenceExecutor::buildSetTfCommandFromMatrix(target.matrix, run->limits()));
    const ProfileTolerance tolerance = toleranceOf(profile);
    co_await waitForPoseTarget(run, target.matrix, label, timeout, tolerance.orientation, tolerance.position);
    // Runs only after arrival was confirmed, since a timeout has already left this function by
    // exception.
    if (softHold) {
        co_await softHoldCurrentPose(run, label);
    }
}

QCoro::Task<void> waitForGripperPercent(RunPtr run, double wanted)
{
    // Giving up at the end of the window is not an error: a gripper stopped by a part before it
    // reaches the wanted opening lets the sequence continue.
    const QDeadlineTimer deadline(run->timings.gripperWindow);
    while (!deadline.hasExpired()) {
        if (const std::optional<MotorState> gripper = run->read(gripperStateProvider)) {
            const double fraction = run->read(deviceConfigProvider).gripperPositionToPercent(gripper->position);
            // Fractions run from 0 to 1 despite the names. With 0.5 wanted, 0.45 is accepted and
            // 0.40 keeps waiting.
            if (std::abs(fraction - wanted) <= 0.08) {
                co_return;
            }
        }
        co_await pause(run, run->timings.gripperPoll);
    }
}

QCoro::Task<void> sendGripperPercent(RunPtr run, QString label, double fraction)
{
    run->busy(label);
    const DeviceConfig config = run->read(deviceConfigProvider);
    // The fraction is converted to a motor position through the device configuration, and
    // waitForGripperPercent applies the inverse conversion to the reported position.
    run->send(arm_commands::setGripper(config.gripperPercentToPosition(fraction)));
    co_await waitForGripperPercent(run, fraction);
}

// ---- pre-grasp review ----

std::optional<QString> reviewSession(const AssemblyReviewInputs& in)
{
    std::optional<QString> session;
    // Takes the session of the furthest stage reached, from plan back to scan. Only the first
    // result present counts: a plan with an empty session id gives no session, even if the scan
    // has one.
    if (in.planResult) {
        session = in.planResult->sessionId;
    } else if (in.poseEstimate) {
        session = in.poseEstimate->sessionId;
    } else if (in.segmentationResult) {
        session = in.segmentationResult->sessionId;
    } else if (in.reconstructionResult) {
        session = in.reconstructionResult->sessionId;
    } else if (in.scanResult) {
        session = in.scanResult->sessionId;
    }
    return session && !session->isEmpty() ? session : std::nullopt;
}

QCoro::Task<std::optional<AssemblyProcessPlanResult>> runPregraspReview(RunPtr run, std::optional<Pose> livePose)
{
    const AssemblyReviewInputs in = run->pageHost().reviewInputs();
    const std::optional<QString> session = reviewSession(in);
    // Nothing to review is not a failure: the empty result leaves the original plan in force and
    // shows no message.
    if (!session || in.selectedPartId.isEmpty() || in.selectedProcessId.isEmpty()) {
        co_return std::nullopt;
    }
    const QString ip = run->robot.value(QStringLiteral("ip")).trimmed();
    if (ip.isEmpty()) {
        throw UserFacingError(QStringLiteral("当前没有可用的机器人 IP"));
    }
    // The fallback applies only when the key is absent; a serial that is present but blank stays
    // blank.
    const QString serial = run->robot.contains(QStringLiteral("serial")) ? run->robot.value(QStringLiteral("serial")).trimmed()
                                                                          : QStringLiteral("assembly");
    QCoro::Task<void> prepared = run->pageHost().ensureCaptureRuntimeReady(ip, serial);
    co_await std::move(prepared);
    run->check();

    const QString baseUrl = run->baseUrl;
    const QString deviceBaseUrl = QStringLiteral("http://") + ip + QStringLiteral(":8894");
    const QString hint = serial + QStringLiteral("_review");
    // From here each stage passes its session id on to the next. Results stay in locals until the
    // end, so a failure midway leaves the page's stored results as they were.
    const PointCloudScanResult scan = co_await run->pointCloud->startScan(baseUrl, deviceBaseUrl, session, hint, 1, 0.0, 0.25);
    run->check();
    const QList<double> exclusionBox{-110.0, 115.0, 10.0, 100.0, 0.0, 165.0};
    const PointCloudReconstructionResult reconstruction =
        co_await run->pointCloud->reconstruct(baseUrl, scan.sessionId, exclusionBox, false);
    run->check();
    // Named so that the bytes outlive the string view given to the parser.
    const QByteArray voxelText = in.segmentationVoxelText.toUtf8();
    const double voxel = json_read::parseDouble(std::string_view(voxelText.constData(), size_t(voxelText.size()))).value_or(3.0);
    const PointCloudSegmentationResult segmentation =
        co_await run->pointCloud->segment(baseUrl, reconstruction.sessionId, in.removeTablePlane, voxel);
    run->check();
    // Thrown to leave the review; tryRunPregraspReview catches it and the sequence goes on with
    // the old plan.
    if (segmentation.clusters.isEmpty()) {
        throw UserFacingError(QStringLiteral("抓前复核没有检测到可用工件聚类"));
    }
    std::optional<QList<double>> target;
    // The earlier estimate says where the part was last found, so the cluster nearest to it is
    // taken as the same part. Without an estimate the first cluster is used.
    if (in.poseEstimate) {
        target = in.poseEstimate->objectPose.translationXyz;
    }
    const qint64 rank = PlanSequenceExecutor::pickNearestClusterRank(segmentation, target);
    const AssemblyPoseEstimateResult estimate =
        co_await run->assembly->estimatePose(baseUrl, segmentation.sessionId, in.selectedPartId, rank);
    run->check();
    // Uses the pose read before the review began, while the arm was at the pre-grasp position.
    const std::optional<Rows> eef = pose_matrix::poseToMatrix(livePose);
    const AssemblyProcessPlanResult plan = co_await run->assembly->planProcess(
        baseUrl, estimate.sessionId, in.selectedProcessId, in.selectedPartId, eef, in.placePoseOverride);
    run->check();
    // A replacement that could not be commanded fails the review like any other fault.
    if (plan.selectedPlan) {
        checkCandidate(*plan.selectedPlan);
    }
    // Stored in one step once every stage has succeeded. The selected rank is the one in the
    // estimate's reply, not the one requested.
    run->pageHost().storeReviewResults({scan, reconstruction, segmentation, estimate.clusterRank, estimate, plan});
    co_return plan;
}

QCoro::Task<std::optional<AssemblyProcessPlanResult>> tryRunPregraspReview(RunPtr run, std::optional<Pose> livePose)
{
    run->busy(QStringLiteral("正在抓前复核..."));
    std::optional<AssemblyProcessPlanResult> result;
    bool failed = false;
    // The two end-of-run exceptions must be caught ahead of std::exception. Otherwise a motion
    // stop would be taken for a failed review and the arm would move on to the grasp.
    try {
        result = co_await runPregraspReview(run, livePose);
    } catch (const PlanRunClosed&) {
        throw;
    } catch (const PlanRunAborted&) {
        throw;
    } catch (const std::exception&) {
        failed = true;
    }
    // A service error may arrive after the page has closed or a stop was pressed. Checking here
    // ends the run in that case, and makes the direct host calls below valid, as nothing suspends
    // between.
    run->check();
    if (failed) {
        run->host->setInfoMessage(QStringLiteral("抓前复核失败，沿用原规划"));
        run->host->setErrorMessage(QString());
        co_return std::nullopt;
    }
    // A reply without a selected plan is still returned, but no update is announced and the caller
    // keeps its candidate.
    if (result && result->selectedPlan) {
        run->host->setInfoMessage(QStringLiteral("抓前复核完成，已更新装配规划"));
    }
    co_return result;
}

// ---- sequences ----

QCoro::Task<AssemblyPlanCandidate> executeAssemblySequence(RunPtr run, AssemblyPlanCandidate candidate)
{
    // In both sequences the critical moves use the tight tolerances and end in a soft hold, while
    // the transit moves pass on without one.
    DeviceConfig config = run->read(deviceConfigProvider);
    co_await enterNormalMode(run);
    co_await sendGripperPercent(run, QStringLiteral("张开夹爪"), PlanSequenceExecutor::pregraspOpenPercent(config, candidate.gripperWidthMm));
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("移动到预抓取位"), candidate.pregraspPose);
    const std::optional<Pose> live = run->read(endEffectorPoseProvider);
    const std::optional<AssemblyProcessPlanResult> reviewed = co_await tryRunPregraspReview(run, live);
    // Steps from the grasp onwards use the new candidate, poses and gripper width together. Its
    // own pre-grasp pose is not visited, since the arm already waits at the old one.
    if (reviewed && reviewed->selectedPlan) {
        candidate = *reviewed->selectedPlan;
        config = run->read(deviceConfigProvider);
    }
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("移动到抓取位"), candidate.graspPose);
    co_await sendGripperPercent(run, QStringLiteral("闭合夹爪"), PlanSequenceExecutor::graspClosePercent(config, candidate.gripperWidthMm));
    co_await moveToPose(run, false, ArrivalProfile::transit, QStringLiteral("抬起工件"), candidate.liftPose);
    co_await moveToPose(run, false, ArrivalProfile::transit, QStringLiteral("移动到预放置位"), candidate.preplacePose);
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("移动到放置位"), candidate.placePose);
    if (candidate.insertionPose) {
        co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("执行插装"), *candidate.insertionPose);
    }
    // 1.0 is fully open, whatever the part's width.
    co_await sendGripperPercent(run, QStringLiteral("释放工件"), 1.0);
    co_await moveToPose(run, false, ArrivalProfile::transit, QStringLiteral("撤离工件"), candidate.retreatPose);
    // Returns the candidate actually used, so that the closing message names the right grasp
    // template after a swap.
    co_return candidate;
}

QCoro::Task<void> executePickupSequence(RunPtr run, PrintBedPickupPlanCandidate candidate)
{
    const DeviceConfig config = run->read(deviceConfigProvider);
    co_await enterNormalMode(run);
    co_await sendGripperPercent(run, QStringLiteral("张开夹爪"), PlanSequenceExecutor::pregraspOpenPercent(config, candidate.gripperWidthMm));
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("移动到预抓取位"), candidate.pregraspPose);
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("移动到抓取位"), candidate.graspPose);
    co_await sendGripperPercent(run, QStringLiteral("闭合夹爪"), PlanSequenceExecutor::graspClosePercent(config, candidate.gripperWidthMm));
    // Leaving the plate is a critical move with a soft hold, unlike the assembly lift, so the part
    // is confirmed at this pose before the arm heads out of the printer.
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("离板抬起"), candidate.initialLiftPose);
    co_await moveToPose(run, false, ArrivalProfile::transit, QStringLiteral("退出打印机安全位"), candidate.clearPrinterPose);
    co_await moveToPose(run, false, ArrivalProfile::transit, QStringLiteral("移动到出料预放位"), candidate.outfeedPreplacePose);
    co_await moveToPose(run, true, ArrivalProfile::critical, QStringLiteral("移动到出料放置位"), candidate.outfeedPlacePose);
    co_await sendGripperPercent(run, QStringLiteral("释放打印件"), 1.0);
    co_await moveToPose(run, false, ArrivalProfile::transit, QStringLiteral("撤离出料位"), candidate.retreatPose);
}

QCoro::Task<void> assemblyAction(RunPtr run, AssemblyPlanCandidate candidate)
{
    // Validation comes first, so a rejected candidate throws before a stop is registered or a
    // command is sent. The by-value parameters live in this coroutine's frame for the whole run.
    checkCandidate(candidate);
    registerStop(run);
    const AssemblyPlanCandidate executed = co_await executeAssemblySequence(run, candidate);
    run->pageHost().setInfoMessage(QStringLiteral("装配执行完成 · 抓取模板 ") + executed.graspFrameLabel);
}

QCoro::Task<void> pickupAction(RunPtr run, PrintBedPickupPlanResult plan)
{
    // Safe to dereference because executePickupPlan has already refused a plan without a
    // selection.
    const PrintBedPickupPlanCandidate candidate = *plan.selectedPlan;
    checkCandidate(candidate);
    registerStop(run);
    // Reported before any motion; what it returns is not used.
    const QString baseUrl = run->baseUrl;
    co_await run->printBed->execute(baseUrl, plan.sessionId, plan.printerId, plan.recipeId);
    // A stop or page closure during the request takes effect here, before the first arm command.
    run->check();
    co_await executePickupSequence(run, candidate);
    run->pageHost().setInfoMessage(QStringLiteral("打印板取件执行完成"));
}

}  // namespace

PlanSequenceExecutor::PlanSequenceExecutor(ProviderScope& scope, PlanExecutionHost& host, PlanPage page,
                                           PlanExecutionTimings timings)
    : _scope(&scope), _host(host), _page(page), _timings(timings)
{
}

// Returns the first problem in a fixed order, or nothing when the run may start. The robot and
// link tests also protect newRun, which relies on both.
std::optional<QString> PlanSequenceExecutor::preconditionProblem(bool hasSelectedPlan) const
{
    const PageTexts& texts = textsFor(_page);
    if (!hasSelectedPlan) {
        return texts.noPlan;
    }
    if (!_scope->read(selectedRobotProvider)) {
        return texts.noRobot;
    }
    if (!workingLink(*_scope)) {
        return texts.noLink;
    }
    const DeviceConfig config = _scope->read(deviceConfigProvider);
    if (!config.gripperEnabled || !config.gripperModel) {
        return texts.noGripper;
    }
    return serviceUrlProblem(_host.serviceBaseUrl());
}

QCoro::Task<void> PlanSequenceExecutor::executeAssemblyPlan(std::optional<AssemblyProcessPlanResult> plan)
{
    // With the scope gone there is nothing to read or run, so the call ends without a message.
    if (!_scope) {
        co_return;
    }
    if (const auto problem = preconditionProblem(plan && plan->selectedPlan)) {
        _host.setErrorMessage(*problem);
        co_return;
    }
    // Nothing suspends between the precondition check and this capture, so the robot and link that
    // were checked are the ones the run keeps.
    const auto run = newRun(*_scope, _host, _page, _timings);
    run->pointCloud = _scope->read(pointCloudGraspServiceProvider);
    run->assembly = _scope->read(assemblyServiceProvider);
    const AssemblyPlanCandidate candidate = *plan->selectedPlan;
    // The lambda is not a coroutine itself: it calls one that copies both arguments into its own
    // frame. The run therefore survives even if the std::function is destroyed while it waits.
    std::function<QCoro::Task<void>()> action = [run, candidate] { return assemblyAction(run, candidate); };
    const QString label = textsFor(_page).actionLabel;
    // Must stay the last step: the page may close during the wait, so no member is touched
    // afterwards.
    co_await _host.runAction(label, std::move(action));
}

QCoro::Task<void> PlanSequenceExecutor::executePickupPlan(std::optional<PrintBedPickupPlanResult> plan)
{
    if (!_scope) {
        co_return;
    }
    if (const auto problem = preconditionProblem(plan && plan->selectedPlan)) {
        _host.setErrorMessage(*problem);
        co_return;
    }
    const auto run = newRun(*_scope, _host, _page, _timings);
    run->printBed = _scope->read(printBedPickupServiceProvider);
    // Keeps the whole reply, not just the candidate, because pickupAction also sends its session,
    // printer and recipe ids.
    const PrintBedPickupPlanResult reply = *plan;
    std::function<QCoro::Task<void>()> action = [run, reply] { return pickupAction(run, reply); };
    const QString label = textsFor(_page).actionLabel;
    co_await _host.runAction(label, std::move(action));
}

// Grows with distance above a floor. At 0.1 a critical move computes 1800 + 7000 = 8800 and gets
// 10000 ms; at 0.5 it gets 9000 + 7000 = 16000 ms. A transit move over 0.5 gets 6000 + 5000 =
// 11000 ms. The distance must be finite, which moveToPose ensures.
std::chrono::milliseconds PlanSequenceExecutor::arrivalTimeoutForProfile(ArrivalProfile profile, double distance)
{
    if (profile == ArrivalProfile::critical) {
        return milliseconds(std::max<long long>(std::llround(distance * 18000) + 7000, 10000));
    }
    return milliseconds(std::max<long long>(std::llround(distance * 12000) + 5000, 7000));
}

Json PlanSequenceExecutor::buildSetTfCommandFromMatrix(const Rows& m, const SpeedParams& limits)
{
    // The rotation goes out as a quaternion and the translation comes from the fourth column of
    // the first three rows, so the matrix must already have passed its shape check.
    const pose_matrix::Quaternion q = pose_matrix::quaternionFromRotationMatrix(m);
    // Joint-space planning ("plan_mode" 0, an integer) and no "mode" key; + 0.0 turns a
    // negative zero into 0.0 on the wire.
    Json command = Json::object();
    command["type"] = "set_tf";
    command["plan_mode"] = 0;
    command["x"] = m[0][3] + 0.0;
    command["y"] = m[1][3] + 0.0;
    command["z"] = m[2][3] + 0.0;
    command["qw"] = q.qw + 0.0;
    command["qx"] = q.qx + 0.0;
    command["qy"] = q.qy + 0.0;
    command["qz"] = q.qz + 0.0;
    command["max_vel"] = limits.vel;
    command["max_acc"] = limits.acc;
    command["max_jerk"] = limits.jerk;
    return command;
}

Json PlanSequenceExecutor::softHoldCommand(const SpeedParams& limits)
{
    // Velocity and acceleration drop to 35 percent and jerk to 20 percent: a limit of 1.0 becomes
    // 0.35, 0.35 and 0.2.
    return arm_commands::enableHoldCurrent({limits.vel * 0.35, limits.acc * 0.35, limits.jerk * 0.2});
}

std::optional<QString> PlanSequenceExecutor::keyPoseProblem(const QString& name, const AssemblyPoseInfo& pose)
{
    const auto problem = [&name](const char* reason) {
        return QStringLiteral("规划关键位姿无效: ") + name + QStringLiteral(" (") + QString::fromUtf8(reason) + QStringLiteral(")");
    };
    if (!pose.matrixExact || pose.matrix.size() != 4) {
        return problem("不是 4x4 数值矩阵");
    }
    // Every entry is tested, the bottom row included, before the arithmetic below uses the matrix.
    for (const auto& row : pose.matrix) {
        for (const double v : row) {
            if (!std::isfinite(v)) {
                return problem("含非有限数值");
            }
        }
    }
    const Rows& m = pose.matrix;
    // Compares the dot products of the rotation's columns with the identity and keeps the largest
    // deviation. A column stretched to length 1.01 gives 1.0201, off by 0.0201, and is refused.
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) {
                dot += m[k][i] * m[k][j];
            }
            worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
        }
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The determinant catches mirrored axes: a diagonal of 1, 1, -1 is orthogonal but has
    // determinant -1. Both tests are negated so that a NaN from overflowing products also fails.
    if (!(worst <= 1e-3) || !(det > 0)) {
        return problem("旋转不正交");
    }
    if (!motion_targets::isWithinWorkspace(m[0][3], m[1][3], m[2][3])) {
        return problem("超出工作范围");
    }
    return std::nullopt;
}

double PlanSequenceExecutor::gripperOpenPercentForWidthMm(const DeviceConfig& config, double widthMm, double fallback)
{
    // Without a visual spec for the gripper the width cannot be mapped, so the caller's fallback
    // decides.
    if (!gripperVisualSpecForDeviceConfig(config)) {
        return fallback;
    }
    // 80 mm counts as fully open: 40 mm gives 0.5, and anything wider is capped at 1.
    return std::clamp(widthMm / 80.0, 0.0, 1.0);
}

double PlanSequenceExecutor::pregraspOpenPercent(const DeviceConfig& config, double gripperWidthMm)
{
    // Opens 10 mm wider than the planned width: 30 mm gives 40 / 80 = 0.5. An unmapped gripper
    // opens fully.
    return gripperOpenPercentForWidthMm(config, gripperWidthMm + 10.0, 1.0);
}

double PlanSequenceExecutor::graspClosePercent(const DeviceConfig& config, double gripperWidthMm)
{
    // Closes 4 mm past the planned width to press on the part: 30 mm gives 26 / 80 = 0.325, and 3
    // mm is held at 0. An unmapped gripper closes fully.
    return gripperOpenPercentForWidthMm(config, std::max(gripperWidthMm - 4.0, 0.0), 0.0);
}

qint64 PlanSequenceExecutor::pickNearestClusterRank(const PointCloudSegmentationResult& segmentation,
                                                    const std::optional<QList<double>>& target)
{
    // The answer when no comparison is possible: the first cluster's rank, or 0 for an empty list.
    const qint64 first = segmentation.clusters.isEmpty() ? 0 : segmentation.clusters.first().rank;
    if (!target || target->size() < 3) {
        return first;
    }
    std::optional<qint64> best;
    double bestDistance = 0;
    for (const PointCloudClusterInfo& cluster : segmentation.clusters) {
        if (cluster.centroidXyz.size() < 3) {
            continue;
        }
        const double dx = cluster.centroidXyz[0] - (*target)[0];
        const double dy = cluster.centroidXyz[1] - (*target)[1];
        const double dz = cluster.centroidXyz[2] - (*target)[2];
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A NaN distance must not become the best one, since no later distance would compare as
        // smaller.
        if (std::isnan(distance)) {
            continue;
        }
        // Strictly smaller wins, so ties keep the earlier cluster: distances 12, 5, 5 pick the
        // second.
        if (!best || distance < bestDistance) {
            best = cluster.rank;
            bestDistance = distance;
        }
    }
    return best.value_or(first);
}

bool PlanSequenceExecutor::jointStatesUpdated(const JointStates& baseline, const JointStates& current)
{
    if (current.isEmpty()) {
        return false;
    }
    // A different joint count is new data in itself; this also covers an empty baseline followed
    // by a first sample.
    if (current.size() != baseline.size()) {
        return true;
    }
    for (auto it = current.begin(); it != current.end(); ++it) {
        const auto before = baseline.find(it.key());
        // With equal counts, a joint missing from the baseline or a change above 1e-5 in position
        // or velocity marks the sample as new.
        if (before == baseline.end() || std::abs(it->position - before->position) > 1e-5
            || std::abs(it->velocity - before->velocity) > 1e-5) {
            return true;
        }
    }
    return false;
}

bool PlanSequenceExecutor::jointStatesAreStill(const JointStates& states)
{
    // True for an empty set as well, which is why waitForFreshJointSample tests for emptiness
    // separately.
    return std::all_of(states.begin(), states.end(), [](const MotorState& s) { return std::abs(s.velocity) <= 0.08; });
}

std::optional<QString> PlanSequenceExecutor::serviceUrlProblem(const QString& baseUrl)
{
    QString base = baseUrl.trimmed();
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // Strict mode reports malformed text as invalid where the default mode would try to repair it.
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty()) {
        return QStringLiteral("工作站服务地址无效");
    }
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && !QHostAddress(host).isLoopback()) {
        return QStringLiteral("工作站服务地址必须是本机地址");
    }
    return std::nullopt;
}
