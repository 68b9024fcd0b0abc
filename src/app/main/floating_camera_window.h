#pragma once

#include "main/design_scale.h"
#include "main/responsive_helper.h"
#include "models/camera_preview_state.h"
#include "providers/core/provider_scope.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The floating window's size for one device type and size tier, logical pixels.
struct OverlayMetrics {
    double width = 0;
    double previewHeight = 0;
    double totalHeight = 0;
    bool operator==(const OverlayMetrics&) const = default;
};

struct OverlayBounds {
    double minX = 0;
    double maxX = 0;
    double minY = 0;
    double maxY = 0;
    QPointF clamp(QPointF offset) const;
};

namespace floating_camera_window {
OverlayMetrics overlayMetrics(ResponsiveHelper::DeviceType type, CameraPreviewOverlaySizeTier tier,
                              const DesignScale& scale);
// W x H is the window's area, T its top inset.
OverlayBounds overlayBounds(ResponsiveHelper::DeviceType type, const OverlayMetrics& metrics, const DesignScale& scale,
                            double areaWidth, double areaHeight, double topInset = 0);
// Snap distance in logical pixels (not scaled).
double snapDistance(ResponsiveHelper::DeviceType type);
// Each axis alone: to its minimum when within `distance` of it, else to its maximum.
QPointF snapOverlayOffset(QPointF offset, const OverlayBounds& bounds, double distance);
}  // namespace floating_camera_window

// Geometry and actions of the floating camera window; it changes the window's state only
// through the overlay controller.
class FloatingCameraWindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The bounds are worked out from the window's logical size (no top inset here).
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY inputsChanged)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY inputsChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(double x READ x NOTIFY changed)
    Q_PROPERTY(double y READ y NOTIFY changed)
    Q_PROPERTY(double width READ width NOTIFY changed)
    Q_PROPERTY(double previewHeight READ previewHeight NOTIFY changed)
    Q_PROPERTY(double headerHeight READ headerHeight NOTIFY changed)
    Q_PROPERTY(int sizeTier READ sizeTier NOTIFY changed)
    Q_PROPERTY(QString sizeTip READ sizeTip NOTIFY changed)
public:
    explicit FloatingCameraWindowState(QObject* parent = nullptr);

    double windowWidth() const { return _windowWidth; }
    void setWindowWidth(double value);
    double windowHeight() const { return _windowHeight; }
    void setWindowHeight(double value);

    bool shown() const { return _overlay.enabled && _overlay.cameraAvailable; }
    double x() const { return _position.x(); }
    double y() const { return _position.y(); }
    double width() const { return _metrics.width; }
    double previewHeight() const { return _metrics.previewHeight; }
    double headerHeight() const { return _metrics.totalHeight - _metrics.previewHeight; }
    int sizeTier() const { return int(_overlay.sizeTier); }
    QString sizeTip() const;

    // "小档", "中档", "大档" in menu order.
    Q_INVOKABLE QStringList tierLabels() const;
    Q_INVOKABLE void selectSizeTier(int tier);
    // The pointer moved by (dx, dy) since the last call.
    Q_INVOKABLE void dragBy(double dx, double dy);
    Q_INVOKABLE void dragEnded();
    Q_INVOKABLE void close();

signals:
    void inputsChanged();
    void changed();

private:
    void rebuild();
    void clampStoredOffset();
    OverlayBounds bounds() const;
    ResponsiveHelper::DeviceType deviceType() const { return ResponsiveHelper::deviceTypeFor(_windowWidth); }

    QPointer<ProviderScope> _scope;
    CameraPreviewOverlayState _overlay;
    double _windowWidth = 0;
    double _windowHeight = 0;
    OverlayMetrics _metrics;
    QPointF _position;
    bool _clampQueued = false;
    CellSubscription _overlayWatch;
};
