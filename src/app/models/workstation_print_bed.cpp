/*
 * Turns replies of the print-bed pickup endpoints into structs, using the shared readers for
 * single fields and nested fromJson calls for catalogs and plans. Many fields are read without
 * being stored; where such a read is a requiring one or a nested fromJson, its failure still
 * rejects the reply. Nothing is carried between calls, and the first exception abandons the struct
 * being filled.
 */
#include "workstation_print_bed.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace reply = workstation_read;

PrintBedPickupHealth PrintBedPickupHealth::fromJson(const Json& json)
{
    PrintBedPickupHealth h;
    // The result is dropped and trueOnly accepts any kind of value, so a reply with "ok" false
    // still converts; callers see only the status text.
    reply::trueOnly(json, "ok");
    h.status = reply::text(json, "status", QStringLiteral("unknown"));
    reply::text(json, "workRoot");
    reply::text(json, "printerStationProfilesRoot");
    reply::text(json, "bedPickupRecipesRoot");
    // Both counts must be readable as whole numbers. A real is cut toward zero, so 3.0 gives 3,
    // and an absent count throws.
    h.printerCount = reply::requireInt(json, "printerCount");
    h.recipeCount = reply::requireInt(json, "recipeCount");
    reply::stringList(json, "supportedPrinterModels");
    reply::text(json, "cameraSource");
    reply::optionalBool(json, "open3dReady");
    reply::optionalText(json, "message");
    return h;
}

PrintBedPickupPrinterProfile PrintBedPickupPrinterProfile::fromJson(const Json& json)
{
    PrintBedPickupPrinterProfile p;
    p.printerId = reply::text(json, "printerId");
    p.printerModel = reply::text(json, "printerModel");
    reply::text(json, "profilePath");
    reply::poseOrEmpty(json, "stationFrameInBase");
    p.buildPlateFrameAtPickupInBase = reply::poseOrEmpty(json, "buildPlateFrameAtPickupInBase");
    reply::tolerantDoubleList(json, "buildPlateBoundsMm");
    // Keeps only the items that are JSON objects. Others are dropped without an error, so the list
    // can be shorter than the one sent.
    p.observationPoses = reply::mapList(json, "observationPoses");
    reply::mapList(json, "pickupNoGoZonesInBase");
    reply::objectIfObject(json, "pickupReadySignal");
    reply::objectIfObject(json, "cooldownThresholds");
    reply::objectIfObject(json, "expectedParkState");
    reply::poseOrEmpty(json, "clearPrinterPoseInBase");
    return p;
}

PrintBedPickupPrintersCatalog PrintBedPickupPrintersCatalog::fromJson(const Json& json)
{
    PrintBedPickupPrintersCatalog c;
    // Profiles are converted before printerCount is checked, so an error inside a profile surfaces
    // first.
    c.printers =
        reply::records<PrintBedPickupPrinterProfile>(json, "printers", &PrintBedPickupPrinterProfile::fromJson);
    // The count must be present, but it is neither stored nor compared with the number of profiles
    // read.
    reply::requireInt(json, "printerCount");
    reply::text(json, "profilesRoot");
    return c;
}

PrintBedPickupRecipe PrintBedPickupRecipe::fromJson(const Json& json)
{
    PrintBedPickupRecipe r;
    r.recipeId = reply::text(json, "recipeId");
    r.displayName = reply::text(json, "displayName");
    reply::text(json, "recipePath");
    reply::text(json, "printerId");
    r.partId = reply::text(json, "partId");
    reply::text(json, "cameraSource");
    // The fallback stands in when the field gives no text, as when it is absent. Another text is
    // kept as sent, with no check against known modes; detachMode below works the same way.
    r.layoutMode = reply::text(json, "layoutMode", QStringLiteral("single_part_single_pick"));
    reply::objectIfObject(json, "scanPreset");
    reply::stringList(json, "pickupGraspFrameIds");
    // The one field this conversion demands by itself. PrintBedPickupPlanResult::fromJson also
    // runs this conversion, so the demand reaches plan replies too.
    r.bedClearanceMm = reply::requireDouble(json, "bedClearanceMm");
    r.detachMode = reply::text(json, "detachMode", QStringLiteral("cool_then_direct_pick"));
    reply::poseOrEmpty(json, "outfeedPoseInBase");
    reply::optionalBool(json, "requirePickupReady");
    return r;
}

PrintBedPickupRecipesCatalog PrintBedPickupRecipesCatalog::fromJson(const Json& json)
{
    PrintBedPickupRecipesCatalog c;
    c.recipes = reply::records<PrintBedPickupRecipe>(json, "recipes", &PrintBedPickupRecipe::fromJson);
    reply::requireInt(json, "recipeCount");
    reply::text(json, "recipesRoot");
    return c;
}

PrintBedPickupReadyCheck PrintBedPickupReadyCheck::fromJson(const Json& json)
{
    PrintBedPickupReadyCheck c;
    reply::text(json, "printerId");
    reply::text(json, "printerModel");
    // Anything but a JSON true means not ready: absent, null, 1 and the text "true" all give
    // false.
    c.ready = reply::trueOnly(json, "ready");
    reply::text(json, "workflowState");
    c.mode = reply::text(json, "mode", QStringLiteral("manual"));
    reply::trueOnly(json, "bridgeAvailable");
    reply::trueOnly(json, "manualAllowed");
    // Without an object here the member keeps its default, an empty object, so readers of
    // reportedState can look up keys without first testing its kind.
    if (const Json* state = reply::objectIfObject(json, "reportedState")) {
        c.reportedState = *state;
    }
    reply::objectIfObject(json, "cooldownThresholds");
    c.reasons = reply::stringList(json, "reasons");
    reply::objectIfObject(json, "manualOverride");
    return c;
}

PrintBedPickupPoseEstimateResult PrintBedPickupPoseEstimateResult::fromJson(const Json& json)
{
    PrintBedPickupPoseEstimateResult r;
    r.sessionId = reply::text(json, "sessionId");
    reply::text(json, "printerId");
    reply::text(json, "recipeId");
    reply::text(json, "partId");
    reply::text(json, "cameraSource");
    reply::text(json, "poseSource");
    reply::text(json, "coarsePoseProvider");
    reply::optionalBool(json, "coarsePoseProviderReady");
    reply::text(json, "poseFallback");
    // Fills members of the PoseEstimateCommon base; readEstimateFiles below does the same for
    // another part of it. Only scenePath belongs to this struct itself.
    reply::readEstimateFit(json, r);
    reply::requireInt(json, "clusterRank");
    r.scenePath = reply::text(json, "scenePath");
    reply::text(json, "sceneSegmentedPath");
    reply::tolerantDoubleList(json, "buildPlateRoi");
    reply::objectIfObject(json, "buildPlateFilter");
    reply::readEstimateFiles(json, r);
    return r;
}

PrintBedPickupPlanCandidate PrintBedPickupPlanCandidate::fromJson(const Json& json)
{
    PrintBedPickupPlanCandidate c;
    // Reads the part shared through PlanCandidateCommon; the pose reads below add the key poses,
    // each under a JSON key equal to its member name.
    reply::readCandidateHead(json, c);
    c.pregraspPose = reply::poseOrEmpty(json, "pregraspPose");
    c.graspPose = reply::poseOrEmpty(json, "graspPose");
    c.graspPointPose = reply::poseOrEmpty(json, "graspPointPose");
    c.initialLiftPose = reply::poseOrEmpty(json, "initialLiftPose");
    c.clearPrinterPose = reply::poseOrEmpty(json, "clearPrinterPose");
    c.outfeedPreplacePose = reply::poseOrEmpty(json, "outfeedPreplacePose");
    c.outfeedPlacePose = reply::poseOrEmpty(json, "outfeedPlacePose");
    c.retreatPose = reply::poseOrEmpty(json, "retreatPose");
    return c;
}

PrintBedPickupPlanResult PrintBedPickupPlanResult::fromJson(const Json& json)
{
    PrintBedPickupPlanResult r;
    // Runs ahead of all field reads, so an exception from it comes before one about the selected
    // plan. The alternatives themselves are not stored in the result.
    reply::checkAlternatives<PrintBedPickupPlanCandidate>(json);
    r.sessionId = reply::text(json, "sessionId");
    r.printerId = reply::text(json, "printerId");
    r.recipeId = reply::text(json, "recipeId");
    reply::text(json, "partId");
    reply::text(json, "cameraSource");
    reply::trueOnly(json, "printerReadyRequired");
    reply::trueOnly(json, "printerReady");
    // Absent or not an object leaves selectedPlan without a value. An object must convert
    // completely: an error inside it rejects the whole plan reply rather than counting as no plan.
    if (const Json* selected = reply::objectIfObject(json, "selectedPlan")) {
        r.selectedPlan = PrintBedPickupPlanCandidate::fromJson(*selected);
    }
    // Dropped, but a count that cannot be read as a whole number still throws, naming the entry's
    // own key.
    reply::intMap(json, "rejectSummary");
    reply::objectIfObject(json, "framesForVisualization");
    PrintBedPickupPrinterProfile::fromJson(reply::objectOrEmpty(json, "printer"));
    // Converted only for its checks. An absent recipe becomes an empty object, in which
    // bedClearanceMm is missing, so a plan reply without a recipe throws at this line.
    PrintBedPickupRecipe::fromJson(reply::objectOrEmpty(json, "recipe"));
    AssemblyPartSpec::fromJson(reply::objectOrEmpty(json, "part"));
    // An absent readyCheck yields the cautious defaults: ready false, mode "manual", an empty
    // reportedState and no reasons.
    r.readyCheck = PrintBedPickupReadyCheck::fromJson(reply::objectOrEmpty(json, "readyCheck"));
    return r;
}
