#include "reachability_layout.h"

#include "reachability.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace reachability {
namespace {

// The item and everything in it come and go, or move, by themselves.
bool transient(const QQuickItem* item)
{
    if (item->objectName() == QLatin1String("snackBar")) {
        return true;
    }
    // A shadow or effect redraws another item, from a box it takes when it is made.
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("ElevationEffect"))) {
        return true;
    }
    for (const char* type : {"QQuickBusyIndicator", "QQuickMaterialRipple", "QQuickShaderEffect",
                             "QQuickShaderEffectSource"}) {
        if (item->inherits(type)) {
            return true;
        }
    }
    const QObject* owner = item->parent();
    return (owner && owner->inherits("QQuickToolTip")) || isViewHighlight(item);
}

// The item's own box counts, what it holds does not: a progress animation, a switch's handle
// sliding over, a text cursor, a scroll bar's handle (which follows the scroll position).
bool innerPartsMove(const QQuickItem* item)
{
    for (const char* type : {"QQuickProgressBar", "QQuickSwitch", "QQuickSwitchDelegate", "QQuickScrollBar",
                             "QQuickScrollIndicator", "QQuickTextInput", "QQuickTextEdit"}) {
        if (item->inherits(type)) {
            return true;
        }
    }
    return false;
}

QString typeOf(const QQuickItem* item)
{
    // QML types read "Button_QMLTYPE_12", the number differing between engines.
    return QString::fromLatin1(item->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
}

bool isContentOfFlickable(const QQuickItem* item)
{
    const QQuickItem* up = item->parentItem();
    return up && up->inherits("QQuickFlickable") && up->property("contentItem").value<QQuickItem*>() == item;
}

// Where the item stands, independent of how far its scroll areas are scrolled.
QRectF placeOf(const QQuickItem* item, const QQuickItem* root)
{
    if (isContentOfFlickable(item)) {
        return QRectF(QPointF(), item->size());
    }
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (isContentOfFlickable(up)) {
            // From the content's start: a list that laid out rows of other heights before moves
            // its origin, and draws the same.
            const QQuickItem* flick = up->parentItem();
            const QPointF origin(flick->property("originX").toReal(), flick->property("originY").toReal());
            return item->mapRectToItem(up, QRectF(QPointF(), item->size())).translated(-origin);
        }
    }
    return item->mapRectToItem(root, QRectF(QPointF(), item->size()));
}

void place(const QQuickItem* item, const QString& key, const QQuickWindow* window, Layout& layout)
{
    Placement placement;
    placement.rect = placeOf(item, window->contentItem());
    placement.text = item->property("text").toString();
    layout.insert(key, placement);
    if (innerPartsMove(item)) {
        return;
    }
    QHash<QString, int> seen;
    for (const QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || child->opacity() <= 0.01 || transient(child)) {
            continue;
        }
        // Delegates made in another order still match by their model index.
        QString segment = child->objectName().isEmpty() ? typeOf(child) : child->objectName();
        // A name made at run time (a block's time stamp) differs between the two windows.
        static const QRegularExpression runTimeNumber(QStringLiteral("\\d{8,}"));
        segment.replace(runTimeNumber, QStringLiteral("N"));
        const QVariant index = delegateIndex(child);
        if (index.isValid()) {
            segment += QLatin1Char('@') + index.toString();
        }
        const int ordinal = seen[segment]++;
        place(child, key + QLatin1Char('/') + segment + QLatin1Char('#') + QString::number(ordinal), window, layout);
    }
}

bool samePlace(const QRectF& a, const QRectF& b)
{
    constexpr qreal kPixel = 1.0;
    return qAbs(a.left() - b.left()) <= kPixel && qAbs(a.top() - b.top()) <= kPixel
           && qAbs(a.right() - b.right()) <= kPixel && qAbs(a.bottom() - b.bottom()) <= kPixel;
}

// The key without the window's root, which reads the same everywhere.
QString shortKey(const QString& key)
{
    return key.section(QLatin1Char('/'), 1);
}

}  // namespace

QString sizeKey(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

Layout layoutOf(QQuickWindow* window)
{
    Layout layout;
    place(window->contentItem(), QStringLiteral("window"), window, layout);
    return layout;
}

QStringList layoutDifferences(const Layout& opened, const Layout& resized)
{
    // A live value (a clock, a rate, a preview's status) changed its text: the text's box and
    // those around it that it sizes follow it.
    QSet<QString> sizedByLiveText;
    qsizetype matched = 0;
    for (auto it = opened.cbegin(); it != opened.cend(); ++it) {
        const auto other = resized.constFind(it.key());
        if (other == resized.cend()) {
            continue;
        }
        ++matched;
        if (it->text != other->text) {
            for (QString up = it.key(); !up.isEmpty(); up = up.section(QLatin1Char('/'), 0, -2)) {
                sizedByLiveText.insert(up);
            }
        }
    }
    // What is shown can differ by state that moves on by itself (a preview's first frame, a
    // model loaded): only items shown in both are compared, and most must be.
    if (matched < opened.size() / 2) {
        return {QStringLiteral("other items than opened: %1 of %2 match").arg(matched).arg(opened.size())};
    }
    QMap<QString, QString> found;  // by key, so that a part of a moved item is not told again
    for (auto it = opened.cbegin(); it != opened.cend(); ++it) {
        const auto other = resized.constFind(it.key());
        if (other != resized.cend() && !sizedByLiveText.contains(it.key()) && !samePlace(it->rect, other->rect)) {
            found.insert(it.key(), QStringLiteral("%1 at %2, opened at this size %3")
                                       .arg(shortKey(it.key()), describeRect(other->rect), describeRect(it->rect)));
        }
    }
    QStringList lines;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        bool partOfAnother = false;
        for (QString up = it.key().section(QLatin1Char('/'), 0, -2); !up.isEmpty() && !partOfAnother;
             up = up.section(QLatin1Char('/'), 0, -2)) {
            partOfAnother = found.contains(up);
        }
        if (!partOfAnother) {
            lines << it.value();
        }
    }
    return lines;
}

QStringList problemsOnTheWalk(QQuickWindow* window, const QHash<QString, Layout>& openedAt)
{
    const QSize own = window->size();
    QHash<QString, Layout> expected = openedAt;
    expected.insert(sizeKey(own), layoutOf(window));
    const QList<QSize>& sizes = stationSizes();
    const auto [smallest, largest] = std::minmax_element(sizes.cbegin(), sizes.cend(), [](QSize a, QSize b) {
        return a.width() * a.height() < b.width() * b.height();
    });
    QStringList problems;
    QSet<QString> checked;
    QString way = sizeKey(own);
    for (const QSize size : {own, *largest, *smallest, *largest, own}) {
        if (size != window->size()) {
            way += QStringLiteral(" -> ") + sizeKey(size);
            window->resize(size);
            if (!testwait::until([&] { return window->contentItem()->size() == QSizeF(size); }, 2000)) {
                problems << way + QStringLiteral(": the window did not take the size");
                break;
            }
            settle(window);
        }
        const QString prefix = way + QStringLiteral(": ");
        if (!checked.contains(sizeKey(size))) {
            checked.insert(sizeKey(size));
            for (const QString& problem : problemsIn(window)) {
                problems << prefix + problem;
            }
        }
        if (expected.contains(sizeKey(size))) {
            for (const QString& difference : layoutDifferences(expected.value(sizeKey(size)), layoutOf(window))) {
                problems << prefix + QStringLiteral("not as opened: ") + difference;
            }
        }
    }
    return problems;
}

}  // namespace reachability
