/*
 * Turns each assembly operation into one HTTP request to the workstation service and its JSON
 * reply into a typed result. The calls share a request helper that builds the address and carries
 * out the exchange, and failures it reports through its callback are raised as
 * AssemblyServiceException. Arguments are taken by value, so they live in the coroutine and
 * outlast the caller's temporaries while a reply is awaited.
 */
#include "assembly_service.h"

#include "models/workstation_fast_read.h"

AssemblyService::AssemblyService()
    : _requests(QStringLiteral("装配服务"), [](const QString& message) { throw AssemblyServiceException(message); })
{
}

QCoro::Task<AssemblyServiceHealth> AssemblyService::fetchHealth(QString baseUrl)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/point-cloud-grasp/health"));
    const Json reply = co_await _requests.getObject(url);
    co_return AssemblyServiceHealth::fromJson(reply);
}

QCoro::Task<AssemblyPartsCatalog> AssemblyService::listParts(QString baseUrl)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/assembly/parts"));
    const Json reply = co_await _requests.getObject(url);
    co_return AssemblyPartsCatalog::fromJson(reply);
}

QCoro::Task<AssemblyProcessesCatalog> AssemblyService::listProcesses(QString baseUrl, std::optional<QString> partId)
{
    // The optional part id is handed over as it is, so the helper sees the difference between no
    // filter and an empty one.
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/assembly/processes"), QStringLiteral("partId"), partId);
    const Json reply = co_await _requests.getObject(url);
    co_return AssemblyProcessesCatalog::fromJson(reply);
}

QCoro::Task<AssemblyPoseEstimateResult> AssemblyService::estimatePose(QString baseUrl, QString sessionId, QString partId,
                                                                      qint64 clusterRank)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/assembly/estimate-pose"));
    Json body = Json::object();
    body["sessionId"] = sessionId.toStdString();
    body["partId"] = partId.toStdString();
    body["clusterRank"] = clusterRank;
    // Sent as true whatever clusterRank holds; the caller's rank travels beside it.
    body["autoSelectCluster"] = true;
    body["cameraSource"] = "wrist";
    // An explicit null, so the key is present in the request, unlike the optional poses of
    // planProcess(), which are left out.
    body["detectionMode"] = nullptr;
    const Json reply = co_await _requests.postObject(url, body);
    co_return AssemblyPoseEstimateResult::fromJson(reply);
}

QCoro::Task<AssemblyProcessPlanResult> AssemblyService::planProcess(QString baseUrl, QString sessionId, QString processId,
                                                                    QString partId, std::optional<Matrix> currentEefMatrix,
                                                                    std::optional<Matrix> placePoseOverrideMatrix)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/assembly/plan-process"));
    Json body = Json::object();
    body["sessionId"] = sessionId.toStdString();
    body["processId"] = processId.toStdString();
    body["partId"] = partId.toStdString();
    body["cameraSource"] = "wrist";
    // Each pose is added only when given, wrapped in an object with the single key "matrix";
    // without a value the key does not appear in the body.
    if (currentEefMatrix) {
        body["currentEefPose"] = Json{{"matrix", WorkstationRequests::matrixJson(*currentEefMatrix)}};
    }
    if (placePoseOverrideMatrix) {
        body["placePoseOverride"] = Json{{"matrix", WorkstationRequests::matrixJson(*placePoseOverrideMatrix)}};
    }
    // Passes a dedicated reader for the plan along with the body, whereas the other calls receive
    // a Json object and convert it with fromJson() themselves.
    co_return co_await _requests.postReply<AssemblyProcessPlanResult>(url, body, &workstation_fast_read::assemblyPlan);
}
