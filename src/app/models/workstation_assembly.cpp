#include "workstation_assembly.h"

using namespace workstation_read;

AssemblyPoseInfo workstation_read::poseOrEmpty(const Json& object, std::string_view key)
{
    return AssemblyPoseInfo::fromJson(objectOrEmpty(object, key));
}

AssemblyPoseInfo AssemblyPoseInfo::fromJson(const Json& json)
{
    AssemblyPoseInfo p;
    TolerantMatrix m = tolerantMatrix4(json, "matrix");
    p.matrix = std::move(m.rows);
    p.matrixExact = m.exact;
    p.translationXyz = tolerantDoubleList(json, "translationXyz");
    return p;
}

AssemblyServiceHealth AssemblyServiceHealth::fromJson(const Json& json)
{
    AssemblyServiceHealth h;
    h.ok = trueOnly(json, "ok");
    h.status = text(json, "status", QStringLiteral("unknown"));
    text(json, "workRoot");
    text(json, "assemblyAssetsRoot");
    text(json, "assemblyTasksRoot");
    trueOnly(json, "assemblyPlannerReady");
    trueOnly(json, "foundationPoseReady");
    trueOnly(json, "megaPoseReady");
    text(json, "megaPoseStatus");
    h.supportedCameraSources = stringList(json, "supportedCameraSources");
    h.partCount = requireInt(json, "partCount");
    h.processCount = requireInt(json, "processCount");
    optionalBool(json, "open3dReady");
    optionalText(json, "message");
    text(json, "megaPoseMessage");
    return h;
}

AssemblyPartGraspFrame AssemblyPartGraspFrame::fromJson(const Json& json)
{
    text(json, "frameId");
    text(json, "label");
    optionalBool(json, "enabled");
    poseOrEmpty(json, "eefPoseInObject");
    return {};
}

AssemblyPartSpec AssemblyPartSpec::fromJson(const Json& json)
{
    AssemblyPartSpec s;
    s.graspFrames = records<AssemblyPartGraspFrame>(json, "graspFrames", &AssemblyPartGraspFrame::fromJson);
    s.partId = text(json, "partId");
    s.displayName = text(json, "displayName");
    text(json, "modelMeshPath");
    text(json, "modelCloudPath");
    text(json, "partSpecPath");
    text(json, "preferredDetectionMode");
    stringList(json, "cameraSources");
    tolerantDoubleList(json, "symmetryRotationsDeg");
    tolerantDoubleList(json, "graspPointOffsetInEef");
    tolerantDoubleList(json, "preferredApproachAxisLocal");
    tolerantDoubleList(json, "allowedGripperWidthMm");
    requireDouble(json, "collisionPaddingMm");
    s.templateNeedsReview = trueOnly(json, "templateNeedsReview");
    trueOnly(json, "ready");
    return s;
}

AssemblyPartsCatalog AssemblyPartsCatalog::fromJson(const Json& json)
{
    AssemblyPartsCatalog c;
    c.parts = records<AssemblyPartSpec>(json, "parts", &AssemblyPartSpec::fromJson);
    c.partCount = requireInt(json, "partCount");
    text(json, "assetsRoot");
    return c;
}

AssemblyProcessSpec AssemblyProcessSpec::fromJson(const Json& json)
{
    AssemblyProcessSpec s;
    s.processId = text(json, "processId");
    s.displayName = text(json, "displayName");
    text(json, "partId");
    text(json, "processSpecPath");
    text(json, "cameraSource");
    s.fixtureFrameInBase = poseOrEmpty(json, "fixtureFrameInBase");
    poseOrEmpty(json, "targetObjectPoseInFixture");
    requireDouble(json, "pregraspDistanceMm");
    requireDouble(json, "liftDistanceMm");
    requireDouble(json, "preplaceDistanceMm");
    requireDouble(json, "insertionDistanceMm");
    requireDouble(json, "placeRetreatDistanceMm");
    tolerantDoubleList(json, "insertionAxisLocal");
    s.sequence = stringList(json, "sequence");
    return s;
}

AssemblyProcessesCatalog AssemblyProcessesCatalog::fromJson(const Json& json)
{
    AssemblyProcessesCatalog c;
    c.processes = records<AssemblyProcessSpec>(json, "processes", &AssemblyProcessSpec::fromJson);
    requireInt(json, "processCount");
    text(json, "tasksRoot");
    return c;
}

AssemblyPoseEstimateResult AssemblyPoseEstimateResult::fromJson(const Json& json)
{
    AssemblyPoseEstimateResult r;
    r.sessionId = text(json, "sessionId");
    text(json, "partId");
    text(json, "cameraSource");
    // The rank asked for falls back to the one used; the message names the asked one either way.
    const Json* requested = json_read::find(json, "requestedClusterRank");
    const Json* used = json_read::find(json, "clusterRank");
    const Json* rank = requested ? requested : used;
    if (!rank || !integerOf(*rank)) {
        throw JsonFormatError(json_read::missingFieldMessage("requestedClusterRank"));
    }
    r.clusterRank = requireInt(json, "clusterRank");
    r.autoSelectedCluster = trueOnly(json, "autoSelectedCluster");
    text(json, "requestedDetectionMode");
    r.poseSource = text(json, "poseSource");
    text(json, "coarsePoseProvider");
    trueOnly(json, "coarsePoseProviderReady");
    r.poseFallback = optionalText(json, "poseFallback");
    objectIfObject(json, "providerDebug");
    r.objectPose = poseOrEmpty(json, "objectPose");
    requireDouble(json, "confidence");
    r.fitness = requireDouble(json, "fitness");
    r.rmse = requireDouble(json, "rmse");
    text(json, "modelCloudPath");
    text(json, "modelMeshPath");
    r.alignedModelPath = optionalText(json, "alignedModelPath");
    r.targetClusterPath = optionalText(json, "targetClusterPath");
    text(json, "resultPath");
    AssemblyPartSpec::fromJson(objectOrEmpty(json, "part"));
    return r;
}

AssemblyPlanCandidate AssemblyPlanCandidate::fromJson(const Json& json)
{
    AssemblyPlanCandidate c;
    text(json, "graspFrameId");
    c.graspFrameLabel = text(json, "graspFrameLabel");
    requireDouble(json, "symmetryDeg");
    trueOnly(json, "accepted");
    stringList(json, "rejectReasons");
    requireDouble(json, "score");
    c.ikReachable = optionalBool(json, "ikReachable");
    c.gripperWidthMm = requireDouble(json, "gripperWidthMm");
    c.graspPose = poseOrEmpty(json, "graspPose");
    c.graspPointPose = poseOrEmpty(json, "graspPointPose");
    c.pregraspPose = poseOrEmpty(json, "pregraspPose");
    c.liftPose = poseOrEmpty(json, "liftPose");
    c.preplacePose = poseOrEmpty(json, "preplacePose");
    c.placePose = poseOrEmpty(json, "placePose");
    if (const Json* insertion = objectIfObject(json, "insertionPose")) {
        c.insertionPose = AssemblyPoseInfo::fromJson(*insertion);
    }
    c.retreatPose = poseOrEmpty(json, "retreatPose");
    return c;
}

AssemblyProcessPlanResult AssemblyProcessPlanResult::fromJson(const Json& json)
{
    AssemblyProcessPlanResult r;
    checkAlternatives<AssemblyPlanCandidate>(json);
    r.sessionId = text(json, "sessionId");
    text(json, "partId");
    text(json, "processId");
    text(json, "cameraSource");
    stringList(json, "sequence");
    poseOrEmpty(json, "objectPose");
    r.targetObjectPose = poseOrEmpty(json, "targetObjectPose");
    if (const Json* selected = objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = AssemblyPlanCandidate::fromJson(*selected);
    }
    intMap(json, "rejectSummary");
    objectIfObject(json, "framesForVisualization");
    AssemblyPartSpec::fromJson(objectOrEmpty(json, "part"));
    r.process = AssemblyProcessSpec::fromJson(objectOrEmpty(json, "process"));
    r.placePoseOverrideApplied = trueOnly(json, "placePoseOverrideApplied");
    return r;
}
