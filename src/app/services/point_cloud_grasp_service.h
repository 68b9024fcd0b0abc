#pragma once

#include "models/workstation_point_cloud.h"
#include "services/workstation_requests.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class PointCloudGraspException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Client of the workstation service's point-cloud grasp endpoints. Every call takes the
// service's base URL first, so a changed address applies to the next call; nothing is kept
// between calls.
class PointCloudGraspService {
public:
    PointCloudGraspService();

    QCoro::Task<PointCloudGraspServiceHealth> fetchHealth(QString baseUrl);
    // `deviceBaseUrl` is the arm's capture runtime; no `sessionId` starts a new session.
    QCoro::Task<PointCloudScanResult> startScan(QString baseUrl, QString deviceBaseUrl, std::optional<QString> sessionId,
                                                QString sessionHint, qint64 count, double intervalSeconds,
                                                double settleSeconds);
    QCoro::Task<PointCloudReconstructionResult> reconstruct(QString baseUrl, QString sessionId,
                                                            QList<double> gripperExclusionBoxMm,
                                                            bool removeTablePlane = true);
    QCoro::Task<PointCloudSegmentationResult> segment(QString baseUrl, QString sessionId, bool removeTablePlane = true,
                                                      double voxelSizeMm = 3.0);
    QCoro::Task<PointCloudPoseFitResult> fit(QString baseUrl, QString sessionId, QString modelPath, qint64 clusterRank);

    void dispose() { _requests.dispose(); }
    WorkstationRequests& requests() { return _requests; }

private:
    WorkstationRequests _requests;
};
