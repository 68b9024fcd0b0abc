#pragma once

#include "models/workstation_point_cloud.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class CaptureRuntimeService;

// What the pick pages derive alike from the workstation's scan results.
namespace pick_page {

// The text trimmed; none when that leaves nothing.
std::optional<QString> trimmedOrNone(const QString& text);

// The box around the gripper that reconstruction leaves out, in millimetres.
const QList<double>& gripperExclusionBoxMm();

// The segmented scene when it names a file, else the reconstructed one.
std::optional<QString> scenePathOf(const std::optional<PointCloudSegmentationResult>& segmentation,
                                   const std::optional<PointCloudReconstructionResult>& reconstruction);
// The segmentation's time stamp when it has one, else the reconstruction's.
std::optional<QString> sceneVersionKeyOf(const std::optional<PointCloudSegmentationResult>& segmentation,
                                         const std::optional<PointCloudReconstructionResult>& reconstruction);
// `preferred` (already trimmed) when given; else the file of the first cluster with the selected
// rank (an empty path there ends the search).
std::optional<QString> highlightedClusterPathOf(const std::optional<QString>& preferred,
                                                const std::optional<PointCloudSegmentationResult>& segmentation,
                                                const std::optional<qint64>& selectedRank);

// The banner text of an action that could not reach the workstation service at `address` (no
// connection, or no reply in time): it names the service and the address. None for any other
// failure, and when no address is known.
std::optional<QString> unreachedServiceText(const std::exception_ptr& error, const QString& address);

// Starts the arm's capture runtime and, unless it answers ready, waits until it is; failures
// reach the caller.
QCoro::Task<void> prepareCaptureRuntime(std::shared_ptr<CaptureRuntimeService> runtime, QString ip, QString serial);

}  // namespace pick_page
