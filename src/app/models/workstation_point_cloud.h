#pragma once

#include "models/workstation_read.h"

#include <QList>
#include <QString>

#include <optional>

// Replies of the point-cloud grasp endpoints of the workstation service. Each fromJson reads
// one reply object by the workstation reading rules and throws JsonFormatError on failure.

struct PointCloudGraspServiceHealth {
    bool ok = false;
    QString status;
    std::optional<bool> open3dReady;
    std::optional<QString> message;

    static PointCloudGraspServiceHealth fromJson(const Json& json);
};

struct PointCloudScanCaptureInfo {
    qint64 captureIndex = 0;
    qint64 frameId = 0;

    static PointCloudScanCaptureInfo fromJson(const Json& json);
};

// Also the reply of the print-bed scan.
struct PointCloudScanResult {
    QString sessionId;
    qint64 captureCount = 0;
    QList<PointCloudScanCaptureInfo> captures;

    static PointCloudScanResult fromJson(const Json& json);
};

struct PointCloudReconstructionResult {
    QString sessionId;
    // The reconstructed scene as a PLY file on this computer.
    QString scenePath;
    QString generatedAt;
    qint64 pointCount = 0;
    qint64 captureCount = 0;

    static PointCloudReconstructionResult fromJson(const Json& json);
};

struct PointCloudClusterInfo {
    // How the other endpoints name the cluster ("clusterRank").
    qint64 rank = 0;
    qint64 pointCount = 0;
    QList<double> centroidXyz;
    QList<double> extentXyz;
    QString path;

    static PointCloudClusterInfo fromJson(const Json& json);
};

struct PointCloudSegmentationResult {
    QString sessionId;
    QString generatedAt;
    QString sceneSegmentedPath;
    qint64 clusterCount = 0;
    QList<PointCloudClusterInfo> clusters;

    static PointCloudSegmentationResult fromJson(const Json& json);
};

struct PointCloudPoseFitResult {
    QString sessionId;
    QString targetClusterPath;
    double finalFitness = 0;
    double finalInlierRmse = 0;
    QList<double> translationXyz;
    // Rows as sent: no check of their number or length.
    QList<QList<double>> matrix;

    static PointCloudPoseFitResult fromJson(const Json& json);
};
