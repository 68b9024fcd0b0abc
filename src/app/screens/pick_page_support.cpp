#include "pick_page_support.h"

#include "services/capture_runtime_service.h"
#include "services/plan_execution_host.h"
#include "utils/guarded_zone.h"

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

QCoro::Task<void> runActionFrame(QPointer<QObject> page, ActionTexts texts, bool clearInfo, QString label,
                                 std::function<QCoro::Task<void>()> action, std::function<void()> redraw)
{
    if (texts.busy) {
        co_return;
    }
    texts.busy = true;
    texts.busyLabel = label;
    if (clearInfo) {
        texts.info.reset();
    }
    texts.error.reset();
    redraw();
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const PlanRunClosed&) {
        // The page has gone: nothing more to show.
    } catch (...) {
        failure = guarded_zone::describe(std::current_exception());
    }
    if (!page) {
        co_return;
    }
    if (failure) {
        texts.error = failure;
    }
    texts.busy = false;
    texts.busyLabel.reset();
    redraw();
}

}  // namespace pick_page
