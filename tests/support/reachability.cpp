#include "reachability.h"

#include <QElapsedTimer>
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

// Drawn over what lies below: a filled or bordered rectangle, a picture, a text.
bool covers(const QQuickItem* item)
{
    if (item->inherits("QQuickRectangle")) {
        const QColor fill = item->property("color").value<QColor>();
        const QVariant gradient = item->property("gradient");
        return fill.alpha() > 0 || (gradient.isValid() && !gradient.isNull());
    }
    return item->inherits("QQuickImage") || item->inherits("QQuickShape") || isText(item);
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

// The topmost item at the point that draws something or takes input.
QQuickItem* topmostAt(QQuickWindow* window, const QPointF& scenePoint)
{
    QList<QQuickItem*> stack;
    collectAt(window->contentItem(), scenePoint, stack);
    for (QQuickItem* item : stack) {
        if (item != window->contentItem() && (covers(item) || takesPointer(item))) {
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
QHash<QQuickItem*, QPointF> scrollIntoView(QQuickItem* item)
{
    QHash<QQuickItem*, QPointF> old;
    for (QQuickItem* flick : flickablesAbove(item)) {
        const QPointF before(flick->property("contentX").toReal(), flick->property("contentY").toReal());
        old.insert(flick, before);
        const QRectF inView = item->mapRectToItem(flick, QRectF(0, 0, item->width(), item->height()));
        const qreal maxX = qMax(0.0, flick->property("contentWidth").toReal() - flick->width());
        const qreal maxY = qMax(0.0, flick->property("contentHeight").toReal() - flick->height());
        QPointF target = before;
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
        target.setX(std::clamp(target.x(), 0.0, maxX));
        target.setY(std::clamp(target.y(), 0.0, maxY));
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

void walk(QQuickItem* item, QList<QQuickItem*>& controls, QList<QQuickItem*>& texts, QList<QQuickItem*>& layouts,
          bool insideControl)
{
    if (!shown(item)) {
        return;
    }
    const bool control = isControl(item);
    if (control && !insideControl && item->isEnabled() && item->width() > 0 && item->height() > 0) {
        controls << item;
    }
    if (isText(item) && !textOf(item).trimmed().isEmpty() && item->width() > 0 && item->height() > 0) {
        texts << item;
    }
    if (item->inherits("QQuickLayout") || item->inherits("QQuickBasePositioner")) {
        layouts << item;
    }
    for (QQuickItem* child : item->childItems()) {
        walk(child, controls, texts, layouts, insideControl || control);
    }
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

bool overlaps(const QRectF& a, const QRectF& b)
{
    const QRectF both = a & b;
    return both.width() > 1.0 && both.height() > 1.0;
}

void checkControls(QQuickWindow* window, const QList<QQuickItem*>& controls, QStringList& problems)
{
    const QRectF windowRect(0, 0, window->width(), window->height());
    for (QQuickItem* control : controls) {
        const QHash<QQuickItem*, QPointF> old = scrollIntoView(control);
        const QRectF rect = sceneRectOf(control);
        const QRectF seen = visiblePart(control, rect) & windowRect;
        if (seen.width() + 1.0 < rect.width() || seen.height() + 1.0 < rect.height()) {
            problems << QStringLiteral("cut off: %1, seen %2").arg(describe(control), describeRect(seen));
        } else {
            QQuickItem* hit = topmostAt(window, rect.center());
            if (!hit || !within(hit, control)) {
                problems << QStringLiteral("covered: %1 under %2")
                                .arg(describe(control), hit ? describe(hit) : QStringLiteral("nothing"));
            }
        }
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            it.key()->setProperty("contentX", it.value().x());
            it.key()->setProperty("contentY", it.value().y());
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

void checkLayouts(const QList<QQuickItem*>& layouts, QStringList& problems)
{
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
    while (clock.elapsed() < kLongestMs) {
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
    QList<QQuickItem*> controls;
    QList<QQuickItem*> texts;
    QList<QQuickItem*> layouts;
    walk(window->contentItem(), controls, texts, layouts, false);
    QStringList problems;
    // The shell's own tabs are controls: none found means the walk saw nothing of the window.
    if (controls.isEmpty()) {
        problems << QStringLiteral("no control found in the window");
    }
    checkLayouts(layouts, problems);
    checkTexts(window, texts, problems);
    checkControls(window, controls, problems);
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
        if (!QTest::qWaitFor([&] { return window->contentItem()->size() == QSizeF(size); }, 2000)) {
            problems << prefix + QStringLiteral("the window did not take the size");
            continue;
        }
        settle(window);
        for (const QString& problem : problemsIn(window)) {
            problems << prefix + problem;
        }
    }
    window->resize(own);
    if (!QTest::qWaitFor([&] { return window->contentItem()->size() == QSizeF(own); }, 2000)) {
        problems << QStringLiteral("the window did not return to its own size");
    }
    settle(window);
    return problems;
}

}  // namespace reachability
