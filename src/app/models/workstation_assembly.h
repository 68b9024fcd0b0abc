#pragma once

#include "models/workstation_read.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Replies of the assembly endpoints of the workstation service, and the pose and part records
// the print-bed replies share. Every real list is tolerant; fromJson throws JsonFormatError.

// A pose as the service sends it: four rows, row-major, robot base frame, metres, translation
// in the last column; empty when "matrix" is not a list of four.
struct AssemblyPoseInfo {
    QList<QList<double>> matrix;
    QList<double> translationXyz;
    // The matrix came as four rows of exactly four readable numbers; a tolerant read alone
    // would turn "x" into 0.0 and a short row into a shorter one.
    bool matrixExact = false;

    static AssemblyPoseInfo fromJson(const Json& json);
};

struct AssemblyServiceHealth {
    bool ok = false;
    QString status;
    QList<QString> supportedCameraSources;
    qint64 partCount = 0;
    qint64 processCount = 0;

    static AssemblyServiceHealth fromJson(const Json& json);
};

// One grasp template of a part; nothing of it is kept.
struct AssemblyPartGraspFrame {
    static AssemblyPartGraspFrame fromJson(const Json& json);
};

struct AssemblyPartSpec {
    QString partId;
    QString displayName;
    QList<AssemblyPartGraspFrame> graspFrames;
    bool templateNeedsReview = false;

    static AssemblyPartSpec fromJson(const Json& json);
};

struct AssemblyPartsCatalog {
    QList<AssemblyPartSpec> parts;
    qint64 partCount = 0;

    static AssemblyPartsCatalog fromJson(const Json& json);
};

struct AssemblyProcessSpec {
    QString processId;
    QString displayName;
    AssemblyPoseInfo fixtureFrameInBase;
    QList<QString> sequence;

    static AssemblyProcessSpec fromJson(const Json& json);
};

struct AssemblyProcessesCatalog {
    QList<AssemblyProcessSpec> processes;

    static AssemblyProcessesCatalog fromJson(const Json& json);
};

// What every pose estimate reports, assembly and print-bed pickup alike.
struct PoseEstimateCommon {
    QString sessionId;
    AssemblyPoseInfo objectPose;
    double fitness = 0;
    double rmse = 0;
    std::optional<QString> alignedModelPath;
    std::optional<QString> targetClusterPath;
};

struct AssemblyPoseEstimateResult : PoseEstimateCommon {
    // The cluster the service used.
    qint64 clusterRank = 0;
    bool autoSelectedCluster = false;
    QString poseSource;
    std::optional<QString> poseFallback;

    static AssemblyPoseEstimateResult fromJson(const Json& json);
};

// What every planned grasp carries, assembly and print-bed pickup alike.
struct PlanCandidateCommon {
    QString graspFrameLabel;
    std::optional<bool> ikReachable;
    double gripperWidthMm = 0;
    AssemblyPoseInfo pregraspPose;
    AssemblyPoseInfo graspPose;
    AssemblyPoseInfo graspPointPose;
    AssemblyPoseInfo retreatPose;
};

// One planned grasp with its key poses.
struct AssemblyPlanCandidate : PlanCandidateCommon {
    AssemblyPoseInfo liftPose;
    AssemblyPoseInfo preplacePose;
    AssemblyPoseInfo placePose;
    // None: the process has no insertion move.
    std::optional<AssemblyPoseInfo> insertionPose;

    static AssemblyPlanCandidate fromJson(const Json& json);
};

struct AssemblyProcessPlanResult {
    QString sessionId;
    AssemblyPoseInfo targetObjectPose;
    // None: no executable plan.
    std::optional<AssemblyPlanCandidate> selectedPlan;
    AssemblyProcessSpec process;
    bool placePoseOverrideApplied = false;

    static AssemblyProcessPlanResult fromJson(const Json& json);
};

namespace workstation_read {
// The object under `key` read as a pose; an empty pose when absent; a type error otherwise.
AssemblyPoseInfo poseOrEmpty(const Json& object, std::string_view key);
// The fit of an estimate: "objectPose", "confidence", "fitness" and "rmse", in this order.
void readEstimateFit(const Json& object, PoseEstimateCommon& estimate);
// The files an estimate ends with, from "modelCloudPath" to the nested "part", in this order.
void readEstimateFiles(const Json& object, PoseEstimateCommon& estimate);
// The fields every candidate starts with, up to its gripper width (its poses follow in each
// kind's own order).
void readCandidateHead(const Json& object, PlanCandidateCommon& candidate);
// The candidates of an "alternativePlans" list, read only so that a failing one fails the reply.
template <class Candidate>
void checkAlternatives(const Json& object)
{
    if (const Json* list = json_read::find(object, "alternativePlans"); list && list->is_array()) {
        for (const Json& item : *list) {
            if (item.is_object()) {
                Candidate::fromJson(item);
            }
        }
    }
}
}  // namespace workstation_read
