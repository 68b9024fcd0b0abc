#pragma once

#include "models/workstation_assembly.h"
#include "models/workstation_point_cloud.h"
#include "utils/pose_matrix.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Which page a plan runs from: it picks the precondition texts and the time-out message.
enum class PlanPage { assembly, printBed };

// What the assembly page holds that the pre-grasp review reads.
struct AssemblyReviewInputs {
    std::optional<AssemblyProcessPlanResult> planResult;
    std::optional<AssemblyPoseEstimateResult> poseEstimate;
    std::optional<PointCloudSegmentationResult> segmentationResult;
    std::optional<PointCloudReconstructionResult> reconstructionResult;
    std::optional<PointCloudScanResult> scanResult;
    QString selectedPartId;
    QString selectedProcessId;
    // The voxel field's text; read as a real, 3.0 when unreadable.
    QString segmentationVoxelText;
    bool removeTablePlane = true;
    std::optional<pose_matrix::Rows> placePoseOverride;
};

// What a finished review hands back to the assembly page.
struct AssemblyReviewResults {
    PointCloudScanResult scanResult;
    PointCloudReconstructionResult reconstructionResult;
    PointCloudSegmentationResult segmentationResult;
    qint64 selectedClusterRank = 0;
    AssemblyPoseEstimateResult poseEstimate;
    AssemblyProcessPlanResult planResult;
};

// The page a plan runs from, as the executor sees it. Every call is made only while the page's
// alive token exists; once it is gone the run sends and writes nothing more.
class PlanExecutionHost {
public:
    virtual ~PlanExecutionHost() = default;

    // Destroyed with the page: the runs resume every wait through a QPointer to it.
    virtual QObject* aliveToken() = 0;
    // The trimmed text of the page's service URL field.
    virtual QString serviceBaseUrl() const = 0;
    virtual void setBusyLabel(const QString& label) = 0;
    virtual void setInfoMessage(const QString& text) = 0;
    virtual void setErrorMessage(const QString& text) = 0;
    // Ignored while an action runs; otherwise marks the page busy with the label, clears the
    // error text (the assembly page also the info text), runs the action, shows its failure's
    // message as the error text while the page is shown, then clears busy. It must not touch
    // the page after the action when the page is gone (PlanRunClosed ends it silently).
    virtual QCoro::Task<void> runAction(QString busyLabel, std::function<QCoro::Task<void>()> action) = 0;

    // Assembly page only.
    virtual AssemblyReviewInputs reviewInputs() const { return {}; }
    virtual void storeReviewResults(const AssemblyReviewResults&) {}
    // Starts the arm's capture runtime and waits until it is ready; failures propagate.
    virtual QCoro::Task<void> ensureCaptureRuntimeReady(QString ip, QString serial) = 0;
};

// Ends a run whose page has closed; carries no message for anyone.
class PlanRunClosed : public std::exception {
public:
    const char* what() const noexcept override { return "plan run page closed"; }
};
