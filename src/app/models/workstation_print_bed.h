#pragma once

#include "models/workstation_assembly.h"

#include <QList>
#include <QString>

#include <optional>

// Replies of the print-bed pickup endpoints of the workstation service (the scan replies with a
// PointCloudScanResult). Every real list is tolerant; fromJson throws JsonFormatError.

struct PrintBedPickupHealth {
    QString status;
    qint64 printerCount = 0;
    qint64 recipeCount = 0;

    static PrintBedPickupHealth fromJson(const Json& json);
};

struct PrintBedPickupPrinterProfile {
    QString printerId;
    QString printerModel;
    AssemblyPoseInfo buildPlateFrameAtPickupInBase;
    // Held as the service sent them.
    QList<Json> observationPoses;

    static PrintBedPickupPrinterProfile fromJson(const Json& json);
};

struct PrintBedPickupPrintersCatalog {
    QList<PrintBedPickupPrinterProfile> printers;

    static PrintBedPickupPrintersCatalog fromJson(const Json& json);
};

struct PrintBedPickupRecipe {
    QString recipeId;
    QString displayName;
    QString partId;
    QString layoutMode;
    double bedClearanceMm = 0;
    QString detachMode;

    static PrintBedPickupRecipe fromJson(const Json& json);
};

struct PrintBedPickupRecipesCatalog {
    QList<PrintBedPickupRecipe> recipes;

    static PrintBedPickupRecipesCatalog fromJson(const Json& json);
};

// Never fails (a nested pose aside, there is none).
struct PrintBedPickupReadyCheck {
    bool ready = false;
    QString mode = QStringLiteral("manual");
    // As the printer reported it ("hotendTemperatureC", "bedTemperatureC", ...).
    Json reportedState = Json::object();
    QList<QString> reasons;

    static PrintBedPickupReadyCheck fromJson(const Json& json);
};

struct PrintBedPickupPoseEstimateResult : PoseEstimateCommon {
    // The scanned scene as a PLY file.
    QString scenePath;

    static PrintBedPickupPoseEstimateResult fromJson(const Json& json);
};

// One planned pickup with its key poses; also what the execute endpoint returns.
struct PrintBedPickupPlanCandidate : PlanCandidateCommon {
    AssemblyPoseInfo initialLiftPose;
    AssemblyPoseInfo clearPrinterPose;
    AssemblyPoseInfo outfeedPreplacePose;
    AssemblyPoseInfo outfeedPlacePose;

    static PrintBedPickupPlanCandidate fromJson(const Json& json);
};

struct PrintBedPickupPlanResult {
    QString sessionId;
    QString printerId;
    QString recipeId;
    // None: no executable plan.
    std::optional<PrintBedPickupPlanCandidate> selectedPlan;
    PrintBedPickupReadyCheck readyCheck;

    static PrintBedPickupPlanResult fromJson(const Json& json);
};
