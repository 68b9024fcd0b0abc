/*
 * Declares the asynchronous client that pages use to run a print-bed pickup step by step. Each
 * call returns a task to be awaited, and its request goes through the single WorkstationRequests
 * member. The usual order follows the parameters: choose a printer and recipe, scan, then pass the
 * session id to the pose estimate, the plan and the execution.
 */
#pragma once

#include "models/workstation_point_cloud.h"
#include "models/workstation_print_bed.h"
#include "services/workstation_requests.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// A type of its own lets callers catch pickup failures separately while still handling them as a
// UserFacingError.
class PrintBedPickupServiceException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Client of the workstation service's print-bed pickup endpoints. Every call takes the base
// URL first; nothing is kept between calls.
class PrintBedPickupService {
public:
    using Matrix = workstation_read::MatrixRows;

    PrintBedPickupService();

    QCoro::Task<PrintBedPickupHealth> fetchHealth(QString baseUrl);
    QCoro::Task<PrintBedPickupPrintersCatalog> listPrinters(QString baseUrl);
    // Without a printer id the request names no printer to filter by.
    QCoro::Task<PrintBedPickupRecipesCatalog> listRecipes(QString baseUrl, std::optional<QString> printerId = std::nullopt);
    QCoro::Task<PrintBedPickupReadyCheck> checkReady(QString baseUrl, QString printerId);
    QCoro::Task<PrintBedPickupReadyCheck> markReady(QString baseUrl, QString printerId);
    QCoro::Task<PointCloudScanResult> startScan(QString baseUrl, QString printerId, QString recipeId,
                                                QString deviceBaseUrl, QString sessionHint);
    QCoro::Task<PrintBedPickupPoseEstimateResult> estimatePose(QString baseUrl, QString sessionId, QString printerId,
                                                               QString recipeId);
    QCoro::Task<PrintBedPickupPlanResult> plan(QString baseUrl, QString sessionId, QString printerId, QString recipeId,
                                               std::optional<Matrix> currentEefMatrix = std::nullopt);
    // Reports the execution; the reply's "selectedPlan" is read (absent or null fails on its
    // first required key).
    QCoro::Task<PrintBedPickupPlanCandidate> execute(QString baseUrl, QString sessionId, QString printerId,
                                                     QString recipeId);

    // Forwards to the request helper, which the calls above share, so it concerns the whole client
    // and not one request.
    void dispose() { _requests.dispose(); }
    // The reference points into this object and must not outlive it.
    WorkstationRequests& requests() { return _requests; }

private:
    WorkstationRequests _requests;
};
