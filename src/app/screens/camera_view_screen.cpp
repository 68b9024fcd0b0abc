/*
 * Turns the camera preview and floating window states into ready-to-bind values for QML and passes
 * the page's actions back to their controllers. A change in either watched provider runs
 * rebuild(), which copies both states, compares the derived values with those last shown and emits
 * signals just for the differences. The getters work from these copies, some also from the clock,
 * so a time-based text is announced at the next rebuild(). Without a scope the object keeps its
 * default values and the actions do nothing.
 */
#include "camera_view_screen.h"

#include <QMetaProperty>

#include "providers/camera_preview_provider.h"
#include "utils/clock.h"
#include "utils/guarded_zone.h"
#include "widgets/camera_preview_texts.h"

namespace texts = camera_preview_texts;

CameraViewScreenState::CameraViewScreenState(QObject* parent) : QObject(parent), _scope(ProviderScope::current())
{
    if (!_scope) {
        return;
    }
    _previewWatch = _scope->listen(cameraPreviewControllerProvider, this, [this] { rebuild(); });
    _overlayWatch = _scope->listen(cameraPreviewOverlayProvider, this, [this] { rebuild(); });
    rebuild();
}

CameraViewScreenState::~CameraViewScreenState()
{
    // A page that was never announced visible, or has already been announced hidden, has nothing
    // to take back.
    if (_pageVisible && _scope && _scope->contains(cameraPreviewControllerProvider.id)) {
        _scope->get(cameraPreviewControllerProvider).setPageVisible(false);
    }
}

qint64 CameraViewScreenState::nowMs() const
{
    return _scope ? _scope->clock().nowMs() : Clock::system().nowMs();
}

void CameraViewScreenState::rebuild()
{
    if (!_scope) {
        return;
    }
    // Holding the old frame keeps its buffer alive, so a new frame cannot land at the same address
    // and pass for the old one in isSharedWith(), which compares the buffers and not the pixels.
    const QByteArray frame = frameBytes();
    _preview = _scope->read(cameraPreviewControllerProvider);
    _overlay = _scope->read(cameraPreviewOverlayProvider);
    // At 30 frames a second most changes are the frame alone: the page's texts and pills are
    // not evaluated again for it.
    if (!frameBytes().isSharedWith(frame)) {
        emit frameChanged();
    }
    // Values first, signals after: a binding woken by one reads the others already current.
    QList<QMetaMethod> changedSignals;
    QVariantList values;
    for (auto& [signal, value] : shownValues()) {
        // values.size() is the position of the value being checked. On the first run _shown is
        // empty, so 0 >= 0 holds and every value counts as changed.
        if (values.size() >= _shown.size() || value != _shown.at(values.size())) {
            changedSignals.append(signal);
        }
        values.append(std::move(value));
    }
    _shown = std::move(values);
    for (const QMetaMethod& signal : changedSignals) {
        signal.invoke(this, Qt::DirectConnection);
    }
}

QList<std::pair<QMetaMethod, QVariant>> CameraViewScreenState::shownValues() const
{
    const QMetaObject* meta = metaObject();
    const QMetaMethod frameSignal = QMetaMethod::fromSignal(&CameraViewScreenState::frameChanged);
    QList<std::pair<QMetaMethod, QVariant>> values;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // rebuild() matches values by position, so the order must stay the same between calls; a
        // property joins by being declared with its own notify signal.
        if (property.notifySignal() != frameSignal) {
            values.append({property.notifySignal(), property.read(this)});
        }
    }
    return values;
}

QString CameraViewScreenState::title() const
{
    return hasFrame() ? QStringLiteral("实时画面") : QStringLiteral("末端画面");
}

QString CameraViewScreenState::viewportBadge() const
{
    return texts::viewportBadge(_preview, nowMs());
}

QColor CameraViewScreenState::viewportColor() const
{
    return texts::viewportColor(_preview, nowMs());
}

QString CameraViewScreenState::viewportFreshness() const
{
    return texts::viewportFreshness(_preview, nowMs(), false);
}

QString CameraViewScreenState::compactFreshness() const
{
    return texts::viewportFreshness(_preview, nowMs(), true);
}

QString CameraViewScreenState::rateText() const
{
    return texts::rateText(_preview);
}

QString CameraViewScreenState::centreMessage() const
{
    return texts::centreMessage(_preview);
}

QString CameraViewScreenState::cardBadge() const
{
    return texts::cardBadge(_preview, nowMs());
}

QString CameraViewScreenState::cardSummary() const
{
    return texts::cardSummary(_preview, nowMs());
}

QString CameraViewScreenState::cardFreshness() const
{
    return texts::cardFreshness(_preview, nowMs());
}

QString CameraViewScreenState::windowChip() const
{
    // Both flags are passed because they can differ: an enabled window without an available camera
    // gives true and false.
    return texts::windowChip(_overlay.enabled, windowShown());
}

bool CameraViewScreenState::showHelperText() const
{
    return texts::showHelperText(_preview);
}

void CameraViewScreenState::setPageVisible(bool visible)
{
    if (!_scope || visible == _pageVisible) {
        return;
    }
    _pageVisible = visible;
    _scope->get(cameraPreviewControllerProvider).setPageVisible(visible);
}

void CameraViewScreenState::refresh()
{
    if (_scope) {
        guarded_zone::spawn(_scope->get(cameraPreviewControllerProvider).refreshPreview());
    }
}

void CameraViewScreenState::toggleWindow()
{
    if (!_scope || !windowToggleAllowed()) {
        return;
    }
    CameraPreviewOverlayController& overlay = _scope->get(cameraPreviewOverlayProvider);
    // Goes by what is visible: enabled without an available camera counts as not shown, so show()
    // is called.
    if (windowShown()) {
        overlay.hide();
    } else {
        overlay.show();
    }
}
