#pragma once

#include "communication/robot_communicator.h"

#include <QStringList>

#include <chrono>
#include <optional>

// One request/reply exchange with the arm's control service.
struct ControlExchange {
    Json request;               // must carry "type"
    QStringList replyTypes;     // the acknowledgement, "error", the request's own error type
    std::chrono::milliseconds limit{5000};  // covers sending and the reply
};

// The reply one incoming text makes: a JSON object whose "type" is one of `replyTypes`; none
// for anything else.
std::optional<Json> readControlReply(const QString& text, const QStringList& replyTypes);

// On an open control link: listens before sending, sends the request, and gives the first JSON
// object whose "type" is one of the reply types; none when the limit passes first or the link
// closes after the send. Texts that are not JSON objects are skipped. Throws
// CommunicatorException when the request cannot be sent.
QCoro::Task<std::optional<Json>> exchangeOnControlLink(RobotCommunicatorPtr link, ControlExchange exchange);

// Opens a control link to ip:8888 (no serial frame), makes one exchange and disposes the link,
// whatever the outcome.
QCoro::Task<std::optional<Json>> controlLinkExchange(QString ip, QString serial, ControlExchange exchange,
                                                     LinkTimings timings = {});
