/*
 * Carries the print-bed pickup steps to the workstation service, one request per method. Two
 * helpers build the common part of the bodies: printerBody for steps that need only the printer,
 * sessionBody for those that continue a scan session. Each method adds its own keys, awaits the
 * reply and returns it as a typed result. The session, printer and recipe ids are passed in again
 * at each step, so the caller must keep them consistent from pose estimate to plan to execute.
 */
#include "print_bed_pickup_service.h"

#include "models/workstation_fast_read.h"

namespace {
// Returns a fresh object by value, so each caller can add keys without affecting another request.
Json printerBody(const QString& printerId)
{
    Json body = Json::object();
    body["printerId"] = printerId.toStdString();
    return body;
}

// The session a step continues, with the printer and recipe it runs for.
Json sessionBody(const QString& sessionId, const QString& printerId, const QString& recipeId)
{
    Json body = Json::object();
    body["sessionId"] = sessionId.toStdString();
    body["printerId"] = printerId.toStdString();
    body["recipeId"] = recipeId.toStdString();
    return body;
}
}  // namespace

PrintBedPickupService::PrintBedPickupService()
    : _requests(QStringLiteral("打印板取件服务"), [](const QString& message) { throw PrintBedPickupServiceException(message); })
{
}

QCoro::Task<PrintBedPickupHealth> PrintBedPickupService::fetchHealth(QString baseUrl)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/health"));
    const Json reply = co_await _requests.getObject(url);
    co_return PrintBedPickupHealth::fromJson(reply);
}

QCoro::Task<PrintBedPickupPrintersCatalog> PrintBedPickupService::listPrinters(QString baseUrl)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/printers"));
    const Json reply = co_await _requests.getObject(url);
    co_return PrintBedPickupPrintersCatalog::fromJson(reply);
}

QCoro::Task<PrintBedPickupRecipesCatalog> PrintBedPickupService::listRecipes(QString baseUrl, std::optional<QString> printerId)
{
    // The printer filter goes into the query as an optional, unlike the other steps, where the
    // printer id is a required part of the body.
    const QUrl url =
        _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/recipes"), QStringLiteral("printerId"), printerId);
    const Json reply = co_await _requests.getObject(url);
    co_return PrintBedPickupRecipesCatalog::fromJson(reply);
}

QCoro::Task<PrintBedPickupReadyCheck> PrintBedPickupService::checkReady(QString baseUrl, QString printerId)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/check-ready"));
    Json body = printerBody(printerId);
    // A constant, not a measured state: this client never reports the arm as busy, so a caller
    // that cares must check that before calling.
    body["robotBusy"] = false;
    const Json reply = co_await _requests.postObject(url, body);
    co_return PrintBedPickupReadyCheck::fromJson(reply);
}

QCoro::Task<PrintBedPickupReadyCheck> PrintBedPickupService::markReady(QString baseUrl, QString printerId)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/mark-ready"));
    Json body = printerBody(printerId);
    // Only the ready state can be set through this method; there is no parameter for withdrawing
    // it.
    body["ready"] = true;
    // The note key is present but null, as the method takes no text for it.
    body["note"] = nullptr;
    body["robotBusy"] = false;
    const Json reply = co_await _requests.postObject(url, body);
    co_return PrintBedPickupReadyCheck::fromJson(reply);
}

QCoro::Task<PointCloudScanResult> PrintBedPickupService::startScan(QString baseUrl, QString printerId, QString recipeId,
                                                                   QString deviceBaseUrl, QString sessionHint)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/scan"));
    Json body = printerBody(printerId);
    body["recipeId"] = recipeId.toStdString();
    body["deviceBaseUrl"] = deviceBaseUrl.toStdString();
    body["robotBusy"] = false;
    // This method has no session parameter, so a scan here cannot continue an existing session;
    // the hint is the only session text the caller can supply.
    body["sessionId"] = nullptr;
    body["sessionHint"] = sessionHint.toStdString();
    const Json reply = co_await _requests.postObject(url, body);
    co_return PointCloudScanResult::fromJson(reply);
}

QCoro::Task<PrintBedPickupPoseEstimateResult> PrintBedPickupService::estimatePose(QString baseUrl, QString sessionId,
                                                                                  QString printerId, QString recipeId)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/estimate-pose"));
    Json body = sessionBody(sessionId, printerId, recipeId);
    // The camera is fixed to the wrist one; callers cannot choose another source.
    body["cameraSource"] = "wrist";
    const Json reply = co_await _requests.postObject(url, body);
    co_return PrintBedPickupPoseEstimateResult::fromJson(reply);
}

QCoro::Task<PrintBedPickupPlanResult> PrintBedPickupService::plan(QString baseUrl, QString sessionId, QString printerId,
                                                                  QString recipeId, std::optional<Matrix> currentEefMatrix)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/plan"));
    Json body = sessionBody(sessionId, printerId, recipeId);
    body["robotBusy"] = false;
    // Without a matrix the key is left out altogether, not sent as null as the scan's session id
    // is.
    if (currentEefMatrix) {
        // The matrix is wrapped in an object under "matrix", so the pose is sent as {"matrix":
        // rows}.
        body["currentEefPose"] = Json{{"matrix", WorkstationRequests::matrixJson(*currentEefMatrix)}};
    }
    // The plan reply takes a different route from the other steps: postReply is given a dedicated
    // reader for the plan type, where the others parse a Json object with fromJson. A change to
    // the plan's fields has to keep that reader in step.
    co_return co_await _requests.postReply<PrintBedPickupPlanResult>(url, body, &workstation_fast_read::printBedPlan);
}

QCoro::Task<PrintBedPickupPlanCandidate> PrintBedPickupService::execute(QString baseUrl, QString sessionId,
                                                                        QString printerId, QString recipeId)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/print-bed-pickup/execute"));
    Json body = sessionBody(sessionId, printerId, recipeId);
    body["robotBusy"] = false;
    const Json reply = co_await _requests.postObject(url, body);
    // Only the selected candidate is returned; the rest of the reply is discarded.
    co_return PrintBedPickupPlanCandidate::fromJson(workstation_read::objectOrEmpty(reply, "selectedPlan"));
}
