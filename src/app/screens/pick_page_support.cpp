/*
 * Turns optional scan results, errors and robot data into the values a pick page needs, with an
 * empty std::optional standing for nothing usable. trimmedOrNone() sets that rule for the path and
 * time stamp lookups, which try the segmentation first and then the reconstruction. The error text
 * and the runtime start work on their own, and no result is kept between calls.
 */
#include "pick_page_support.h"

#include "communication/http_exchange.h"
#include "services/capture_runtime_service.h"

namespace pick_page {

std::optional<QString> trimmedOrNone(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

const QList<double>& gripperExclusionBoxMm()
{
    // A function static, so the returned reference stays valid after the call.
    static const QList<double> box{-110.0, 115.0, 10.0, 100.0, 0.0, 165.0};
    return box;
}

std::optional<QString> scenePathOf(const std::optional<PointCloudSegmentationResult>& segmentation,
                                   const std::optional<PointCloudReconstructionResult>& reconstruction)
{
    if (segmentation) {
        // A path of blanks counts as missing and falls through to the reconstruction.
        if (auto p = trimmedOrNone(segmentation->sceneSegmentedPath)) {
            return p;
        }
    }
    return reconstruction ? trimmedOrNone(reconstruction->scenePath) : std::nullopt;
}

// Falls back independently of scenePathOf(): a segmentation with a path but a blank stamp is
// paired with the reconstruction's stamp.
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

std::optional<QString> unreachedServiceText(const std::exception_ptr& error, const QString& address)
{
    if (address.isEmpty()) {
        return std::nullopt;
    }
    try {
        // Rethrowing is how the type behind the pointer is found; error must not be null, as
        // std::rethrow_exception requires. Other HttpError kinds leave the handler and reach the
        // final return.
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        const QString service = QStringLiteral("本地工作站服务");
        const QString where = QStringLiteral("（") + address + QStringLiteral("）：");
        if (e.kind() == HttpErrorKind::network) {
            return QStringLiteral("无法连接") + service + where + e.message();
        }
        if (e.kind() == HttpErrorKind::timeout) {
            return service + QStringLiteral("没有及时回复") + where + e.message();
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Parameters are taken by value so that the coroutine frame owns them, and keeps the service
// alive, across both awaits.
QCoro::Task<void> prepareCaptureRuntime(std::shared_ptr<CaptureRuntimeService> runtime, QString ip, QString serial)
{
    const CaptureRuntimeStatus status = co_await runtime->startRuntime(ip, serial);
    if (!status.isReady()) {
        co_await runtime->waitUntilRuntimeReady(ip, serial);
    }
}

}  // namespace pick_page
