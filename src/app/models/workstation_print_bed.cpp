#include "workstation_print_bed.h"

using namespace workstation_read;

PrintBedPickupHealth PrintBedPickupHealth::fromJson(const Json& json)
{
    PrintBedPickupHealth h;
    trueOnly(json, "ok");
    h.status = text(json, "status", QStringLiteral("unknown"));
    text(json, "workRoot");
    text(json, "printerStationProfilesRoot");
    text(json, "bedPickupRecipesRoot");
    h.printerCount = requireInt(json, "printerCount");
    h.recipeCount = requireInt(json, "recipeCount");
    stringList(json, "supportedPrinterModels");
    text(json, "cameraSource");
    optionalBool(json, "open3dReady");
    optionalText(json, "message");
    return h;
}

PrintBedPickupPrinterProfile PrintBedPickupPrinterProfile::fromJson(const Json& json)
{
    PrintBedPickupPrinterProfile p;
    p.printerId = text(json, "printerId");
    p.printerModel = text(json, "printerModel");
    text(json, "profilePath");
    poseOrEmpty(json, "stationFrameInBase");
    p.buildPlateFrameAtPickupInBase = poseOrEmpty(json, "buildPlateFrameAtPickupInBase");
    tolerantDoubleList(json, "buildPlateBoundsMm");
    p.observationPoses = mapList(json, "observationPoses");
    mapList(json, "pickupNoGoZonesInBase");
    objectIfObject(json, "pickupReadySignal");
    objectIfObject(json, "cooldownThresholds");
    objectIfObject(json, "expectedParkState");
    poseOrEmpty(json, "clearPrinterPoseInBase");
    return p;
}

PrintBedPickupPrintersCatalog PrintBedPickupPrintersCatalog::fromJson(const Json& json)
{
    PrintBedPickupPrintersCatalog c;
    c.printers = records<PrintBedPickupPrinterProfile>(json, "printers", &PrintBedPickupPrinterProfile::fromJson);
    requireInt(json, "printerCount");
    text(json, "profilesRoot");
    return c;
}

PrintBedPickupRecipe PrintBedPickupRecipe::fromJson(const Json& json)
{
    PrintBedPickupRecipe r;
    r.recipeId = text(json, "recipeId");
    r.displayName = text(json, "displayName");
    text(json, "recipePath");
    text(json, "printerId");
    r.partId = text(json, "partId");
    text(json, "cameraSource");
    r.layoutMode = text(json, "layoutMode", QStringLiteral("single_part_single_pick"));
    objectIfObject(json, "scanPreset");
    stringList(json, "pickupGraspFrameIds");
    r.bedClearanceMm = requireDouble(json, "bedClearanceMm");
    r.detachMode = text(json, "detachMode", QStringLiteral("cool_then_direct_pick"));
    poseOrEmpty(json, "outfeedPoseInBase");
    optionalBool(json, "requirePickupReady");
    return r;
}

PrintBedPickupRecipesCatalog PrintBedPickupRecipesCatalog::fromJson(const Json& json)
{
    PrintBedPickupRecipesCatalog c;
    c.recipes = records<PrintBedPickupRecipe>(json, "recipes", &PrintBedPickupRecipe::fromJson);
    requireInt(json, "recipeCount");
    text(json, "recipesRoot");
    return c;
}

PrintBedPickupReadyCheck PrintBedPickupReadyCheck::fromJson(const Json& json)
{
    PrintBedPickupReadyCheck c;
    text(json, "printerId");
    text(json, "printerModel");
    c.ready = trueOnly(json, "ready");
    text(json, "workflowState");
    c.mode = text(json, "mode", QStringLiteral("manual"));
    trueOnly(json, "bridgeAvailable");
    trueOnly(json, "manualAllowed");
    if (const Json* state = objectIfObject(json, "reportedState")) {
        c.reportedState = *state;
    }
    objectIfObject(json, "cooldownThresholds");
    c.reasons = stringList(json, "reasons");
    objectIfObject(json, "manualOverride");
    return c;
}

PrintBedPickupPoseEstimateResult PrintBedPickupPoseEstimateResult::fromJson(const Json& json)
{
    PrintBedPickupPoseEstimateResult r;
    r.sessionId = text(json, "sessionId");
    text(json, "printerId");
    text(json, "recipeId");
    text(json, "partId");
    text(json, "cameraSource");
    text(json, "poseSource");
    text(json, "coarsePoseProvider");
    optionalBool(json, "coarsePoseProviderReady");
    text(json, "poseFallback");
    r.objectPose = poseOrEmpty(json, "objectPose");
    requireDouble(json, "confidence");
    r.fitness = requireDouble(json, "fitness");
    r.rmse = requireDouble(json, "rmse");
    requireInt(json, "clusterRank");
    r.scenePath = text(json, "scenePath");
    text(json, "sceneSegmentedPath");
    tolerantDoubleList(json, "buildPlateRoi");
    objectIfObject(json, "buildPlateFilter");
    text(json, "modelCloudPath");
    text(json, "modelMeshPath");
    r.alignedModelPath = optionalText(json, "alignedModelPath");
    r.targetClusterPath = optionalText(json, "targetClusterPath");
    text(json, "resultPath");
    AssemblyPartSpec::fromJson(objectOrEmpty(json, "part"));
    return r;
}

PrintBedPickupPlanCandidate PrintBedPickupPlanCandidate::fromJson(const Json& json)
{
    PrintBedPickupPlanCandidate c;
    text(json, "graspFrameId");
    c.graspFrameLabel = text(json, "graspFrameLabel");
    requireDouble(json, "symmetryDeg");
    trueOnly(json, "accepted");
    stringList(json, "rejectReasons");
    requireDouble(json, "score");
    c.ikReachable = optionalBool(json, "ikReachable");
    c.gripperWidthMm = requireDouble(json, "gripperWidthMm");
    c.pregraspPose = poseOrEmpty(json, "pregraspPose");
    c.graspPose = poseOrEmpty(json, "graspPose");
    c.graspPointPose = poseOrEmpty(json, "graspPointPose");
    c.initialLiftPose = poseOrEmpty(json, "initialLiftPose");
    c.clearPrinterPose = poseOrEmpty(json, "clearPrinterPose");
    c.outfeedPreplacePose = poseOrEmpty(json, "outfeedPreplacePose");
    c.outfeedPlacePose = poseOrEmpty(json, "outfeedPlacePose");
    c.retreatPose = poseOrEmpty(json, "retreatPose");
    return c;
}

PrintBedPickupPlanResult PrintBedPickupPlanResult::fromJson(const Json& json)
{
    PrintBedPickupPlanResult r;
    checkAlternatives<PrintBedPickupPlanCandidate>(json);
    r.sessionId = text(json, "sessionId");
    r.printerId = text(json, "printerId");
    r.recipeId = text(json, "recipeId");
    text(json, "partId");
    text(json, "cameraSource");
    trueOnly(json, "printerReadyRequired");
    trueOnly(json, "printerReady");
    if (const Json* selected = objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = PrintBedPickupPlanCandidate::fromJson(*selected);
    }
    intMap(json, "rejectSummary");
    objectIfObject(json, "framesForVisualization");
    PrintBedPickupPrinterProfile::fromJson(objectOrEmpty(json, "printer"));
    PrintBedPickupRecipe::fromJson(objectOrEmpty(json, "recipe"));
    AssemblyPartSpec::fromJson(objectOrEmpty(json, "part"));
    r.readyCheck = PrintBedPickupReadyCheck::fromJson(objectOrEmpty(json, "readyCheck"));
    return r;
}
