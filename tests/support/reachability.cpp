#include "reachability.h"

#include "test_wait.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontInfo>
#include <QColor>
#include <QDebug>
#include <QHash>
#include <QMetaProperty>
#include <QQmlContext>
#include <QSet>
#include <QQuickItem>
#include <QtQuickTest/quicktest.h>
#include <QRectF>
#include <QTest>

#include <algorithm>

namespace reachability {

QString describeRect(const QRectF& r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(qRound(r.x()))
        .arg(qRound(r.y()))
        .arg(qRound(r.width()))
        .arg(qRound(r.height()));
}

namespace {

QRectF sceneRectOf(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The object name, else the nearest named ancestor's with the type, so a delegate reads as
// "Button in sampleCard".
QString nameOf(const QQuickItem* item)
{
    if (!item->objectName().isEmpty()) {
        return item->objectName();
    }
    QString type = QString::fromLatin1(item->metaObject()->className());
    type = type.section(QLatin1Char('_'), 0, 0);  // QML types read "Button_QMLTYPE_12"
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->objectName().isEmpty()) {
            return type + QStringLiteral(" in ") + up->objectName();
        }
    }
    return type;
}

QString textOf(const QQuickItem* item)
{
    for (const char* property : {"text", "label", "value", "displayText"}) {
        const QString text = item->property(property).toString();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

QString describe(const QQuickItem* item)
{
    const QString text = textOf(item);
    return nameOf(item) + (text.isEmpty() ? QString() : QStringLiteral(" \"") + text.left(24) + QLatin1Char('"'))
           + QLatin1Char(' ') + describeRect(sceneRectOf(item));
}

bool isAncestorOf(const QQuickItem* ancestor, const QQuickItem* item)
{
    for (const QQuickItem* up = item ? item->parentItem() : nullptr; up; up = up->parentItem()) {
        if (up == ancestor) {
            return true;
        }
    }
    return false;
}

bool within(const QQuickItem* item, const QQuickItem* container)
{
    return item == container || isAncestorOf(container, item);
}

// Shown at all: visible, not faded out anywhere up the tree.
bool shown(const QQuickItem* item)
{
    if (!item->isVisible()) {
        return false;
    }
    for (const QQuickItem* up = item; up; up = up->parentItem()) {
        if (up->opacity() <= 0.01) {
            return false;
        }
    }
    return true;
}

bool hasEnabledHandler(const QQuickItem* item, const char* type)
{
    for (QObject* child : item->children()) {
        if (child->inherits(type) && child->property("enabled").toBool()) {
            return true;
        }
    }
    return false;
}

bool takesPointer(const QQuickItem* item)
{
    return item->acceptedMouseButtons() != Qt::NoButton || item->acceptTouchEvents()
           || hasEnabledHandler(item, "QQuickTapHandler") || hasEnabledHandler(item, "QQuickDragHandler");
}

bool isControl(const QQuickItem* item)
{
    if (item->inherits("QQuickScrollBar") || item->inherits("QQuickScrollIndicator")) {
        return false;
    }
    if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
        return !item->property("readOnly").toBool();
    }
    for (const char* type : {"QQuickAbstractButton", "QQuickSlider", "QQuickRangeSlider", "QQuickComboBox",
                             "QQuickSpinBox", "QQuickDial", "QQuickMouseArea"}) {
        if (item->inherits(type)) {
            return true;
        }
    }
    return hasEnabledHandler(item, "QQuickTapHandler");
}

bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// The drawn text: the laid-out lines, not the whole box a layout gave the item.
QRectF textRect(const QQuickItem* item)
{
    QRectF local = item->boundingRect();
    if (item->inherits("QQuickText")) {
        const qreal w = qMin(item->property("contentWidth").toReal(), item->width());
        const qreal h = qMin(item->property("contentHeight").toReal(), item->height());
        const int align = item->property("horizontalAlignment").toInt();
        qreal x = item->property("leftPadding").toReal();
        if (align & Qt::AlignRight) {
            x = item->width() - item->property("rightPadding").toReal() - w;
        } else if (align & Qt::AlignHCenter) {
            x = (item->width() - w) / 2;
        }
        const int valign = item->property("verticalAlignment").toInt();
        qreal y = item->property("topPadding").toReal();
        if (valign & Qt::AlignBottom) {
            y = item->height() - item->property("bottomPadding").toReal() - h;
        } else if (valign & Qt::AlignVCenter) {
            y = (item->height() - h) / 2;
        }
        local = QRectF(x, y, w, h);
    }
    return item->mapRectToScene(local);
}

// Drawn over what lies below: a filled rectangle, any item that paints (a picture, a shape, a
// Canvas, one of the station's own painted items), and an interactive scroll bar, which takes
// the press even where its handle is not shown.
bool covers(const QQuickItem* item)
{
    if (item->inherits("QQuickRectangle")) {
        const QColor fill = item->property("color").value<QColor>();
        const QVariant gradient = item->property("gradient");
        return fill.alpha() > 0 || (gradient.isValid() && !gradient.isNull());
    }
    if (item->inherits("QQuickScrollBar")) {
        return item->property("interactive").toBool();
    }
    // An effect redraws what another item shows (checked as itself), and a shadow's box spreads
    // far past the ink it lays around its item.
    if (item->inherits("QQuickShaderEffectSource") || item->inherits("QQuickShaderEffect")) {
        return false;
    }
    return isText(item) || item->flags().testFlag(QQuickItem::ItemHasContents);
}

// Faded out (opacity 0) but still taking presses: Qt Quick delivers them whatever the opacity.
bool takesPressesUnseen(const QQuickItem* item)
{
    return takesPointer(item) && item->isEnabled();
}

// Items under `item` in paint order, topmost first, with the point in their own coordinates:
// children above the item (z >= 0) before it, those below (z < 0) after. In a faded-out part
// only what takes presses is there.
void collectAt(QQuickItem* item, const QPointF& scenePoint, QList<QQuickItem*>& out, bool faded = false)
{
    if (!item->isVisible()) {
        return;
    }
    faded = faded || item->opacity() <= 0.01;
    const QPointF local = item->mapFromScene(scenePoint);
    const bool inside = QRectF(0, 0, item->width(), item->height()).contains(local);
    if (item->clip() && !inside) {
        return;
    }
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if ((*it)->z() >= 0) {
            collectAt(*it, scenePoint, out, faded);
        }
    }
    if (inside && (!faded || takesPressesUnseen(item))) {
        out << item;
    }
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if ((*it)->z() < 0) {
            collectAt(*it, scenePoint, out, faded);
        }
    }
}

// The topmost item at the point that draws something there or takes input; a text draws only
// where its lines are.
QQuickItem* topmostAt(QQuickWindow* window, const QPointF& scenePoint)
{
    QList<QQuickItem*> stack;
    collectAt(window->contentItem(), scenePoint, stack);
    for (QQuickItem* item : stack) {
        // The popups' layer takes presses only to close a popup; it draws nothing itself.
        if (item == window->contentItem() || item->inherits("QQuickOverlay")) {
            continue;
        }
        if (takesPointer(item) || (covers(item) && (!isText(item) || textRect(item).contains(scenePoint)))) {
            return item;
        }
    }
    return nullptr;
}

QList<QQuickItem*> flickablesAbove(QQuickItem* item)
{
    QList<QQuickItem*> found;
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->inherits("QQuickFlickable")) {
            found << up;
        }
    }
    return found;  // innermost first
}

// Scrolls each scroll area above `item` (innermost first) so that the item's rectangle is in
// view where it fits; gives the old positions.
// How a scroll area is scrolled to show an item: as little as needed, or with the item at the
// start (top, left) or the end (bottom, right) of its view, as an operator scrolls one clear of
// something standing over the area's edge.
enum class Align { nearest, start, end };

// Whether the operator can scroll the area along the axis: by dragging it or turning the wheel
// over it (it is interactive and flicks that way), or with a scroll bar they can drag. The check
// scrolls no area further than that.
bool operatorScrolls(const QQuickItem* flick, Qt::Orientation orientation)
{
    const bool vertical = orientation == Qt::Vertical;
    if (flick->property("interactive").toBool()) {
        constexpr int kAutoFlickDirection = 0;
        const int direction = flick->property("flickableDirection").toInt();
        if (direction == kAutoFlickDirection) {
            const qreal content = flick->property(vertical ? "contentHeight" : "contentWidth").toReal();
            if (qAbs(content - (vertical ? flick->height() : flick->width())) > 0.5) {
                return true;
            }
        } else if (direction & (vertical ? Qt::Vertical : Qt::Horizontal)) {
            return true;
        }
    }
    // A flickable's attached bars are its children; a scroll view's are beside its flickable.
    for (const QQuickItem* holder : {flick, static_cast<const QQuickItem*>(flick->parentItem())}) {
        for (const QQuickItem* child : holder ? holder->childItems() : QList<QQuickItem*>()) {
            if (child->inherits("QQuickScrollBar") && child->isVisible() && child->isEnabled()
                && child->property("interactive").toBool() && child->property("orientation").toInt() == orientation) {
                return true;
            }
        }
    }
    return false;
}

QHash<QQuickItem*, QPointF> scrollIntoView(QQuickItem* item, Align align = Align::nearest)
{
    QHash<QQuickItem*, QPointF> old;
    for (QQuickItem* flick : flickablesAbove(item)) {
        const QPointF before(flick->property("contentX").toReal(), flick->property("contentY").toReal());
        old.insert(flick, before);
        const QRectF inView = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
        // The range an operator can scroll over: the content from its origin, with the margins
        // around it.
        const auto bound = [flick](const char* origin, const char* content, const char* before, const char* after,
                                   qreal size) {
            const qreal low = flick->property(origin).toReal() - flick->property(before).toReal();
            const qreal high = low + flick->property(before).toReal() + flick->property(content).toReal()
                               + flick->property(after).toReal() - size;
            return std::pair{low, qMax(low, high)};
        };
        const auto [minX, maxX] = bound("originX", "contentWidth", "leftMargin", "rightMargin", flick->width());
        const auto [minY, maxY] = bound("originY", "contentHeight", "topMargin", "bottomMargin", flick->height());
        QPointF target = before;
        if (align == Align::start) {
            target += inView.topLeft();
        } else if (align == Align::end) {
            target += inView.bottomRight() - QPointF(flick->width(), flick->height());
        } else {
            if (inView.bottom() > flick->height()) {
                target.ry() += inView.bottom() - flick->height();
            }
            if (inView.top() < 0 || inView.height() > flick->height()) {
                target.ry() += inView.top();
            }
            if (inView.right() > flick->width()) {
                target.rx() += inView.right() - flick->width();
            }
            if (inView.left() < 0 || inView.width() > flick->width()) {
                target.rx() += inView.left();
            }
        }
        target.setX(operatorScrolls(flick, Qt::Horizontal) ? std::clamp(target.x(), minX, maxX) : before.x());
        target.setY(operatorScrolls(flick, Qt::Vertical) ? std::clamp(target.y(), minY, maxY) : before.y());
        if (target != before) {
            flick->setProperty("contentX", target.x());
            flick->setProperty("contentY", target.y());
        }
    }
    return old;
}

// The part of the item that can be seen: its rectangle cut by every clipping ancestor, except
// those in `shared` (which scroll both items of a pair alike).
QRectF visiblePart(const QQuickItem* item, const QRectF& rect, const QList<const QQuickItem*>& shared = {})
{
    QRectF seen = rect;
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip() && !shared.contains(up)) {
            seen &= sceneRectOf(up);
        }
    }
    return seen;
}

QList<const QQuickItem*> clippersAbove(const QQuickItem* item)
{
    QList<const QQuickItem*> found;
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip()) {
            found << up;
        }
    }
    return found;
}

// What the walk finds in the window: every control (also one inside a clickable parent), every
// text with something to show, every layout and positioner.
struct Found {
    QList<QQuickItem*> controls;
    QList<QQuickItem*> texts;
    QList<QQuickItem*> layouts;
    // Controls faded out (opacity 0) that still take presses.
    QList<QQuickItem*> unseen;
    // Lists and grids, which make delegates only for what is in view.
    QList<QQuickItem*> views;
};

void walk(QQuickItem* item, Found& found)
{
    if (!item->isVisible()) {
        return;
    }
    if (!shown(item)) {
        if (isControl(item) && takesPressesUnseen(item) && item->width() > 0 && item->height() > 0) {
            found.unseen << item;
        }
        for (QQuickItem* child : item->childItems()) {
            walk(child, found);
        }
        return;
    }
    if (isControl(item) && item->isEnabled() && item->width() > 0 && item->height() > 0) {
        found.controls << item;
    }
    if (isText(item) && !textOf(item).trimmed().isEmpty()) {
        found.texts << item;
    }
    if (item->inherits("QQuickLayout") || item->inherits("QQuickBasePositioner")) {
        found.layouts << item;
    }
    if (item->inherits("QQuickItemView")) {
        found.views << item;
    }
    for (QQuickItem* child : item->childItems()) {
        walk(child, found);
    }
}

// The popup an overlay item belongs to (its QObject parent), if any.
const QObject* popupOf(const QQuickItem* item)
{
    const QObject* owner = item->parent();
    return owner && owner->inherits("QQuickPopup") ? owner : nullptr;
}

// The topmost open dialog's item (a modal popup, any dialog or menu): while one is open the
// operator answers it (a press elsewhere only closes a menu), so only what it holds is looked at.
QQuickItem* dialogItem(QQuickWindow* window)
{
    QQuickItem* top = nullptr;
    for (QQuickItem* layer : window->contentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay") || !shown(layer)) {
            continue;
        }
        for (QQuickItem* item : layer->childItems()) {
            const QObject* popup = popupOf(item);
            const bool dialog = popup && (popup->property("modal").toBool() || popup->inherits("QQuickDialog")
                                          || popup->inherits("QQuickMenu"));
            if (dialog && shown(item) && (!top || item->z() >= top->z())) {
                top = item;
            }
        }
    }
    return top;
}

bool overlaps(const QRectF& a, const QRectF& b)
{
    const QRectF both = a & b;
    return both.width() > 1.0 && both.height() > 1.0;
}

// A control that draws nothing of its own (a mouse area, an item with a tap handler) is seen
// through its parent's drawing: a drawn part of that parent over it does not hide it, and
// takes no press from it.
bool drawsNothing(const QQuickItem* control)
{
    return !control->inherits("QQuickControl") && !isText(control)
           && !control->flags().testFlag(QQuickItem::ItemHasContents);
}

bool reaches(const QQuickItem* control, const QQuickItem* hit)
{
    if (hit && within(hit, control)) {
        return true;
    }
    return hit && drawsNothing(control) && !takesPointer(hit) && control->parentItem()
           && within(hit, control->parentItem());
}

// Where a control is looked at: its centre and four points just inside its corners, so that a
// control half covered with its centre free is seen.
struct Probe {
    const char* where;
    QPointF point;
};

QList<Probe> probesOf(const QRectF& r)
{
    constexpr qreal kInset = 4.0;
    const qreal dx = qMin(kInset, r.width() / 4);
    const qreal dy = qMin(kInset, r.height() / 4);
    return {{"centre", r.center()},
            {"top left", {r.left() + dx, r.top() + dy}},
            {"top right", {r.right() - dx, r.top() + dy}},
            {"bottom left", {r.left() + dx, r.bottom() - dy}},
            {"bottom right", {r.right() - dx, r.bottom() - dy}}};
}

// What keeps the operator from the control as the scroll areas stand now; empty when nothing.
QString blockedAt(QQuickWindow* window, QQuickItem* control)
{
    const QRectF windowRect(0, 0, window->width(), window->height());
    const QRectF rect = sceneRectOf(control);
    const QRectF seen = visiblePart(control, rect) & windowRect;
    if (seen.width() + 1.0 < rect.width() || seen.height() + 1.0 < rect.height()) {
        return QStringLiteral("cut off: %1, seen %2").arg(describe(control), describeRect(seen));
    }
    for (const Probe& probe : probesOf(rect)) {
        QQuickItem* hit = topmostAt(window, probe.point);
        if (!reaches(control, hit)) {
            return QStringLiteral("covered at its %1: %2 under %3")
                .arg(QLatin1String(probe.where), describe(control), hit ? describe(hit) : QStringLiteral("nothing"));
        }
    }
    return {};
}

void checkControls(QQuickWindow* window, const QList<QQuickItem*>& controls, QStringList& problems)
{
    for (QQuickItem* control : controls) {
        // The first way of scrolling that shows the control clear is enough; the problem told
        // is the one met when it is scrolled into view as little as needed.
        QString first;
        for (Align align : {Align::nearest, Align::start, Align::end}) {
            const QHash<QQuickItem*, QPointF> old = scrollIntoView(control, align);
            const QString problem = blockedAt(window, control);
            for (auto it = old.cbegin(); it != old.cend(); ++it) {
                it.key()->setProperty("contentX", it.value().x());
                it.key()->setProperty("contentY", it.value().y());
            }
            if (problem.isEmpty()) {
                first.clear();
                break;
            }
            if (first.isEmpty()) {
                first = problem;
            }
        }
        if (!first.isEmpty()) {
            problems << first;
        }
    }
}

// Whether both texts show at the point: neither lies under an opaque surface (a snack bar, a
// dialog, a card, the navigation bar) drawn over it and not its own.
bool bothShowAt(QQuickWindow* window, const QQuickItem* a, const QQuickItem* b, const QPointF& point)
{
    QList<QQuickItem*> stack;
    collectAt(window->contentItem(), point, stack);
    bool seenA = false;
    bool seenB = false;
    for (const QQuickItem* item : stack) {
        seenA = seenA || item == a;
        seenB = seenB || item == b;
        if (seenA && seenB) {
            return true;
        }
        // A surface of 90 % or more leaves a text beneath it too faint to read (the navigation
        // bar is 95 %, with the page scrolling under it).
        constexpr qreal kHidesBeneath = 0.9;
        const bool opaque = item->inherits("QQuickRectangle")
                            && item->property("color").value<QColor>().alphaF() >= kHidesBeneath;
        if (opaque && ((!seenA && !within(a, item)) || (!seenB && !within(b, item)))) {
            return false;
        }
    }
    // Out of view (in a scroll area not scrolled there): nothing covers them when scrolled in.
    return true;
}

void checkTexts(QQuickWindow* window, const QList<QQuickItem*>& texts, QStringList& problems)
{
    QList<QRectF> rects;
    QList<QList<const QQuickItem*>> clippers;
    for (const QQuickItem* text : texts) {
        rects << textRect(text);
        clippers << clippersAbove(text);
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (qsizetype j = i + 1; j < texts.size(); ++j) {
            if (isAncestorOf(texts[i], texts[j]) || isAncestorOf(texts[j], texts[i])) {
                continue;
            }
            QList<const QQuickItem*> shared;
            for (const QQuickItem* clip : clippers[i]) {
                if (clippers[j].contains(clip)) {
                    shared << clip;
                }
            }
            const QRectF a = visiblePart(texts[i], rects[i], shared);
            const QRectF b = visiblePart(texts[j], rects[j], shared);
            if (overlaps(a, b) && bothShowAt(window, texts[i], texts[j], (a & b).center())) {
                problems << QStringLiteral("text over text: %1 \"%2\" %3 and %4 \"%5\" %6")
                                .arg(nameOf(texts[i]), textOf(texts[i]).left(24), describeRect(a), nameOf(texts[j]),
                                     textOf(texts[j]).left(24), describeRect(b));
            }
        }
    }
}

// A text's lines stay inside the box it was given, unless it elides or clips what does not fit.
void checkTextBoxes(const QList<QQuickItem*>& texts, QStringList& problems)
{
    constexpr int kElideNone = 3;  // Text.ElideNone
    for (const QQuickItem* text : texts) {
        if (!text->inherits("QQuickText") || text->clip() || text->property("elide").toInt() != kElideNone) {
            continue;
        }
        const qreal width = text->width() - text->property("leftPadding").toReal()
                            - text->property("rightPadding").toReal();
        const qreal height = text->height() - text->property("topPadding").toReal()
                             - text->property("bottomPadding").toReal();
        const qreal paintedWidth = text->property("contentWidth").toReal();
        const qreal paintedHeight = text->property("contentHeight").toReal();
        // A line is taller than its glyphs by the font's leading: that much may stand out of
        // the box without a glyph doing so.
        const QFont font = text->property("font").value<QFont>();
        const qreal em = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
        const qreal line = paintedHeight / qMax(1, text->property("lineCount").toInt());
        const qreal leading = qMax(1.0, line - em);
        if (paintedWidth > width + 1.0 || paintedHeight > height + leading) {
            problems << QStringLiteral("text out of its box: %1, its lines %2x%3")
                            .arg(describe(text))
                            .arg(qRound(paintedWidth))
                            .arg(qRound(paintedHeight));
        }
    }
}

// Something an operator reads or uses: a text with content or a control, the item or within it.
bool holdsContent(const QQuickItem* item)
{
    if (!shown(item)) {
        return false;
    }
    if (isControl(item) || (isText(item) && !textOf(item).trimmed().isEmpty())) {
        return true;
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), holdsContent);
}

void checkLayouts(const QList<QQuickItem*>& layouts, QStringList& problems)
{
    // A row squeezed to nothing still draws what it holds, over its neighbours.
    for (const QQuickItem* layout : layouts) {
        for (const QQuickItem* child : layout->childItems()) {
            if (child->isVisible() && (child->width() <= 0 || child->height() <= 0) && holdsContent(child)) {
                problems << QStringLiteral("collapsed in %1: %2").arg(describe(layout), describe(child));
            }
        }
    }
    for (const QQuickItem* layout : layouts) {
        QList<const QQuickItem*> children;
        for (const QQuickItem* child : layout->childItems()) {
            // A layer's effect (a shadow) is placed beside its item and covers it by design.
            const bool layerEffect = child->property("source").value<QQuickItem*>() != nullptr;
            if (child->isVisible() && child->width() > 0 && child->height() > 0 && !child->inherits("QQuickRepeater")
                && !layerEffect) {
                children << child;
            }
        }
        for (qsizetype i = 0; i < children.size(); ++i) {
            for (qsizetype j = i + 1; j < children.size(); ++j) {
                if (overlaps(sceneRectOf(children[i]), sceneRectOf(children[j]))) {
                    problems << QStringLiteral("overlapping in %1: %2 and %3")
                                    .arg(describe(layout), describe(children[i]), describe(children[j]));
                }
            }
        }
    }
}

// What the walk found, checked as it stands.
void checkFound(QQuickWindow* window, const Found& found, QStringList& problems)
{
    // A press on what looks like an empty spot, or on what lies beneath, works a control the
    // operator cannot see.
    const QRectF windowRect(0, 0, window->width(), window->height());
    for (const QQuickItem* control : found.unseen) {
        if (!(visiblePart(control, sceneRectOf(control)) & windowRect).isEmpty()) {
            problems << QStringLiteral("takes presses unseen (opacity 0): %1").arg(describe(control));
        }
    }
    QList<QQuickItem*> boxedTexts = found.texts;
    boxedTexts.removeIf([](const QQuickItem* text) { return text->width() <= 0 || text->height() <= 0; });
    checkLayouts(found.layouts, problems);
    checkTextBoxes(found.texts, problems);
    checkTexts(window, boxedTexts, problems);
    checkControls(window, found.controls, problems);
}

// A list makes delegates only for the part in view (and a little around it): the check scrolls
// it through as the operator does, a view's length at a time, and looks at each delegate as it
// comes. A list the operator cannot scroll has what lies out of view out of reach.
void checkEveryDelegate(QQuickWindow* window, QQuickItem* view, QStringList& problems)
{
    auto* content = view->property("contentItem").value<QQuickItem*>();
    const bool horizontal = view->inherits("QQuickListView") && view->property("orientation").toInt() == Qt::Horizontal;
    const Qt::Orientation along = horizontal ? Qt::Horizontal : Qt::Vertical;
    const char* position = horizontal ? "contentX" : "contentY";
    const auto range = [&] {
        const qreal low = view->property(horizontal ? "originX" : "originY").toReal()
                          - view->property(horizontal ? "leftMargin" : "topMargin").toReal();
        const qreal length = view->property(horizontal ? "leftMargin" : "topMargin").toReal()
                             + view->property(horizontal ? "contentWidth" : "contentHeight").toReal()
                             + view->property(horizontal ? "rightMargin" : "bottomMargin").toReal();
        return std::pair{low, low + qMax(0.0, length - (horizontal ? view->width() : view->height()))};
    };
    if (!content || range().second - range().first <= 1.0) {
        return;
    }
    if (!operatorScrolls(view, along)) {
        problems << QStringLiteral("out of reach, the operator cannot scroll it: %1 holds %2 rows")
                        .arg(describe(view))
                        .arg(view->property("count").toInt());
        return;
    }
    QSet<QString> seen;  // model indexes, as text
    const auto delegatesAtHand = [&] {
        Found found;
        for (QQuickItem* delegate : content->childItems()) {
            const QVariant index = delegateIndex(delegate);
            if (index.isValid() && shown(delegate) && !seen.contains(index.toString())) {
                seen.insert(index.toString());
                walk(delegate, found);
            }
        }
        return found;
    };
    delegatesAtHand();  // checked with the rest of the window
    // Where the operator had it, from the content's start: a list that has laid out rows of
    // other heights meanwhile moves that start (its origin).
    const char* origin = horizontal ? "originX" : "originY";
    const qreal start = view->property(position).toReal() - view->property(origin).toReal();
    constexpr int kMostSteps = 200;
    qreal at = range().first;
    for (int step = 0; step < kMostSteps; ++step) {
        view->setProperty(position, at);
        settle(window);
        checkFound(window, delegatesAtHand(), problems);
        const qreal end = range().second;
        if (at >= end - 0.5) {
            break;
        }
        at = qMin(at + (horizontal ? view->width() : view->height()), end);
    }
    view->setProperty(position, start + view->property(origin).toReal());
    settle(window);
}

// Every visible item's place, to see when a layout has come to rest; a list's highlight, which
// glides after its current row for a good while, aside.
QList<QRectF> geometryOf(QQuickItem* root)
{
    QList<QRectF> all;
    if (!root->isVisible()) {
        return all;
    }
    if (isViewHighlight(root)) {
        return all;
    }
    all << sceneRectOf(root);
    for (QQuickItem* child : root->childItems()) {
        all << geometryOf(child);
    }
    return all;
}

}  // namespace

const QList<QSize>& stationSizes()
{
    static const QList<QSize> sizes{QSize(1200, 800), QSize(1024, 700), QSize(1920, 1080)};
    return sizes;
}

void settle(QQuickWindow* window)
{
    constexpr int kRestMs = 60;
    constexpr int kLongestMs = 3000;
    QElapsedTimer clock;
    clock.start();
    QList<QRectF> last = geometryOf(window->contentItem());
    while (clock.elapsed() < testwait::ms(kLongestMs)) {
        QTest::qWait(kRestMs);
        QList<QRectF> now = geometryOf(window->contentItem());
        // A rest alone is not enough on a loaded machine: the render loop may not have come round
        // to the layouts' polish yet, and until it does nothing moves.
        if (now == last && !QQuickTest::qIsPolishScheduled(window)) {
            return;
        }
        last = std::move(now);
    }
}

bool isViewHighlight(const QQuickItem* item)
{
    const QQuickItem* content = item->parentItem();
    const QQuickItem* view = content ? content->parentItem() : nullptr;
    return view && view->property("highlightItem").value<QQuickItem*>() == item;
}

QVariant delegateIndex(const QQuickItem* delegate)
{
    const QVariant own = delegate->property("index");  // a required property
    if (own.isValid()) {
        return own;
    }
    // Else the model gives it in the delegate's context (read through to outer contexts).
    const QQmlContext* context = qmlContext(delegate);
    return context ? context->contextProperty(QStringLiteral("index")) : QVariant();
}

void showInView(QQuickItem* item)
{
    scrollIntoView(item);
}

QByteArray report(const QStringList& problems)
{
    for (const QString& problem : problems) {
        qWarning().noquote() << problem;
    }
    return QStringLiteral("%1 layout problems (each in the log above), first: %2")
        .arg(problems.size())
        .arg(problems.value(0))
        .toUtf8();
}

QStringList problemsIn(QQuickWindow* window)
{
    Found found;
    walk(window->contentItem(), found);
    QStringList problems;
    // The shell's own tabs are controls: none found means the walk saw nothing of the window.
    if (found.controls.isEmpty()) {
        problems << QStringLiteral("no control found in the window");
    }
    if (QQuickItem* dialog = dialogItem(window)) {
        const auto outside = [dialog](const QQuickItem* item) { return !within(item, dialog); };
        found.controls.removeIf(outside);
        found.unseen.removeIf(outside);
        found.views.removeIf(outside);
    }
    checkFound(window, found, problems);
    for (QQuickItem* view : std::as_const(found.views)) {
        checkEveryDelegate(window, view, problems);
    }
    problems.removeDuplicates();
    return problems;
}

QStringList problemsAtStationSizes(QQuickWindow* window)
{
    const QSize own = window->size();
    QStringList problems;
    for (const QSize& size : stationSizes()) {
        window->resize(size);
        const QString prefix = QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height());
        if (!testwait::until([&] { return window->contentItem()->size() == QSizeF(size); }, 2000)) {
            problems << prefix + QStringLiteral("the window did not take the size");
            continue;
        }
        settle(window);
        for (const QString& problem : problemsIn(window)) {
            problems << prefix + problem;
        }
    }
    window->resize(own);
    if (!testwait::until([&] { return window->contentItem()->size() == QSizeF(own); }, 2000)) {
        problems << QStringLiteral("the window did not return to its own size");
    }
    settle(window);
    return problems;
}

}  // namespace reachability
