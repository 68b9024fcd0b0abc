#include "latency_provider.h"

LatencyInfo LatencyInfo::checking()
{
    return {0, QStringLiteral("检测中"), material_colors::grey};
}

LatencyInfo LatencyInfo::lost()
{
    return {0, QStringLiteral("不稳定"), material_colors::red};
}

LatencyInfo LatencyInfo::fromLatency(qint64 latencyMs)
{
    const int ms = int(qBound(qint64(std::numeric_limits<int>::min()), latencyMs, qint64(std::numeric_limits<int>::max())));
    if (latencyMs < 50) {
        return {ms, QStringLiteral("非常稳定"), material_colors::green};
    }
    if (latencyMs < 200) {
        return {ms, QStringLiteral("稳定"), material_colors::lightGreen};
    }
    if (latencyMs < 500) {
        return {ms, QStringLiteral("一般"), material_colors::orange};
    }
    return {ms, QStringLiteral("不稳定"), material_colors::red};
}
