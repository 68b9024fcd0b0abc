#pragma once

#include "providers/core/provider_scope.h"

#include <QString>

// How the heartbeat rates a link; the status bar picks the colour for each level.
enum class LatencyLevel { unrated, checking, veryStable, stable, fair, unstable };

Q_DECLARE_METATYPE(LatencyLevel)

// The heartbeat's rating of one arm link.
struct LatencyInfo {
    Q_GADGET
    Q_PROPERTY(int latency MEMBER latency)
    Q_PROPERTY(QString levelText READ levelText)
public:
    int latency = 0;
    LatencyLevel level = LatencyLevel::unrated;

    bool operator==(const LatencyInfo&) const = default;

    // The level as shown ("稳定"); empty while unrated.
    QString levelText() const;

    static LatencyInfo checking();
    // The link is closed or left a ping unanswered.
    static LatencyInfo lost();
    // The level for a measured round trip in milliseconds.
    static LatencyInfo fromLatency(qint64 latencyMs);
};

// One latency cell per arm IP address.
inline const Family<Cell<LatencyInfo>> robotLatencyProvider{
    QStringLiteral("robotLatencyProvider"),
    [](Ref&, const QString& id, const QString&) {
        return std::make_unique<Cell<LatencyInfo>>(id, LatencyInfo::checking());
    }};
