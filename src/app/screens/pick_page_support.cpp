#include "pick_page_support.h"

#include "services/capture_runtime_service.h"

namespace pick_page {

std::optional<QString> trimmedOrNone(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

const QList<double>& gripperExclusionBoxMm()
{
    static const QList<double> box{-110.0, 115.0, 10.0, 100.0, 0.0, 165.0};
    return box;
}

std::optional<QString> scenePathOf(const std::optional<PointCloudSegmentationResult>& segmentation,
                                   const std::optional<PointCloudReconstructionResult>& reconstruction)
{
    if (segmentation) {
        if (auto p = trimmedOrNone(segmentation->sceneSegmentedPath)) {
            return p;
        }
    }
    return reconstruction ? trimmedOrNone(reconstruction->scenePath) : std::nullopt;
}

std::optional<QString> sceneVersionKeyOf(const std::optional<PointCloudSegmentationResult>& segmentation,
                                         const std::optional<PointCloudReconstructionResult>& reconstruction)
{
    if (segmentation) {
        if (auto k = trimmedOrNone(segmentation->generatedAt)) {
            return k;
        }
    }
    return reconstruction ? trimmedOrNone(reconstruction->generatedAt) : std::nullopt;
}

std::optional<QString> highlightedClusterPathOf(const std::optional<QString>& preferred,
                                                const std::optional<PointCloudSegmentationResult>& segmentation,
                                                const std::optional<qint64>& selectedRank)
{
    if (preferred) {
        return preferred;
    }
    if (segmentation && selectedRank) {
        for (const PointCloudClusterInfo& c : segmentation->clusters) {
            if (c.rank == *selectedRank) {
                return trimmedOrNone(c.path);
            }
        }
    }
    return std::nullopt;
}

QCoro::Task<void> prepareCaptureRuntime(std::shared_ptr<CaptureRuntimeService> runtime, QString ip, QString serial)
{
    const CaptureRuntimeStatus status = co_await runtime->startRuntime(ip, serial);
    if (!status.isReady()) {
        co_await runtime->waitUntilRuntimeReady(ip, serial);
    }
}

}  // namespace pick_page
