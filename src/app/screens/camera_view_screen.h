#pragma once

#include "models/camera_preview_state.h"
#include "providers/core/provider_scope.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// What the camera page and the floating window show of the preview: the frame, the status
// card and the viewport's pills, worked out from the preview and window cells whenever one of
// them changes (the views keep no clock of their own).
class CameraViewScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray frameBytes READ frameBytes NOTIFY frameChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY changed)
    Q_PROPERTY(QString viewportBadge READ viewportBadge NOTIFY changed)
    Q_PROPERTY(QColor viewportColor READ viewportColor NOTIFY changed)
    Q_PROPERTY(QString viewportFreshness READ viewportFreshness NOTIFY changed)
    Q_PROPERTY(QString compactFreshness READ compactFreshness NOTIFY changed)
    Q_PROPERTY(QString rateText READ rateText NOTIFY changed)
    Q_PROPERTY(QString centreMessage READ centreMessage NOTIFY changed)
    Q_PROPERTY(QString cardBadge READ cardBadge NOTIFY changed)
    Q_PROPERTY(QString cardSummary READ cardSummary NOTIFY changed)
    Q_PROPERTY(QString cardFreshness READ cardFreshness NOTIFY changed)
    Q_PROPERTY(QString windowChip READ windowChip NOTIFY changed)
    Q_PROPERTY(bool showHelperText READ showHelperText NOTIFY changed)
    Q_PROPERTY(bool refreshAllowed READ refreshAllowed NOTIFY changed)
    Q_PROPERTY(bool windowToggleAllowed READ windowToggleAllowed NOTIFY changed)
    Q_PROPERTY(bool windowShown READ windowShown NOTIFY changed)
public:
    // Uses ProviderScope::current().
    explicit CameraViewScreenState(QObject* parent = nullptr);
    // The page stops showing the preview.
    ~CameraViewScreenState() override;

    QByteArray frameBytes() const { return _preview.frameBytes.value_or(QByteArray()); }
    bool hasFrame() const { return _preview.frameBytes.has_value(); }
    QString title() const;
    QString statusMessage() const { return _preview.statusMessage; }
    bool showSpinner() const { return _preview.starting || _preview.requestInFlight; }
    QString viewportBadge() const;
    QColor viewportColor() const;
    QString viewportFreshness() const;
    QString compactFreshness() const;
    QString rateText() const;
    QString centreMessage() const;
    QString cardBadge() const;
    QString cardSummary() const;
    QString cardFreshness() const;
    QString windowChip() const;
    bool showHelperText() const;
    bool refreshAllowed() const { return _preview.ip && _preview.serial; }
    bool windowToggleAllowed() const
    {
        return refreshAllowed() && _preview.connectionMode != CameraConnectionMode::disconnected;
    }
    bool windowShown() const { return _overlay.enabled && _overlay.cameraAvailable; }

    // The page's first frame was drawn (true) or the page goes away (false).
    Q_INVOKABLE void setPageVisible(bool visible);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleWindow();

signals:
    // A new frame: only what draws the picture follows it.
    void frameChanged();
    // Any other shown value changed.
    void changed();

private:
    void rebuild();
    // The values of every property announced by changed(), to tell a real change.
    QVariantList shownValues() const;
    qint64 nowMs() const;

    QPointer<ProviderScope> _scope;
    CameraPreviewViewState _preview;
    CameraPreviewOverlayState _overlay;
    bool _pageVisible = false;
    QVariantList _shown;
    CellSubscription _previewWatch;
    CellSubscription _overlayWatch;
};
