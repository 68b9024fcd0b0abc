#include "reachability.h"

#include "test_wait.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontInfo>
#include <QColor>
#include <QDebug>
#include <QHash>
#include <QMetaProperty>
#include <QQuickItem>
#include <QRectF>
#include <QTest>

#include <algorithm>

namespace reachability {
namespace {

QString describeRect(const QRectF& r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(qRound(r.x()))
        .arg(qRound(r.y()))
        .arg(qRound(r.width()))
        .arg(qRound(r.height()));
}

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

// Items under `item` in paint order, topmost first, with the point in their own coordinates:
// children above the item (z >= 0) before it, those below (z < 0) after.
void collectAt(QQuickItem* item, const QPointF& scenePoint, QList<QQuickItem*>& out)
{
    if (!shown(item)) {
        return;
    }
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
            collectAt(*it, scenePoint, out);
        }
    }
    if (inside) {
        out << item;
    }
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if ((*it)->z() < 0) {
            collectAt(*it, scenePoint, out);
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
        target.setX(std::clamp(target.x(), minX, maxX));
        target.setY(std::clamp(target.y(), minY, maxY));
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
};

void walk(QQuickItem* item, Found& found)
{
    if (!shown(item)) {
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

// The topmost open dialog's item (a modal popup or any dialog): while one is open the operator
// answers it, so only what it holds is looked at.
QQuickItem* dialogItem(QQuickWindow* window)
{
    QQuickItem* top = nullptr;
    for (QQuickItem* layer : window->contentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay") || !shown(layer)) {
            continue;
        }
        for (QQuickItem* item : layer->childItems()) {
            const QObject* popup = popupOf(item);
            const bool dialog = popup && (popup->property("modal").toBool() || popup->inherits("QQuickDialog"));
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
// dialog, a card) drawn over it and not its own.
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
        const bool opaque = item->inherits("QQuickRectangle")
                            && item->property("color").value<QColor>().alpha() == 255;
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

// Every visible item's place, to see when a layout has come to rest.
QList<QRectF> geometryOf(QQuickItem* root)
{
    QList<QRectF> all;
    if (!root->isVisible()) {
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
        if (now == last) {
            return;
        }
        last = std::move(now);
    }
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
        found.controls.removeIf([dialog](const QQuickItem* control) { return !within(control, dialog); });
    }
    QList<QQuickItem*> boxedTexts = found.texts;
    boxedTexts.removeIf([](const QQuickItem* text) { return text->width() <= 0 || text->height() <= 0; });
    checkLayouts(found.layouts, problems);
    checkTextBoxes(found.texts, problems);
    checkTexts(window, boxedTexts, problems);
    checkControls(window, found.controls, problems);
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
