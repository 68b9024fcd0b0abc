/*
 * Turns each grasp operation into one HTTP request and one typed result. Every method follows the
 * same path: build the URL from the caller's base address, await the JSON reply through the shared
 * request helper, and parse it with the result type's fromJson. The steps after a scan are tied
 * together only by the session id the caller passes in. No session is remembered here, so the
 * caller must carry the id from step to step.
 */
#include "point_cloud_grasp_service.h"

namespace {
const QString kHealthPath = QStringLiteral("/api/point-cloud-grasp/health");
}

PointCloudGraspService::PointCloudGraspService()
    : _requests(QStringLiteral("点云抓取服务"), [](const QString& message) { throw PointCloudGraspException(message); })
{
}

// Parameters are taken by value here and in the other coroutines: a reference could dangle once
// the coroutine is suspended at co_await and the caller's temporaries are gone.
QCoro::Task<PointCloudGraspServiceHealth> PointCloudGraspService::fetchHealth(QString baseUrl)
{
    const QUrl url = _requests.buildUri(baseUrl, kHealthPath);
    const Json reply = co_await _requests.getObject(url);
    co_return PointCloudGraspServiceHealth::fromJson(reply);
}

QCoro::Task<PointCloudScanResult> PointCloudGraspService::startScan(QString baseUrl, QString deviceBaseUrl,
                                                                    std::optional<QString> sessionId, QString sessionHint,
                                                                    qint64 count, double intervalSeconds,
                                                                    double settleSeconds)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/point-cloud-grasp/scan"));
    Json body = Json::object();
    body["deviceBaseUrl"] = deviceBaseUrl.toStdString();
    // The key is sent in either case, as an explicit null when there is no session to continue.
    body["sessionId"] = sessionId ? Json(sessionId->toStdString()) : Json(nullptr);
    body["sessionHint"] = sessionHint.toStdString();
    body["count"] = count;
    body["intervalSeconds"] = intervalSeconds;
    body["settleSeconds"] = settleSeconds;
    // Fixed in the request, so a caller cannot turn the health check off.
    body["checkHealth"] = true;
    const Json reply = co_await _requests.postObject(url, body);
    co_return PointCloudScanResult::fromJson(reply);
}

QCoro::Task<PointCloudReconstructionResult> PointCloudGraspService::reconstruct(QString baseUrl, QString sessionId,
                                                                                QList<double> gripperExclusionBoxMm,
                                                                                bool removeTablePlane)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/point-cloud-grasp/reconstruct"));
    // Starting from an array rather than a default value makes an empty list go out as [] and not
    // as null.
    Json box = Json::array();
    for (const double v : gripperExclusionBoxMm) {
        box.push_back(v);
    }
    Json body = Json::object();
    body["sessionId"] = sessionId.toStdString();
    // Clipping is always requested; the box sent below is passed on as given, with neither its
    // length nor its order checked here.
    body["clipGripperPoints"] = true;
    body["gripperExclusionBoxMm"] = box;
    body["removeTablePlane"] = removeTablePlane;
    body["estimateNormals"] = true;
    const Json reply = co_await _requests.postObject(url, body);
    co_return PointCloudReconstructionResult::fromJson(reply);
}

QCoro::Task<PointCloudSegmentationResult> PointCloudGraspService::segment(QString baseUrl, QString sessionId,
                                                                          bool removeTablePlane, double voxelSizeMm)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/point-cloud-grasp/segment"));
    Json body = Json::object();
    body["sessionId"] = sessionId.toStdString();
    body["estimateNormals"] = true;
    body["removeTablePlane"] = removeTablePlane;
    body["voxelSizeMm"] = voxelSizeMm;
    // The cluster distance and the region below are fixed for every caller; only the voxel size
    // and the table-plane switch can be varied per call.
    body["clusterEpsMm"] = 14.0;
    body["roi"] = Json::array({0.1, 0.7, -0.3, 0.42, 0.0, 0.3});
    const Json reply = co_await _requests.postObject(url, body);
    co_return PointCloudSegmentationResult::fromJson(reply);
}

QCoro::Task<PointCloudPoseFitResult> PointCloudGraspService::fit(QString baseUrl, QString sessionId, QString modelPath,
                                                                 qint64 clusterRank)
{
    const QUrl url = _requests.buildUri(baseUrl, QStringLiteral("/api/point-cloud-grasp/fit"));
    Json body = Json::object();
    body["sessionId"] = sessionId.toStdString();
    body["modelPath"] = modelPath.toStdString();
    // Sent unchecked, so the rank has to come from a segmentation of the same session to mean the
    // intended cluster.
    body["clusterRank"] = clusterRank;
    const Json reply = co_await _requests.postObject(url, body);
    co_return PointCloudPoseFitResult::fromJson(reply);
}
