#pragma once

#include "providers/core/provider_scope.h"

#include <QColor>
#include <QString>

// The heartbeat's rating of one arm link.
struct LatencyInfo {
    Q_GADGET
    Q_PROPERTY(int latency MEMBER latency)
    Q_PROPERTY(QString level MEMBER level)
    Q_PROPERTY(QColor color MEMBER color)
public:
    int latency = 0;
    QString level;
    QColor color;

    bool operator==(const LatencyInfo&) const = default;

    static LatencyInfo checking();
    // The link is closed or left a ping unanswered.
    static LatencyInfo lost();
    // The level and colour for a measured round trip in milliseconds.
    static LatencyInfo fromLatency(qint64 latencyMs);
};

// Material palette colours used for levels and states.
namespace material_colors {
inline const QColor green{0x4C, 0xAF, 0x50};
inline const QColor lightGreen{0x8B, 0xC3, 0x4A};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor grey{0x9E, 0x9E, 0x9E};
}  // namespace material_colors

// One latency cell per arm IP address.
inline const Family<Cell<LatencyInfo>> robotLatencyProvider{
    QStringLiteral("robotLatencyProvider"),
    [](Ref&, const QString& id, const QString&) {
        return std::make_unique<Cell<LatencyInfo>>(id, LatencyInfo::checking());
    }};
