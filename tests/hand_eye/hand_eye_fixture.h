#pragma once

#include "services/hand_eye_calibration_service.h"
#include "support/fake_arm.h"
#include "support/fake_arm_calibration.h"
#include "support/fake_http_server.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

// What the hand-eye tests share: the fake arm's serial, the waits they run with and the log of
// what the arm saw.
inline const QString handEyeArmSerial = QStringLiteral("DEMO01");

// Waits that answers must beat stay long, so a loaded machine never turns a reply into a
// timeout; the cases about a wait running out shorten the waits they run out to `expiringWait`.
inline HandEyeCalibrationTimings patientHandEyeTimings()
{
    HandEyeCalibrationTimings t;
    t.readyWait = std::chrono::milliseconds(8000);
    t.pollPause = std::chrono::milliseconds(40);
    t.controlReplyWait = std::chrono::milliseconds(5000);
    t.httpWait = std::chrono::milliseconds(5000);
    t.bridgeOpenWait = std::chrono::milliseconds(3000);
    t.link.createDelay = std::chrono::milliseconds(20);
    t.link.closeWait = std::chrono::milliseconds(200);
    return t;
}

inline constexpr std::chrono::milliseconds expiringWait{500};

// One line per step the arm saw, for order checks: HTTP posts on 8891, commands on 8889 and
// control requests on 8888.
struct ArmLog : QObject {
    QStringList lines;
    ArmLog(FakeArm& arm, FakeArmCalibration& calibration)
    {
        connect(&calibration.server(), &FakeHttpServer::requestReceived, this, [this](const FakeHttpServer::Request& r) {
            if (r.method == "POST" && !r.path.endsWith(QLatin1String("heartbeat"))) {
                lines << QStringLiteral("POST ") + r.path;
            }
        });
        connect(&arm, &FakeArm::commandReceived, this,
                [this](const Json& command) { lines << QString::fromStdString(command.dump()); });
        connect(&arm, &FakeArm::controlRequestReceived, this,
                [this](const Json& request) { lines << QString::fromStdString(request.dump()); });
    }
};
