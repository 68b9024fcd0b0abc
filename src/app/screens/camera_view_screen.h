#pragma once

#include "models/camera_preview_state.h"
#include "providers/core/provider_scope.h"

#include <QByteArray>
#include <QColor>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <utility>

// What the camera page and the floating window show of the preview: the frame, the status
// card and the viewport's pills, worked out from the preview and window cells whenever one of
// them changes (the views keep no clock of their own).
class CameraViewScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray frameBytes READ frameBytes NOTIFY frameChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY showSpinnerChanged)
    Q_PROPERTY(QString viewportBadge READ viewportBadge NOTIFY viewportBadgeChanged)
    Q_PROPERTY(QColor viewportColor READ viewportColor NOTIFY viewportColorChanged)
    Q_PROPERTY(QString viewportFreshness READ viewportFreshness NOTIFY viewportFreshnessChanged)
    Q_PROPERTY(QString compactFreshness READ compactFreshness NOTIFY compactFreshnessChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY rateTextChanged)
    Q_PROPERTY(QString centreMessage READ centreMessage NOTIFY centreMessageChanged)
    Q_PROPERTY(QString cardBadge READ cardBadge NOTIFY cardBadgeChanged)
    Q_PROPERTY(QString cardSummary READ cardSummary NOTIFY cardSummaryChanged)
    Q_PROPERTY(QString cardFreshness READ cardFreshness NOTIFY cardFreshnessChanged)
    Q_PROPERTY(QString windowChip READ windowChip NOTIFY windowChipChanged)
    Q_PROPERTY(bool showHelperText READ showHelperText NOTIFY showHelperTextChanged)
    Q_PROPERTY(bool refreshAllowed READ refreshAllowed NOTIFY refreshAllowedChanged)
    Q_PROPERTY(bool windowToggleAllowed READ windowToggleAllowed NOTIFY windowToggleAllowedChanged)
    Q_PROPERTY(bool windowShown READ windowShown NOTIFY windowShownChanged)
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
    // Each other shown value announces only its own real changes, so that a frame request
    // going out and coming back re-evaluates the few bindings whose value changed.
    void hasFrameChanged();
    void titleChanged();
    void statusMessageChanged();
    void showSpinnerChanged();
    void viewportBadgeChanged();
    void viewportColorChanged();
    void viewportFreshnessChanged();
    void compactFreshnessChanged();
    void rateTextChanged();
    void centreMessageChanged();
    void cardBadgeChanged();
    void cardSummaryChanged();
    void cardFreshnessChanged();
    void windowChipChanged();
    void showHelperTextChanged();
    void refreshAllowedChanged();
    void windowToggleAllowedChanged();
    void windowShownChanged();

private:
    void rebuild();
    // Every property but the frame, in property order: its change signal and its value.
    QList<std::pair<QMetaMethod, QVariant>> shownValues() const;
    qint64 nowMs() const;

    QPointer<ProviderScope> _scope;
    CameraPreviewViewState _preview;
    CameraPreviewOverlayState _overlay;
    bool _pageVisible = false;
    QVariantList _shown;
    CellSubscription _previewWatch;
    CellSubscription _overlayWatch;
};
