/*
 * Rates a measured round trip by fixed limits and gives each level its Chinese label for display.
 */
#include "latency_provider.h"

QString LatencyInfo::levelText() const
{
    switch (level) {
    case LatencyLevel::unrated:
        break;
    case LatencyLevel::checking:
        return QStringLiteral("检测中");
    case LatencyLevel::veryStable:
        return QStringLiteral("非常稳定");
    case LatencyLevel::stable:
        return QStringLiteral("稳定");
    case LatencyLevel::fair:
        return QStringLiteral("一般");
    case LatencyLevel::unstable:
        return QStringLiteral("不稳定");
    }
    return {};
}

LatencyInfo LatencyInfo::checking()
{
    return {0, LatencyLevel::checking};
}

LatencyInfo LatencyInfo::lost()
{
    return {0, LatencyLevel::unstable};
}

LatencyInfo LatencyInfo::fromLatency(qint64 latencyMs)
{
    // Clamped before narrowing, so a value beyond int's range saturates instead of wrapping; the
    // tests below use the original 64-bit value. Each limit is exclusive: 49 is veryStable, 50 is
    // stable, 200 is fair and 500 is unstable.
    const int ms = int(qBound(qint64(std::numeric_limits<int>::min()), latencyMs, qint64(std::numeric_limits<int>::max())));
    if (latencyMs < 50) {
        return {ms, LatencyLevel::veryStable};
    }
    if (latencyMs < 200) {
        return {ms, LatencyLevel::stable};
    }
    if (latencyMs < 500) {
        return {ms, LatencyLevel::fair};
    }
    return {ms, LatencyLevel::unstable};
}
