#include "workstation_point_cloud.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace wr = workstation_read;

PointCloudGraspServiceHealth PointCloudGraspServiceHealth::fromJson(const Json& json)
{
    PointCloudGraspServiceHealth h;
    h.ok = wr::trueOnly(json, "ok");
    h.status = wr::text(json, "status", QStringLiteral("unknown"));
    wr::text(json, "workRoot");
    wr::optionalInt(json, "sessionCount");
    h.open3dReady = wr::optionalBool(json, "open3dReady");
    h.message = wr::optionalText(json, "message");
    return h;
}

PointCloudScanCaptureInfo PointCloudScanCaptureInfo::fromJson(const Json& json)
{
    PointCloudScanCaptureInfo c;
    c.captureIndex = wr::requireInt(json, "captureIndex");
    c.frameId = wr::requireInt(json, "frameId");
    wr::text(json, "path");
    wr::strictMatrix4(json, "baseToCameraMatrix");
    wr::text(json, "capturedAt");
    return c;
}

PointCloudScanResult PointCloudScanResult::fromJson(const Json& json)
{
    PointCloudScanResult r;
    r.captures = wr::records<PointCloudScanCaptureInfo>(json, "captures", &PointCloudScanCaptureInfo::fromJson);
    r.sessionId = wr::text(json, "sessionId");
    wr::text(json, "sessionDir");
    wr::text(json, "captureDirectory");
    wr::text(json, "manifestPath");
    r.captureCount = wr::requireInt(json, "captureCount");
    wr::objectIfObject(json, "runtimeHealth");
    return r;
}

PointCloudReconstructionResult PointCloudReconstructionResult::fromJson(const Json& json)
{
    PointCloudReconstructionResult r;
    r.sessionId = wr::text(json, "sessionId");
    r.scenePath = wr::text(json, "scenePath");
    r.generatedAt = wr::text(json, "generatedAt");
    r.pointCount = wr::requireInt(json, "pointCount");
    r.captureCount = wr::requireInt(json, "captureCount");
    wr::objectIfObject(json, "preprocess");
    return r;
}

PointCloudClusterInfo PointCloudClusterInfo::fromJson(const Json& json)
{
    PointCloudClusterInfo c;
    c.rank = wr::requireInt(json, "rank");
    wr::requireInt(json, "clusterId");
    c.pointCount = wr::requireInt(json, "pointCount");
    c.centroidXyz = wr::strictDoubleList(json, "centroidXyz");
    c.extentXyz = wr::strictDoubleList(json, "extentXyz");
    c.path = wr::text(json, "path");
    return c;
}

PointCloudSegmentationResult PointCloudSegmentationResult::fromJson(const Json& json)
{
    PointCloudSegmentationResult r;
    r.clusters = wr::records<PointCloudClusterInfo>(json, "clusters", &PointCloudClusterInfo::fromJson);
    r.sessionId = wr::text(json, "sessionId");
    r.generatedAt = wr::text(json, "generatedAt");
    wr::text(json, "manifestPath");
    r.sceneSegmentedPath = wr::text(json, "sceneSegmentedPath");
    r.clusterCount = wr::requireInt(json, "clusterCount");
    wr::objectIfObject(json, "preprocess");
    return r;
}

PointCloudPoseFitResult PointCloudPoseFitResult::fromJson(const Json& json)
{
    PointCloudPoseFitResult r;
    const Json& transform = wr::objectOrEmpty(json, "finalTransform");
    if (const Json* rows = json_read::find(transform, "matrix"); rows && rows->is_array()) {
        for (const Json& row : *rows) {
            if (!row.is_array()) {
                continue;
            }
            QList<double> values;
            for (const Json& item : row) {
                if (!item.is_number()) {
                    wr::throwTypeError("matrix");
                }
                values.append(item.get<double>());
            }
            r.matrix.append(values);
        }
    }
    r.sessionId = wr::text(json, "sessionId");
    wr::requireInt(json, "clusterRank");
    wr::text(json, "resultPath");
    wr::text(json, "alignedModelPath");
    r.targetClusterPath = wr::text(json, "targetClusterPath");
    r.finalFitness = wr::requireDouble(json, "finalFitness");
    r.finalInlierRmse = wr::requireDouble(json, "finalInlierRmse");
    r.translationXyz = wr::strictDoubleList(transform, "translationXyz");
    return r;
}
