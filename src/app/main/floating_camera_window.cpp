/*
 * Works out the size, limits and position of the floating camera window from the application
 * window's size and the stored overlay state. Base sizes per device type are multiplied by the
 * tier and design scales, and the stored offset is clamped into the resulting bounds. User actions
 * write only to the overlay provider; the watch on it leads to rebuild(), which derives the
 * geometry again and emits changed().
 */
#include "floating_camera_window.h"

#include "models/camera_preview_overlay_layout.h"
#include "providers/camera_preview_provider.h"

#include <QLineF>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace floating_camera_window {

namespace {
struct Row {
    double width, previewHeight, headerHeight, sideMargin, topReserve, snap;
};

// The desktop case leaves the switch for the last row, so a value outside the enum gets that row
// too.
Row rowFor(ResponsiveHelper::DeviceType type)
{
    switch (type) {
    case ResponsiveHelper::DeviceType::mobile: return {200, 120, 58, 8, 72, 18};
    case ResponsiveHelper::DeviceType::tablet: return {240, 144, 62, 12, 88, 24};
    case ResponsiveHelper::DeviceType::desktop: break;
    }
    return {280, 168, 66, 16, 96, 28};
}
}  // namespace

// The tier scales the width and the preview but not the header. With the desktop row and all
// factors 1, the result is 280 wide, 168 of preview and 168 + 66 = 234 in total.
OverlayMetrics overlayMetrics(ResponsiveHelper::DeviceType type, CameraPreviewOverlaySizeTier tier,
                              const DesignScale& scale)
{
    const Row row = rowFor(type);
    const double tierScale = overlay_size_tier::scale(tier);
    OverlayMetrics metrics;
    metrics.width = row.width * tierScale * scale.width;
    metrics.previewHeight = row.previewHeight * tierScale * scale.height;
    metrics.totalHeight = metrics.previewHeight + row.headerHeight * scale.height;
    return metrics;
}

OverlayBounds overlayBounds(ResponsiveHelper::DeviceType type, const OverlayMetrics& metrics, const DesignScale& scale,
                            double areaWidth, double areaHeight, double topInset)
{
    const Row row = rowFor(type);
    OverlayBounds bounds;
    bounds.minX = row.sideMargin * scale.width;
    // In an area too small for the overlay the maximum is raised to the minimum, which keeps the
    // range valid for std::clamp. Desktop row, factors 1, area 1200 x 800: x runs from 16 to 1200
    // - 280 - 16 = 904, y from 96 to 800 - 234 - 80 = 486.
    bounds.maxX = std::max(bounds.minX, areaWidth - metrics.width - bounds.minX);
    bounds.minY = topInset + row.topReserve * scale.height;
    bounds.maxY = std::max(bounds.minY, areaHeight - metrics.totalHeight - 80 * scale.height);
    return bounds;
}

double snapDistance(ResponsiveHelper::DeviceType type)
{
    return rowFor(type).snap;
}

QPointF snapOverlayOffset(QPointF offset, const OverlayBounds& bounds, double distance)
{
    // The distance is inclusive and the minimum is tested first, so it wins when both edges are
    // near. With minimum 16 and distance 28, 40 becomes 16 while 45 stays, unless the maximum is
    // near.
    const auto snap = [distance](double value, double min, double max) {
        if (std::abs(value - min) <= distance) {
            return min;
        }
        if (std::abs(value - max) <= distance) {
            return max;
        }
        return value;
    };
    return {snap(offset.x(), bounds.minX, bounds.maxX), snap(offset.y(), bounds.minY, bounds.maxY)};
}

}  // namespace floating_camera_window

QPointF OverlayBounds::clamp(QPointF offset) const
{
    // std::clamp needs min <= max on each axis; overlayBounds() sees to that.
    return {std::clamp(offset.x(), minX, maxX), std::clamp(offset.y(), minY, maxY)};
}

FloatingCameraWindowState::FloatingCameraWindowState(QObject* parent)
    : QObject(parent), _scope(ProviderScope::current())
{
    if (_scope) {
        _overlayWatch = _scope->listen(cameraPreviewOverlayProvider, this, [this] { rebuild(); });
    }
    rebuild();
}

void FloatingCameraWindowState::setWindowWidth(double value)
{
    if (value != _windowWidth) {
        _windowWidth = value;
        emit inputsChanged();
        rebuild();
    }
}

void FloatingCameraWindowState::setWindowHeight(double value)
{
    if (value != _windowHeight) {
        _windowHeight = value;
        emit inputsChanged();
        rebuild();
    }
}

OverlayBounds FloatingCameraWindowState::bounds() const
{
    const DesignScale scale = DesignScale::forWindow(QSizeF(_windowWidth, _windowHeight));
    return floating_camera_window::overlayBounds(deviceType(), _metrics, scale, _windowWidth, _windowHeight);
}

void FloatingCameraWindowState::rebuild()
{
    // Without a scope the default overlay state stays in use.
    if (_scope) {
        _overlay = _scope->read(cameraPreviewOverlayProvider);
    }
    const DesignScale scale = DesignScale::forWindow(QSizeF(_windowWidth, _windowHeight));
    // The metrics come first because bounds() reads _metrics.
    _metrics = floating_camera_window::overlayMetrics(deviceType(), _overlay.sizeTier, scale);
    _position = bounds().clamp(_overlay.offset);
    // A stored position that no longer fits is pulled inside and stored, after this build and
    // only while the window is still shown.
    if (shown() && _windowWidth > 0 && _windowHeight > 0 && QLineF(_position, _overlay.offset).length() > 0.5
        && !_clampQueued) {
        _clampQueued = true;
        QTimer::singleShot(0, this, [this] { clampStoredOffset(); });
    }
    emit changed();
}

void FloatingCameraWindowState::clampStoredOffset()
{
    // Cleared before the early return, so that a later rebuild can queue the check again. The
    // bounds are worked out afresh below, since the window may have changed size in the meantime.
    _clampQueued = false;
    if (!_scope || !shown()) {
        return;
    }
    const QPointF clamped = bounds().clamp(_overlay.offset);
    if (QLineF(clamped, _overlay.offset).length() > 0.5) {
        _scope->get(cameraPreviewOverlayProvider).setOffset(clamped);
    }
}

QString FloatingCameraWindowState::sizeTip() const
{
    return QStringLiteral("切换小窗尺寸（当前 ") + overlay_size_tier::label(_overlay.sizeTier) + QStringLiteral("档）");
}

QStringList FloatingCameraWindowState::tierLabels() const
{
    QStringList labels;
    for (auto tier : {CameraPreviewOverlaySizeTier::small, CameraPreviewOverlaySizeTier::medium,
                      CameraPreviewOverlaySizeTier::large}) {
        labels << overlay_size_tier::label(tier) + QStringLiteral("档");
    }
    return labels;
}

void FloatingCameraWindowState::selectSizeTier(int tier)
{
    if (_scope && tier >= 0 && tier <= 2) {
        _scope->get(cameraPreviewOverlayProvider).setSizeTier(CameraPreviewOverlaySizeTier(tier));
    }
}

void FloatingCameraWindowState::dragBy(double dx, double dy)
{
    // A NaN would pass through std::clamp unchanged and be stored as the position.
    if (!_scope || !std::isfinite(dx) || !std::isfinite(dy)) {
        return;
    }
    // Clamping each step before it is stored means that a drag past an edge does not build up an
    // overshoot.
    _scope->get(cameraPreviewOverlayProvider).setOffset(bounds().clamp(_overlay.offset + QPointF(dx, dy)));
}

void FloatingCameraWindowState::dragEnded()
{
    if (!_scope) {
        return;
    }
    // Clamped first, then snapped: an offset far outside the bounds would be beyond the snap
    // distance and would otherwise stay there.
    const OverlayBounds b = bounds();
    const QPointF snapped =
        floating_camera_window::snapOverlayOffset(b.clamp(_overlay.offset), b, floating_camera_window::snapDistance(deviceType()));
    _scope->get(cameraPreviewOverlayProvider).setOffset(snapped);
}

void FloatingCameraWindowState::close()
{
    if (_scope) {
        _scope->get(cameraPreviewOverlayProvider).hide();
    }
}
