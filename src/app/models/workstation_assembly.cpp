/*
 * Builds the assembly records from JSON replies, with nested records built by the fromJson of
 * their own type. Many fields are read and their results dropped; such a call adds nothing to the
 * record but can still refuse the reply if the reader throws. When several fields are bad, the
 * order of the calls decides which error the caller sees, so moving a line can change the message.
 * Parts of a pose estimate or plan candidate are filled in place by the shared workstation_read
 * functions defined here.
 */
#include "workstation_assembly.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace reply = workstation_read;

// Gives a pose record in every case that does not throw, never an optional, so a caller that must
// tell a missing pose from an empty one has to look up the object itself, as insertionPose does.
AssemblyPoseInfo workstation_read::poseOrEmpty(const Json& object, std::string_view key)
{
    return AssemblyPoseInfo::fromJson(reply::objectOrEmpty(object, key));
}

AssemblyPoseInfo AssemblyPoseInfo::fromJson(const Json& json)
{
    AssemblyPoseInfo p;
    reply::TolerantMatrix m = reply::tolerantMatrix4(json, "matrix");
    // Only the rows are moved from, so the exact flag can still be read on the next line.
    p.matrix = std::move(m.rows);
    p.matrixExact = m.exact;
    p.translationXyz = reply::tolerantDoubleList(json, "translationXyz");
    return p;
}

AssemblyServiceHealth AssemblyServiceHealth::fromJson(const Json& json)
{
    AssemblyServiceHealth h;
    h.ok = reply::trueOnly(json, "ok");
    // Of the texts read here, only this one is given a default of its own.
    h.status = reply::text(json, "status", QStringLiteral("unknown"));
    reply::text(json, "workRoot");
    reply::text(json, "assemblyAssetsRoot");
    reply::text(json, "assemblyTasksRoot");
    reply::trueOnly(json, "assemblyPlannerReady");
    reply::trueOnly(json, "foundationPoseReady");
    reply::trueOnly(json, "megaPoseReady");
    reply::text(json, "megaPoseStatus");
    h.supportedCameraSources = reply::stringList(json, "supportedCameraSources");
    h.partCount = reply::requireInt(json, "partCount");
    h.processCount = reply::requireInt(json, "processCount");
    reply::optionalBool(json, "open3dReady");
    reply::optionalText(json, "message");
    reply::text(json, "megaPoseMessage");
    return h;
}

AssemblyPartGraspFrame AssemblyPartGraspFrame::fromJson(const Json& json)
{
    reply::text(json, "frameId");
    reply::text(json, "label");
    reply::optionalBool(json, "enabled");
    reply::poseOrEmpty(json, "eefPoseInObject");
    // Keeps none of the values read above, so the most a part can learn from its graspFrames list
    // is how many there are.
    return {};
}

AssemblyPartSpec AssemblyPartSpec::fromJson(const Json& json)
{
    AssemblyPartSpec s;
    // Read before the part's own fields, so a bad grasp frame is reported ahead of a bad partId.
    s.graspFrames = reply::records<AssemblyPartGraspFrame>(json, "graspFrames", &AssemblyPartGraspFrame::fromJson);
    s.partId = reply::text(json, "partId");
    s.displayName = reply::text(json, "displayName");
    reply::text(json, "modelMeshPath");
    reply::text(json, "modelCloudPath");
    reply::text(json, "partSpecPath");
    reply::text(json, "preferredDetectionMode");
    reply::stringList(json, "cameraSources");
    reply::tolerantDoubleList(json, "symmetryRotationsDeg");
    reply::tolerantDoubleList(json, "graspPointOffsetInEef");
    reply::tolerantDoubleList(json, "preferredApproachAxisLocal");
    reply::tolerantDoubleList(json, "allowedGripperWidthMm");
    reply::requireDouble(json, "collisionPaddingMm");
    s.templateNeedsReview = reply::trueOnly(json, "templateNeedsReview");
    reply::trueOnly(json, "ready");
    return s;
}

AssemblyPartsCatalog AssemblyPartsCatalog::fromJson(const Json& json)
{
    AssemblyPartsCatalog c;
    c.parts = reply::records<AssemblyPartSpec>(json, "parts", &AssemblyPartSpec::fromJson);
    // The count stated by the reply, stored beside the list without being compared with its
    // length.
    c.partCount = reply::requireInt(json, "partCount");
    reply::text(json, "assetsRoot");
    return c;
}

AssemblyProcessSpec AssemblyProcessSpec::fromJson(const Json& json)
{
    AssemblyProcessSpec s;
    s.processId = reply::text(json, "processId");
    s.displayName = reply::text(json, "displayName");
    reply::text(json, "partId");
    reply::text(json, "processSpecPath");
    reply::text(json, "cameraSource");
    s.fixtureFrameInBase = reply::poseOrEmpty(json, "fixtureFrameInBase");
    // Of the two poses in a process, only the fixture frame is kept; this one is read and dropped.
    reply::poseOrEmpty(json, "targetObjectPoseInFixture");
    reply::requireDouble(json, "pregraspDistanceMm");
    reply::requireDouble(json, "liftDistanceMm");
    reply::requireDouble(json, "preplaceDistanceMm");
    reply::requireDouble(json, "insertionDistanceMm");
    reply::requireDouble(json, "placeRetreatDistanceMm");
    reply::tolerantDoubleList(json, "insertionAxisLocal");
    s.sequence = reply::stringList(json, "sequence");
    return s;
}

AssemblyProcessesCatalog AssemblyProcessesCatalog::fromJson(const Json& json)
{
    AssemblyProcessesCatalog c;
    c.processes = reply::records<AssemblyProcessSpec>(json, "processes", &AssemblyProcessSpec::fromJson);
    // Unlike partCount in the parts catalog, this count is not stored, so the length of processes
    // is what callers have.
    reply::requireInt(json, "processCount");
    reply::text(json, "tasksRoot");
    return c;
}

AssemblyPoseEstimateResult AssemblyPoseEstimateResult::fromJson(const Json& json)
{
    AssemblyPoseEstimateResult r;
    r.sessionId = reply::text(json, "sessionId");
    reply::text(json, "partId");
    reply::text(json, "cameraSource");
    // The rank asked for falls back to the one used; the message names the asked one either way.
    const Json* requested = json_read::find(json, "requestedClusterRank");
    const Json* used = json_read::find(json, "clusterRank");
    // The fallback applies only when the requested rank is absent. With clusterRank 2 alone, the
    // check looks at 2 and passes; a requested rank that is present but not an integer throws,
    // even beside a good clusterRank.
    const Json* rank = requested ? requested : used;
    if (!rank || !reply::integerOf(*rank)) {
        throw JsonFormatError(json_read::missingFieldMessage("requestedClusterRank"));
    }
    // The record keeps the rank used; the one asked for is checked above and then dropped.
    r.clusterRank = reply::requireInt(json, "clusterRank");
    r.autoSelectedCluster = reply::trueOnly(json, "autoSelectedCluster");
    reply::text(json, "requestedDetectionMode");
    r.poseSource = reply::text(json, "poseSource");
    reply::text(json, "coarsePoseProvider");
    reply::trueOnly(json, "coarsePoseProviderReady");
    r.poseFallback = reply::optionalText(json, "poseFallback");
    reply::objectIfObject(json, "providerDebug");
    reply::readEstimateFit(json, r);
    reply::readEstimateFiles(json, r);
    return r;
}

// Fills the caller's estimate in place, so a throw halfway leaves it partly filled.
// AssemblyPoseEstimateResult::fromJson passes a local, which is then simply lost. The confidence
// is read but not kept.
void workstation_read::readEstimateFit(const Json& object, PoseEstimateCommon& estimate)
{
    estimate.objectPose = poseOrEmpty(object, "objectPose");
    requireDouble(object, "confidence");
    estimate.fitness = requireDouble(object, "fitness");
    estimate.rmse = requireDouble(object, "rmse");
}

void workstation_read::readEstimateFiles(const Json& object, PoseEstimateCommon& estimate)
{
    text(object, "modelCloudPath");
    text(object, "modelMeshPath");
    estimate.alignedModelPath = optionalText(object, "alignedModelPath");
    estimate.targetClusterPath = optionalText(object, "targetClusterPath");
    text(object, "resultPath");
    // Parses the nested part and drops it, so a part that AssemblyPartSpec::fromJson refuses also
    // refuses the estimate.
    AssemblyPartSpec::fromJson(objectOrEmpty(object, "part"));
}

// Reads the fields that come before the poses of a candidate. The accepted flag, reject reasons
// and score are dropped; the label, reachability and gripper width are what reaches the caller's
// object.
void workstation_read::readCandidateHead(const Json& object, PlanCandidateCommon& candidate)
{
    text(object, "graspFrameId");
    candidate.graspFrameLabel = text(object, "graspFrameLabel");
    requireDouble(object, "symmetryDeg");
    trueOnly(object, "accepted");
    stringList(object, "rejectReasons");
    requireDouble(object, "score");
    candidate.ikReachable = optionalBool(object, "ikReachable");
    candidate.gripperWidthMm = requireDouble(object, "gripperWidthMm");
}

AssemblyPlanCandidate AssemblyPlanCandidate::fromJson(const Json& json)
{
    AssemblyPlanCandidate c;
    reply::readCandidateHead(json, c);
    c.graspPose = reply::poseOrEmpty(json, "graspPose");
    c.graspPointPose = reply::poseOrEmpty(json, "graspPointPose");
    c.pregraspPose = reply::poseOrEmpty(json, "pregraspPose");
    c.liftPose = reply::poseOrEmpty(json, "liftPose");
    c.preplacePose = reply::poseOrEmpty(json, "preplacePose");
    c.placePose = reply::poseOrEmpty(json, "placePose");
    // The one pose that may stay unset: the others are assigned through poseOrEmpty whatever the
    // reply holds, while this one is assigned only when its object is there.
    if (const Json* insertion = reply::objectIfObject(json, "insertionPose")) {
        c.insertionPose = AssemblyPoseInfo::fromJson(*insertion);
    }
    c.retreatPose = reply::poseOrEmpty(json, "retreatPose");
    return c;
}

AssemblyProcessPlanResult AssemblyProcessPlanResult::fromJson(const Json& json)
{
    AssemblyProcessPlanResult r;
    // Works on the reply alone and stores nothing in the result. Being first, it reports a bad
    // alternative before any bad field of the plan itself.
    reply::checkAlternatives<AssemblyPlanCandidate>(json);
    r.sessionId = reply::text(json, "sessionId");
    reply::text(json, "partId");
    reply::text(json, "processId");
    reply::text(json, "cameraSource");
    reply::stringList(json, "sequence");
    reply::poseOrEmpty(json, "objectPose");
    r.targetObjectPose = reply::poseOrEmpty(json, "targetObjectPose");
    // A reply without a plan object is still read to the end; selectedPlan then keeps its default.
    if (const Json* selected = reply::objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = AssemblyPlanCandidate::fromJson(*selected);
    }
    reply::intMap(json, "rejectSummary");
    reply::objectIfObject(json, "framesForVisualization");
    AssemblyPartSpec::fromJson(reply::objectOrEmpty(json, "part"));
    // The process is kept in the result, while the part just above is parsed only to let its
    // errors through.
    r.process = AssemblyProcessSpec::fromJson(reply::objectOrEmpty(json, "process"));
    r.placePoseOverrideApplied = reply::trueOnly(json, "placePoseOverrideApplied");
    return r;
}
