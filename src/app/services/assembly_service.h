#pragma once

#include "models/workstation_assembly.h"
#include "services/workstation_requests.h"
#include "utils/user_facing_error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class AssemblyServiceException : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Client of the workstation service's assembly endpoints (its health is the point-cloud
// service's). Every call takes the base URL first; nothing is kept between calls.
class AssemblyService {
public:
    using Matrix = workstation_read::MatrixRows;

    AssemblyService();

    QCoro::Task<AssemblyServiceHealth> fetchHealth(QString baseUrl);
    QCoro::Task<AssemblyPartsCatalog> listParts(QString baseUrl);
    QCoro::Task<AssemblyProcessesCatalog> listProcesses(QString baseUrl, std::optional<QString> partId = std::nullopt);
    QCoro::Task<AssemblyPoseEstimateResult> estimatePose(QString baseUrl, QString sessionId, QString partId,
                                                         qint64 clusterRank);
    // The current end-effector pose and the place-pose override are sent only when given.
    QCoro::Task<AssemblyProcessPlanResult> planProcess(QString baseUrl, QString sessionId, QString processId,
                                                       QString partId, std::optional<Matrix> currentEefMatrix = std::nullopt,
                                                       std::optional<Matrix> placePoseOverrideMatrix = std::nullopt);

    void dispose() { _requests.dispose(); }
    WorkstationRequests& requests() { return _requests; }

private:
    WorkstationRequests _requests;
};
