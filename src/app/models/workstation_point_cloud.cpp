/*
 * Turns replies of the point-cloud endpoints into structs, one fromJson per reply, with nested
 * records read by their own fromJson. Reads whose result is dropped keep no value, but the
 * requiring and strict ones among them still reject a bad reply. The first failing read throws and
 * ends the conversion, so the order of the calls decides which error the caller sees.
 */
#include "workstation_point_cloud.h"

// Qualified, not a using-directive: sources compile in batches, where one would reach the next file.
namespace reply = workstation_read;

PointCloudGraspServiceHealth PointCloudGraspServiceHealth::fromJson(const Json& json)
{
    PointCloudGraspServiceHealth h;
    // Only a JSON true counts; an absent field, 1 or the text "true" gives false, so this line
    // cannot reject the reply.
    h.ok = reply::trueOnly(json, "ok");
    h.status = reply::text(json, "status", QStringLiteral("unknown"));
    reply::text(json, "workRoot");
    reply::optionalInt(json, "sessionCount");
    h.open3dReady = reply::optionalBool(json, "open3dReady");
    h.message = reply::optionalText(json, "message");
    return h;
}

PointCloudScanCaptureInfo PointCloudScanCaptureInfo::fromJson(const Json& json)
{
    PointCloudScanCaptureInfo c;
    c.captureIndex = reply::requireInt(json, "captureIndex");
    c.frameId = reply::requireInt(json, "frameId");
    reply::text(json, "path");
    // The matrix is not kept, yet a 4 by 4 one holding a non-number still throws here; a matrix of
    // another shape passes as empty.
    reply::strictMatrix4(json, "baseToCameraMatrix");
    reply::text(json, "capturedAt");
    return c;
}

PointCloudScanResult PointCloudScanResult::fromJson(const Json& json)
{
    PointCloudScanResult r;
    // Captures are read before the reply's own fields, so a capture without frameId is reported
    // ahead of a missing captureCount. The count is not compared with the length of this list.
    r.captures = reply::records<PointCloudScanCaptureInfo>(json, "captures", &PointCloudScanCaptureInfo::fromJson);
    r.sessionId = reply::text(json, "sessionId");
    reply::text(json, "sessionDir");
    reply::text(json, "captureDirectory");
    reply::text(json, "manifestPath");
    r.captureCount = reply::requireInt(json, "captureCount");
    reply::objectIfObject(json, "runtimeHealth");
    return r;
}

PointCloudReconstructionResult PointCloudReconstructionResult::fromJson(const Json& json)
{
    PointCloudReconstructionResult r;
    r.sessionId = reply::text(json, "sessionId");
    r.scenePath = reply::text(json, "scenePath");
    r.generatedAt = reply::text(json, "generatedAt");
    r.pointCount = reply::requireInt(json, "pointCount");
    r.captureCount = reply::requireInt(json, "captureCount");
    reply::objectIfObject(json, "preprocess");
    return r;
}

PointCloudClusterInfo PointCloudClusterInfo::fromJson(const Json& json)
{
    PointCloudClusterInfo c;
    c.rank = reply::requireInt(json, "rank");
    // Required although not stored: a cluster without a whole-number clusterId fails, and with it
    // the whole segmentation reply that contains it.
    reply::requireInt(json, "clusterId");
    c.pointCount = reply::requireInt(json, "pointCount");
    c.centroidXyz = reply::strictDoubleList(json, "centroidXyz");
    c.extentXyz = reply::strictDoubleList(json, "extentXyz");
    c.path = reply::text(json, "path");
    return c;
}

PointCloudSegmentationResult PointCloudSegmentationResult::fromJson(const Json& json)
{
    PointCloudSegmentationResult r;
    r.clusters = reply::records<PointCloudClusterInfo>(json, "clusters", &PointCloudClusterInfo::fromJson);
    r.sessionId = reply::text(json, "sessionId");
    r.generatedAt = reply::text(json, "generatedAt");
    reply::text(json, "manifestPath");
    r.sceneSegmentedPath = reply::text(json, "sceneSegmentedPath");
    r.clusterCount = reply::requireInt(json, "clusterCount");
    reply::objectIfObject(json, "preprocess");
    return r;
}

PointCloudPoseFitResult PointCloudPoseFitResult::fromJson(const Json& json)
{
    PointCloudPoseFitResult r;
    // An absent finalTransform reads as a shared empty object, leaving matrix and translationXyz
    // empty; a value such as a text or an array throws instead.
    const Json& transform = reply::objectOrEmpty(json, "finalTransform");
    if (const Json* rows = json_read::find(transform, "matrix"); rows && rows->is_array()) {
        for (const Json& row : *rows) {
            if (!row.is_array()) {
                // Rows that are not arrays are left out, while a non-number inside a row throws.
                // So [[1,2],null,[3]] gives the two rows {1,2} and {3}, and a row index here may
                // differ from the one sent.
                continue;
            }
            QList<double> values;
            for (const Json& item : row) {
                if (!item.is_number()) {
                    reply::throwTypeError("matrix");
                }
                values.append(item.get<double>());
            }
            r.matrix.append(values);
        }
    }
    r.sessionId = reply::text(json, "sessionId");
    reply::requireInt(json, "clusterRank");
    reply::text(json, "resultPath");
    reply::text(json, "alignedModelPath");
    r.targetClusterPath = reply::text(json, "targetClusterPath");
    r.finalFitness = reply::requireDouble(json, "finalFitness");
    r.finalInlierRmse = reply::requireDouble(json, "finalInlierRmse");
    // Comes from finalTransform, not from the top level of the reply like the fields around it.
    r.translationXyz = reply::strictDoubleList(transform, "translationXyz");
    return r;
}
