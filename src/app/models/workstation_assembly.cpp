#include "workstation_assembly.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace wr = workstation_read;

AssemblyPoseInfo workstation_read::poseOrEmpty(const Json& object, std::string_view key)
{
    return AssemblyPoseInfo::fromJson(wr::objectOrEmpty(object, key));
}

AssemblyPoseInfo AssemblyPoseInfo::fromJson(const Json& json)
{
    AssemblyPoseInfo p;
    wr::TolerantMatrix m = wr::tolerantMatrix4(json, "matrix");
    p.matrix = std::move(m.rows);
    p.matrixExact = m.exact;
    p.translationXyz = wr::tolerantDoubleList(json, "translationXyz");
    return p;
}

AssemblyServiceHealth AssemblyServiceHealth::fromJson(const Json& json)
{
    AssemblyServiceHealth h;
    h.ok = wr::trueOnly(json, "ok");
    h.status = wr::text(json, "status", QStringLiteral("unknown"));
    wr::text(json, "workRoot");
    wr::text(json, "assemblyAssetsRoot");
    wr::text(json, "assemblyTasksRoot");
    wr::trueOnly(json, "assemblyPlannerReady");
    wr::trueOnly(json, "foundationPoseReady");
    wr::trueOnly(json, "megaPoseReady");
    wr::text(json, "megaPoseStatus");
    h.supportedCameraSources = wr::stringList(json, "supportedCameraSources");
    h.partCount = wr::requireInt(json, "partCount");
    h.processCount = wr::requireInt(json, "processCount");
    wr::optionalBool(json, "open3dReady");
    wr::optionalText(json, "message");
    wr::text(json, "megaPoseMessage");
    return h;
}

AssemblyPartGraspFrame AssemblyPartGraspFrame::fromJson(const Json& json)
{
    wr::text(json, "frameId");
    wr::text(json, "label");
    wr::optionalBool(json, "enabled");
    wr::poseOrEmpty(json, "eefPoseInObject");
    return {};
}

AssemblyPartSpec AssemblyPartSpec::fromJson(const Json& json)
{
    AssemblyPartSpec s;
    s.graspFrames = wr::records<AssemblyPartGraspFrame>(json, "graspFrames", &AssemblyPartGraspFrame::fromJson);
    s.partId = wr::text(json, "partId");
    s.displayName = wr::text(json, "displayName");
    wr::text(json, "modelMeshPath");
    wr::text(json, "modelCloudPath");
    wr::text(json, "partSpecPath");
    wr::text(json, "preferredDetectionMode");
    wr::stringList(json, "cameraSources");
    wr::tolerantDoubleList(json, "symmetryRotationsDeg");
    wr::tolerantDoubleList(json, "graspPointOffsetInEef");
    wr::tolerantDoubleList(json, "preferredApproachAxisLocal");
    wr::tolerantDoubleList(json, "allowedGripperWidthMm");
    wr::requireDouble(json, "collisionPaddingMm");
    s.templateNeedsReview = wr::trueOnly(json, "templateNeedsReview");
    wr::trueOnly(json, "ready");
    return s;
}

AssemblyPartsCatalog AssemblyPartsCatalog::fromJson(const Json& json)
{
    AssemblyPartsCatalog c;
    c.parts = wr::records<AssemblyPartSpec>(json, "parts", &AssemblyPartSpec::fromJson);
    c.partCount = wr::requireInt(json, "partCount");
    wr::text(json, "assetsRoot");
    return c;
}

AssemblyProcessSpec AssemblyProcessSpec::fromJson(const Json& json)
{
    AssemblyProcessSpec s;
    s.processId = wr::text(json, "processId");
    s.displayName = wr::text(json, "displayName");
    wr::text(json, "partId");
    wr::text(json, "processSpecPath");
    wr::text(json, "cameraSource");
    s.fixtureFrameInBase = wr::poseOrEmpty(json, "fixtureFrameInBase");
    wr::poseOrEmpty(json, "targetObjectPoseInFixture");
    wr::requireDouble(json, "pregraspDistanceMm");
    wr::requireDouble(json, "liftDistanceMm");
    wr::requireDouble(json, "preplaceDistanceMm");
    wr::requireDouble(json, "insertionDistanceMm");
    wr::requireDouble(json, "placeRetreatDistanceMm");
    wr::tolerantDoubleList(json, "insertionAxisLocal");
    s.sequence = wr::stringList(json, "sequence");
    return s;
}

AssemblyProcessesCatalog AssemblyProcessesCatalog::fromJson(const Json& json)
{
    AssemblyProcessesCatalog c;
    c.processes = wr::records<AssemblyProcessSpec>(json, "processes", &AssemblyProcessSpec::fromJson);
    wr::requireInt(json, "processCount");
    wr::text(json, "tasksRoot");
    return c;
}

AssemblyPoseEstimateResult AssemblyPoseEstimateResult::fromJson(const Json& json)
{
    AssemblyPoseEstimateResult r;
    r.sessionId = wr::text(json, "sessionId");
    wr::text(json, "partId");
    wr::text(json, "cameraSource");
    // The rank asked for falls back to the one used; the message names the asked one either way.
    const Json* requested = json_read::find(json, "requestedClusterRank");
    const Json* used = json_read::find(json, "clusterRank");
    const Json* rank = requested ? requested : used;
    if (!rank || !wr::integerOf(*rank)) {
        throw JsonFormatError(json_read::missingFieldMessage("requestedClusterRank"));
    }
    r.clusterRank = wr::requireInt(json, "clusterRank");
    r.autoSelectedCluster = wr::trueOnly(json, "autoSelectedCluster");
    wr::text(json, "requestedDetectionMode");
    r.poseSource = wr::text(json, "poseSource");
    wr::text(json, "coarsePoseProvider");
    wr::trueOnly(json, "coarsePoseProviderReady");
    r.poseFallback = wr::optionalText(json, "poseFallback");
    wr::objectIfObject(json, "providerDebug");
    r.objectPose = wr::poseOrEmpty(json, "objectPose");
    wr::requireDouble(json, "confidence");
    r.fitness = wr::requireDouble(json, "fitness");
    r.rmse = wr::requireDouble(json, "rmse");
    wr::text(json, "modelCloudPath");
    wr::text(json, "modelMeshPath");
    r.alignedModelPath = wr::optionalText(json, "alignedModelPath");
    r.targetClusterPath = wr::optionalText(json, "targetClusterPath");
    wr::text(json, "resultPath");
    AssemblyPartSpec::fromJson(wr::objectOrEmpty(json, "part"));
    return r;
}

AssemblyPlanCandidate AssemblyPlanCandidate::fromJson(const Json& json)
{
    AssemblyPlanCandidate c;
    wr::text(json, "graspFrameId");
    c.graspFrameLabel = wr::text(json, "graspFrameLabel");
    wr::requireDouble(json, "symmetryDeg");
    wr::trueOnly(json, "accepted");
    wr::stringList(json, "rejectReasons");
    wr::requireDouble(json, "score");
    c.ikReachable = wr::optionalBool(json, "ikReachable");
    c.gripperWidthMm = wr::requireDouble(json, "gripperWidthMm");
    c.graspPose = wr::poseOrEmpty(json, "graspPose");
    c.graspPointPose = wr::poseOrEmpty(json, "graspPointPose");
    c.pregraspPose = wr::poseOrEmpty(json, "pregraspPose");
    c.liftPose = wr::poseOrEmpty(json, "liftPose");
    c.preplacePose = wr::poseOrEmpty(json, "preplacePose");
    c.placePose = wr::poseOrEmpty(json, "placePose");
    if (const Json* insertion = wr::objectIfObject(json, "insertionPose")) {
        c.insertionPose = AssemblyPoseInfo::fromJson(*insertion);
    }
    c.retreatPose = wr::poseOrEmpty(json, "retreatPose");
    return c;
}

AssemblyProcessPlanResult AssemblyProcessPlanResult::fromJson(const Json& json)
{
    AssemblyProcessPlanResult r;
    wr::checkAlternatives<AssemblyPlanCandidate>(json);
    r.sessionId = wr::text(json, "sessionId");
    wr::text(json, "partId");
    wr::text(json, "processId");
    wr::text(json, "cameraSource");
    wr::stringList(json, "sequence");
    wr::poseOrEmpty(json, "objectPose");
    r.targetObjectPose = wr::poseOrEmpty(json, "targetObjectPose");
    if (const Json* selected = wr::objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = AssemblyPlanCandidate::fromJson(*selected);
    }
    wr::intMap(json, "rejectSummary");
    wr::objectIfObject(json, "framesForVisualization");
    AssemblyPartSpec::fromJson(wr::objectOrEmpty(json, "part"));
    r.process = AssemblyProcessSpec::fromJson(wr::objectOrEmpty(json, "process"));
    r.placePoseOverrideApplied = wr::trueOnly(json, "placePoseOverrideApplied");
    return r;
}
