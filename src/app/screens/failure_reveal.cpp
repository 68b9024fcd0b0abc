/*
 * Scrolls a page so that a failure banner comes into view while the control that was pressed stays
 * in view. An event filter on the window records the pressed control and the scroll position at
 * that moment. A new failure text then schedules one reveal, which measures both items in content
 * coordinates and hands them to scrollFor, a pure calculation on ranges of scroll positions. The
 * watched window follows the flickable, so the filter moves along when the flickable changes or
 * enters another window.
 */
#include "failure_reveal.h"

#include <QPointerEvent>
#include <QQuickWindow>

#include <algorithm>

namespace failure_reveal {

namespace {

// A closed interval of scroll positions. nearest needs low <= high, as std::clamp does, so an
// intersection of two ranges is tested with empty first.
struct Range {
    double low = 0;
    double high = 0;
    bool empty() const { return low > high; }
    double nearest(double y) const { return std::clamp(y, low, high); }
};

// The scroll positions that show `span` whole; only its top one when it is taller than the view.
Range showing(Span span, double viewHeight, double margin)
{
    // At high the span's top sits margin below the view's upper edge; at low its bottom sits
    // margin above the lower edge. A span of 500 to 560 in a view of 400 with margin 8 gives 168
    // to 492. For a span too tall to fit, min collapses the range to high.
    const double high = span.top - margin;
    return {std::min(span.bottom + margin - viewHeight, high), high};
}

}  // namespace

double scrollFor(double contentY, double viewHeight, double contentHeight, Span target, std::optional<Span> keep,
                 double margin)
{
    const Range page{0, std::max(0.0, contentHeight - viewHeight)};
    const Range shown = showing(target, viewHeight, margin);
    double y = shown.nearest(contentY);
    // A control that does not fit with both margins is not kept: with a view of 400 and margin 8,
    // one taller than 384.
    if (keep && keep->bottom - keep->top + 2 * margin <= viewHeight) {
        Range kept = showing(*keep, viewHeight, margin);
        kept = {std::max(kept.low, page.low), std::min(kept.high, page.high)};
        const Range both{std::max(shown.low, kept.low), std::min(shown.high, kept.high)};
        // With a view of 400, content of 1000, margin 8 and contentY 400, a target at 0 to 60
        // allows -332 to -8 and a control at 700 to 740 allows 348 to 600. These do not overlap,
        // so y becomes 348, the control's position nearest to the target.
        if (!kept.empty()) {
            // Both when they fit together; else the pressed control, as near the target as it allows.
            y = both.empty() ? kept.nearest(y) : both.nearest(contentY);
        }
    }
    return page.nearest(y);
}

}  // namespace failure_reveal

namespace {

bool isPressable(const QQuickItem* item)
{
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox")) {
        return true;
    }
    const QObjectList children = item->children();
    return std::any_of(children.cbegin(), children.cend(),
                       [](const QObject* child) { return child->inherits("QQuickTapHandler"); });
}

QQuickItem* contentOf(QQuickItem* flickable)
{
    return flickable ? flickable->property("contentItem").value<QQuickItem*>() : nullptr;
}

}  // namespace

FailureReveal::FailureReveal(QObject* parent) : QObject(parent)
{
    _afterLayout.setSingleShot(true);
    _afterLayout.setInterval(0);
    connect(&_afterLayout, &QTimer::timeout, this, &FailureReveal::reveal);
}

void FailureReveal::setFlickable(QQuickItem* flickable)
{
    if (_flickable == flickable) {
        return;
    }
    if (_flickable) {
        disconnect(_flickable, nullptr, this, nullptr);
    }
    _flickable = flickable;
    if (flickable) {
        connect(flickable, &QQuickItem::windowChanged, this, &FailureReveal::watchWindow);
    }
    watchWindow(flickable ? flickable->window() : nullptr);
    emit flickableChanged();
}

void FailureReveal::setTarget(QQuickItem* target)
{
    if (_target != target) {
        _target = target;
        emit targetChanged();
    }
}

void FailureReveal::setFailure(const QString& failure)
{
    if (_failure == failure) {
        return;
    }
    _failure = failure;
    emit failureChanged();
    // A live _frame means a reveal is already waiting; it measures the layout when it runs, so it
    // serves this text too.
    if (failure.isEmpty() || _frame) {
        return;
    }
    if (_window && _window->isExposed()) {
        // The threaded render loop emits frameSwapped on the render thread; queuing brings reveal
        // to this object's own thread, where items may be touched.
        _frame = connect(_window, &QQuickWindow::frameSwapped, this, &FailureReveal::reveal, Qt::QueuedConnection);
    } else {
        _afterLayout.start();
    }
}

void FailureReveal::watchWindow(QQuickWindow* window)
{
    if (_window == window) {
        return;
    }
    if (_window) {
        _window->removeEventFilter(this);
        // Without the reset, setFailure would take the old window's connection for a waiting
        // reveal and never schedule another.
        disconnect(_frame);
        _frame = {};
    }
    _window = window;
    if (window) {
        window->installEventFilter(this);
    }
}

bool FailureReveal::eventFilter(QObject* watched, QEvent* event)
{
    // Only looks: the press goes on to the control as before.
    if (watched == _window && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin)) {
        const auto* pointer = static_cast<QPointerEvent*>(event);
        if (!pointer->points().isEmpty()) {
            notePress(pointer->points().first().scenePosition());
        }
    }
    return QObject::eventFilter(watched, event);
}

void FailureReveal::notePress(QPointF scenePoint)
{
    QQuickItem* content = contentOf(_flickable);
    QQuickItem* pressed = nullptr;
    const QPointF inView = _flickable ? _flickable->mapFromScene(scenePoint) : QPointF();
    if (content && _flickable->contains(inView)) {
        QQuickItem* hit = content;
        while (QQuickItem* child = hit->childAt(hit->mapFromScene(scenePoint).x(), hit->mapFromScene(scenePoint).y())) {
            hit = child;
        }
        // The deepest item hit may be a label inside a button, so the search climbs to the first
        // pressable ancestor and stops below the content item.
        for (QQuickItem* up = hit; up && up != content; up = up->parentItem()) {
            if (isPressable(up)) {
                pressed = up;
                break;
            }
        }
    }
    _pressedAtY = _flickable ? _flickable->property("contentY").toReal() : 0;
    if (_pressed != pressed) {
        _pressed = pressed;
        emit pressedChanged();
    }
}

void FailureReveal::reveal()
{
    // frameSwapped comes with each frame, so the connection is dropped at once to scroll only once
    // per failure.
    disconnect(_frame);
    _frame = {};
    QQuickItem* content = contentOf(_flickable);
    if (!content || !_target || !_target->isVisible()) {
        return;
    }
    const double contentY = _flickable->property("contentY").toReal();
    const double viewHeight = _flickable->height();
    const auto spanOf = [content](const QQuickItem* item) {
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        return failure_reveal::Span{top, top + item->height()};
    };
    // The pressed control counts while the page stands where it was pressed (a banner that
    // appeared above it may have pushed it down, out of view).
    std::optional<failure_reveal::Span> keep;
    // qFuzzyCompare is unreliable when one value is 0, which is the contentY of an unscrolled
    // page, hence the 1 added to both sides.
    if (_pressed && _pressed->isVisible() && content->isAncestorOf(_pressed) && qFuzzyCompare(contentY + 1, _pressedAtY + 1)) {
        keep = spanOf(_pressed);
    }
    const double y = failure_reveal::scrollFor(contentY, viewHeight, _flickable->property("contentHeight").toReal(),
                                               spanOf(_target), keep, _margin);
    _flickable->setProperty("contentY", y);
}
