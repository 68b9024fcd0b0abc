#include "workstation_point_cloud.h"

using namespace workstation_read;

PointCloudGraspServiceHealth PointCloudGraspServiceHealth::fromJson(const Json& json)
{
    PointCloudGraspServiceHealth h;
    h.ok = trueOnly(json, "ok");
    h.status = text(json, "status", QStringLiteral("unknown"));
    text(json, "workRoot");
    optionalInt(json, "sessionCount");
    h.open3dReady = optionalBool(json, "open3dReady");
    h.message = optionalText(json, "message");
    return h;
}

PointCloudScanCaptureInfo PointCloudScanCaptureInfo::fromJson(const Json& json)
{
    PointCloudScanCaptureInfo c;
    c.captureIndex = requireInt(json, "captureIndex");
    c.frameId = requireInt(json, "frameId");
    text(json, "path");
    strictMatrix4(json, "baseToCameraMatrix");
    text(json, "capturedAt");
    return c;
}

PointCloudScanResult PointCloudScanResult::fromJson(const Json& json)
{
    PointCloudScanResult r;
    r.captures = records<PointCloudScanCaptureInfo>(json, "captures", &PointCloudScanCaptureInfo::fromJson);
    r.sessionId = text(json, "sessionId");
    text(json, "sessionDir");
    text(json, "captureDirectory");
    text(json, "manifestPath");
    r.captureCount = requireInt(json, "captureCount");
    objectIfObject(json, "runtimeHealth");
    return r;
}

PointCloudReconstructionResult PointCloudReconstructionResult::fromJson(const Json& json)
{
    PointCloudReconstructionResult r;
    r.sessionId = text(json, "sessionId");
    r.scenePath = text(json, "scenePath");
    r.generatedAt = text(json, "generatedAt");
    r.pointCount = requireInt(json, "pointCount");
    r.captureCount = requireInt(json, "captureCount");
    objectIfObject(json, "preprocess");
    return r;
}

PointCloudClusterInfo PointCloudClusterInfo::fromJson(const Json& json)
{
    PointCloudClusterInfo c;
    c.rank = requireInt(json, "rank");
    requireInt(json, "clusterId");
    c.pointCount = requireInt(json, "pointCount");
    c.centroidXyz = strictDoubleList(json, "centroidXyz");
    c.extentXyz = strictDoubleList(json, "extentXyz");
    c.path = text(json, "path");
    return c;
}

PointCloudSegmentationResult PointCloudSegmentationResult::fromJson(const Json& json)
{
    PointCloudSegmentationResult r;
    r.clusters = records<PointCloudClusterInfo>(json, "clusters", &PointCloudClusterInfo::fromJson);
    r.sessionId = text(json, "sessionId");
    r.generatedAt = text(json, "generatedAt");
    text(json, "manifestPath");
    r.sceneSegmentedPath = text(json, "sceneSegmentedPath");
    r.clusterCount = requireInt(json, "clusterCount");
    objectIfObject(json, "preprocess");
    return r;
}

PointCloudPoseFitResult PointCloudPoseFitResult::fromJson(const Json& json)
{
    PointCloudPoseFitResult r;
    const Json& transform = objectOrEmpty(json, "finalTransform");
    if (const Json* rows = json_read::find(transform, "matrix"); rows && rows->is_array()) {
        for (const Json& row : *rows) {
            if (!row.is_array()) {
                continue;
            }
            QList<double> values;
            for (const Json& item : row) {
                if (!item.is_number()) {
                    throwTypeError("matrix");
                }
                values.append(item.get<double>());
            }
            r.matrix.append(values);
        }
    }
    r.sessionId = text(json, "sessionId");
    requireInt(json, "clusterRank");
    text(json, "resultPath");
    text(json, "alignedModelPath");
    r.targetClusterPath = text(json, "targetClusterPath");
    r.finalFitness = requireDouble(json, "finalFitness");
    r.finalInlierRmse = requireDouble(json, "finalInlierRmse");
    r.translationXyz = strictDoubleList(transform, "translationXyz");
    return r;
}
