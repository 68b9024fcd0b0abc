#pragma once

#include "communication/robot_communicator.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// One request/reply exchange with the arm's control service.
struct ControlExchange {
    Json request;               // must carry "type"
    QStringList replyTypes;     // the acknowledgement, "error", the request's own error type
    std::chrono::milliseconds limit{5000};  // covers sending and the reply
    // Whether the limit also covers opening the link (controlLinkExchange only): the socket
    // itself has no connect time-out.
    bool limitCoversOpening = false;
    // When set, `limit` counts from the moment the send completed and the send itself may take
    // this long (the link's own connect wait bounds it too).
    std::optional<std::chrono::milliseconds> sendLimit{};
};

// The reply one incoming text makes: a JSON object whose "type" is one of `replyTypes`; none
// for anything else.
std::optional<Json> readControlReply(const QString& text, const QStringList& replyTypes);

// Opens a control link to the arm at `ip`; may throw CommunicatorException, or give none.
using ControlLinkFactory = std::function<QCoro::Task<RobotCommunicatorPtr>(QString ip, QString serial)>;

// The short-lived control link: ip:8888 without the serial frame. Handed back after the link's
// create pause, connected or not; its sends wait at most timings.connectWait. Throws
// CommunicatorException on a bad address or serial.
QCoro::Task<RobotCommunicatorPtr> openControlLink(QString ip, QString serial, LinkTimings timings = {});

// A factory that opens control links with these timings.
ControlLinkFactory controlLinkOpener(LinkTimings timings = {});

// On an open control link: listens before sending, sends the request, and gives the first JSON
// object whose "type" is one of the reply types; none when the limit passes first or the link
// closes after the send. Texts that are not JSON objects are skipped. Throws
// CommunicatorException when the request cannot be sent. With no reply types the request is
// sent (within the link's connect wait) and the link held open for the limit.
QCoro::Task<std::optional<Json>> exchangeOnControlLink(RobotCommunicatorPtr link, ControlExchange exchange);

// Opens a link through the factory, makes one exchange and disposes the link whatever the
// outcome. A factory that gives no link gives none; a factory that throws fails the exchange.
QCoro::Task<std::optional<Json>> controlLinkExchange(ControlLinkFactory factory, QString ip, QString serial,
                                                     ControlExchange exchange);

// The same through openControlLink.
QCoro::Task<std::optional<Json>> controlLinkExchange(QString ip, QString serial, ControlExchange exchange,
                                                     LinkTimings timings = {});
