// Any text on a control link is either ignored or read as a reply: the connect handshake's
// replies, the naming answer and the hand-eye result. Nothing but the readers' own failures
// escapes, and what they give is consistent.
#include "communication/control_exchange.h"
#include "fuzz_support.h"
#include "providers/hand_eye_provider.h"
#include "services/handshake_attempt.h"
#include "services/robot_connect_flow.h"
#include "services/robot_display_name_sync_service.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz_support::bytes(data, size));

    HandshakeAttempt attempt;
    attempt.handle(text);
    attempt.handle(text);  // the same reply twice changes nothing more
    if (attempt.selectionAccepted && !attempt.selectionGiven) {
        std::abort();
    }
    if (attempt.failureReason && (!attempt.selectionGiven || attempt.selectionAccepted)) {
        std::abort();
    }
    if (RobotConnectFlow::selectionFailureText(attempt.failureReason.value_or(QString())).isEmpty()) {
        std::abort();
    }

    const QStringList namingTypes{QStringLiteral("display_name_ack"), QStringLiteral("display_name_error"),
                                  QStringLiteral("error")};
    if (auto answer = readControlReply(text, namingTypes)) {
        try {
            (void)RobotDisplayNameSyncService::resultFromAnswer(*answer);
        } catch (const RobotDisplayNameSyncException& e) {
            if (e.message().isEmpty() || e.reason().isEmpty()) {
                std::abort();
            }
        }
    }

    const QStringList handEyeTypes{QStringLiteral("active_hand_eye_result_ack"), QStringLiteral("error")};
    if (auto reply = readControlReply(text, handEyeTypes)) {
        if (auto result = ActiveHandEyeResultService::resultFromReply(*reply)) {
            if (result->gripperToCameraMatrix) {
                for (const auto& row : result->matrixRows()) {
                    for (double v : row) {
                        if (!std::isfinite(v)) {
                            std::abort();
                        }
                    }
                }
            }
        }
    }
    return 0;
}
