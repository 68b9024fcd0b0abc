#pragma once

#include "communication/control_exchange.h"
#include "communication/robot_communicator.h"
#include "models/calibration_result.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

struct HandEyeResultTimings {
    // The whole exchange, counted from before the request is sent.
    std::chrono::milliseconds replyWait{6000};
    LinkTimings link{};
};

// Asks the arm's control service for its applied hand-eye result; every failure gives none.
class ActiveHandEyeResultService {
public:
    ActiveHandEyeResultService();
    ActiveHandEyeResultService(const ActiveHandEyeResultService&) = delete;
    ActiveHandEyeResultService& operator=(const ActiveHandEyeResultService&) = delete;

    ControlLinkFactory controlLinkFactory;
    HandEyeResultTimings timings;

    QCoro::Task<std::optional<CalibrationResult>> fetchActiveResult(QString ip, QString serial);
    // The result an accepted reply carries; none for an error or a malformed result.
    static std::optional<CalibrationResult> resultFromReply(const Json& reply);
};
