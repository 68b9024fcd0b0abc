#include "workstation_print_bed.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace wr = workstation_read;

PrintBedPickupHealth PrintBedPickupHealth::fromJson(const Json& json)
{
    PrintBedPickupHealth h;
    wr::trueOnly(json, "ok");
    h.status = wr::text(json, "status", QStringLiteral("unknown"));
    wr::text(json, "workRoot");
    wr::text(json, "printerStationProfilesRoot");
    wr::text(json, "bedPickupRecipesRoot");
    h.printerCount = wr::requireInt(json, "printerCount");
    h.recipeCount = wr::requireInt(json, "recipeCount");
    wr::stringList(json, "supportedPrinterModels");
    wr::text(json, "cameraSource");
    wr::optionalBool(json, "open3dReady");
    wr::optionalText(json, "message");
    return h;
}

PrintBedPickupPrinterProfile PrintBedPickupPrinterProfile::fromJson(const Json& json)
{
    PrintBedPickupPrinterProfile p;
    p.printerId = wr::text(json, "printerId");
    p.printerModel = wr::text(json, "printerModel");
    wr::text(json, "profilePath");
    wr::poseOrEmpty(json, "stationFrameInBase");
    p.buildPlateFrameAtPickupInBase = wr::poseOrEmpty(json, "buildPlateFrameAtPickupInBase");
    wr::tolerantDoubleList(json, "buildPlateBoundsMm");
    p.observationPoses = wr::mapList(json, "observationPoses");
    wr::mapList(json, "pickupNoGoZonesInBase");
    wr::objectIfObject(json, "pickupReadySignal");
    wr::objectIfObject(json, "cooldownThresholds");
    wr::objectIfObject(json, "expectedParkState");
    wr::poseOrEmpty(json, "clearPrinterPoseInBase");
    return p;
}

PrintBedPickupPrintersCatalog PrintBedPickupPrintersCatalog::fromJson(const Json& json)
{
    PrintBedPickupPrintersCatalog c;
    c.printers = wr::records<PrintBedPickupPrinterProfile>(json, "printers", &PrintBedPickupPrinterProfile::fromJson);
    wr::requireInt(json, "printerCount");
    wr::text(json, "profilesRoot");
    return c;
}

PrintBedPickupRecipe PrintBedPickupRecipe::fromJson(const Json& json)
{
    PrintBedPickupRecipe r;
    r.recipeId = wr::text(json, "recipeId");
    r.displayName = wr::text(json, "displayName");
    wr::text(json, "recipePath");
    wr::text(json, "printerId");
    r.partId = wr::text(json, "partId");
    wr::text(json, "cameraSource");
    r.layoutMode = wr::text(json, "layoutMode", QStringLiteral("single_part_single_pick"));
    wr::objectIfObject(json, "scanPreset");
    wr::stringList(json, "pickupGraspFrameIds");
    r.bedClearanceMm = wr::requireDouble(json, "bedClearanceMm");
    r.detachMode = wr::text(json, "detachMode", QStringLiteral("cool_then_direct_pick"));
    wr::poseOrEmpty(json, "outfeedPoseInBase");
    wr::optionalBool(json, "requirePickupReady");
    return r;
}

PrintBedPickupRecipesCatalog PrintBedPickupRecipesCatalog::fromJson(const Json& json)
{
    PrintBedPickupRecipesCatalog c;
    c.recipes = wr::records<PrintBedPickupRecipe>(json, "recipes", &PrintBedPickupRecipe::fromJson);
    wr::requireInt(json, "recipeCount");
    wr::text(json, "recipesRoot");
    return c;
}

PrintBedPickupReadyCheck PrintBedPickupReadyCheck::fromJson(const Json& json)
{
    PrintBedPickupReadyCheck c;
    wr::text(json, "printerId");
    wr::text(json, "printerModel");
    c.ready = wr::trueOnly(json, "ready");
    wr::text(json, "workflowState");
    c.mode = wr::text(json, "mode", QStringLiteral("manual"));
    wr::trueOnly(json, "bridgeAvailable");
    wr::trueOnly(json, "manualAllowed");
    if (const Json* state = wr::objectIfObject(json, "reportedState")) {
        c.reportedState = *state;
    }
    wr::objectIfObject(json, "cooldownThresholds");
    c.reasons = wr::stringList(json, "reasons");
    wr::objectIfObject(json, "manualOverride");
    return c;
}

PrintBedPickupPoseEstimateResult PrintBedPickupPoseEstimateResult::fromJson(const Json& json)
{
    PrintBedPickupPoseEstimateResult r;
    r.sessionId = wr::text(json, "sessionId");
    wr::text(json, "printerId");
    wr::text(json, "recipeId");
    wr::text(json, "partId");
    wr::text(json, "cameraSource");
    wr::text(json, "poseSource");
    wr::text(json, "coarsePoseProvider");
    wr::optionalBool(json, "coarsePoseProviderReady");
    wr::text(json, "poseFallback");
    r.objectPose = wr::poseOrEmpty(json, "objectPose");
    wr::requireDouble(json, "confidence");
    r.fitness = wr::requireDouble(json, "fitness");
    r.rmse = wr::requireDouble(json, "rmse");
    wr::requireInt(json, "clusterRank");
    r.scenePath = wr::text(json, "scenePath");
    wr::text(json, "sceneSegmentedPath");
    wr::tolerantDoubleList(json, "buildPlateRoi");
    wr::objectIfObject(json, "buildPlateFilter");
    wr::text(json, "modelCloudPath");
    wr::text(json, "modelMeshPath");
    r.alignedModelPath = wr::optionalText(json, "alignedModelPath");
    r.targetClusterPath = wr::optionalText(json, "targetClusterPath");
    wr::text(json, "resultPath");
    AssemblyPartSpec::fromJson(wr::objectOrEmpty(json, "part"));
    return r;
}

PrintBedPickupPlanCandidate PrintBedPickupPlanCandidate::fromJson(const Json& json)
{
    PrintBedPickupPlanCandidate c;
    wr::text(json, "graspFrameId");
    c.graspFrameLabel = wr::text(json, "graspFrameLabel");
    wr::requireDouble(json, "symmetryDeg");
    wr::trueOnly(json, "accepted");
    wr::stringList(json, "rejectReasons");
    wr::requireDouble(json, "score");
    c.ikReachable = wr::optionalBool(json, "ikReachable");
    c.gripperWidthMm = wr::requireDouble(json, "gripperWidthMm");
    c.pregraspPose = wr::poseOrEmpty(json, "pregraspPose");
    c.graspPose = wr::poseOrEmpty(json, "graspPose");
    c.graspPointPose = wr::poseOrEmpty(json, "graspPointPose");
    c.initialLiftPose = wr::poseOrEmpty(json, "initialLiftPose");
    c.clearPrinterPose = wr::poseOrEmpty(json, "clearPrinterPose");
    c.outfeedPreplacePose = wr::poseOrEmpty(json, "outfeedPreplacePose");
    c.outfeedPlacePose = wr::poseOrEmpty(json, "outfeedPlacePose");
    c.retreatPose = wr::poseOrEmpty(json, "retreatPose");
    return c;
}

PrintBedPickupPlanResult PrintBedPickupPlanResult::fromJson(const Json& json)
{
    PrintBedPickupPlanResult r;
    wr::checkAlternatives<PrintBedPickupPlanCandidate>(json);
    r.sessionId = wr::text(json, "sessionId");
    r.printerId = wr::text(json, "printerId");
    r.recipeId = wr::text(json, "recipeId");
    wr::text(json, "partId");
    wr::text(json, "cameraSource");
    wr::trueOnly(json, "printerReadyRequired");
    wr::trueOnly(json, "printerReady");
    if (const Json* selected = wr::objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = PrintBedPickupPlanCandidate::fromJson(*selected);
    }
    wr::intMap(json, "rejectSummary");
    wr::objectIfObject(json, "framesForVisualization");
    PrintBedPickupPrinterProfile::fromJson(wr::objectOrEmpty(json, "printer"));
    PrintBedPickupRecipe::fromJson(wr::objectOrEmpty(json, "recipe"));
    AssemblyPartSpec::fromJson(wr::objectOrEmpty(json, "part"));
    r.readyCheck = PrintBedPickupReadyCheck::fromJson(wr::objectOrEmpty(json, "readyCheck"));
    return r;
}
