#pragma once

#include "models/camera_preview_state.h"

#include <QColor>
#include <QString>

// How the camera page's status card and the preview viewport read a preview state. The
// status sentences are matched by the words they contain.
namespace camera_preview_texts {

// A held frame, not paused, more than 2 s old (strictly).
bool isFrozen(const CameraPreviewViewState& state, qint64 nowMs);

// Rows 1 to 9 shared by card and viewport; row 10 differs ("画面正常" / "实时"). Pictures that
// arrive damaged read "画面损坏" ahead of rows 3 to 9.
QString cardBadge(const CameraPreviewViewState& state, qint64 nowMs);
QString cardSummary(const CameraPreviewViewState& state, qint64 nowMs);
QString viewportBadge(const CameraPreviewViewState& state, qint64 nowMs);
// Paused, or a message about a missing camera or arm.
bool showHelperText(const CameraPreviewViewState& state);
// "暂无更新", "刚刚更新", "N 秒前", else the local time hh:mm:ss.
QString cardFreshness(const CameraPreviewViewState& state, qint64 nowMs);
// "暂无更新", "刚刚更新" ("刚刚" compact), "Ns 前", else the local time.
QString viewportFreshness(const CameraPreviewViewState& state, qint64 nowMs, bool compact);
// "24.6 fps" when a rate exists, a frame is held, not paused and not followed by damaged ones;
// else empty.
QString rateText(const CameraPreviewViewState& state);
QColor viewportColor(const CameraPreviewViewState& state, qint64 nowMs);
// Drawn only without a frame.
QString centreMessage(const CameraPreviewViewState& state);
QString windowChip(bool enabled, bool shown);

}  // namespace camera_preview_texts
