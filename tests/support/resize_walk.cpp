/*
 * Moves a window through a series of sizes and reports where named items then stand differently
 * from a second window's. walk() does the resizing, geometryOf() writes the visible items as text
 * lines, and differences() reads the numbers back out of two such lists. Both lists must be taken
 * with the same names in the same order, because lines are paired by position.
 */
#include "resize_walk.h"

#include "support/quick_items.h"
#include "support/reachability.h"
#include "support/test_wait.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

namespace resizewalk {

const QList<QList<QSize>>& operatorWalks()
{
    static const QList<QList<QSize>> walks{{QSize(1200, 800), QSize(1920, 1080)},
                                           {QSize(1200, 800), QSize(1024, 700), QSize(1920, 1080)}};
    return walks;
}

void walk(QQuickWindow* window, const QList<QSize>& sizes)
{
    for (const QSize& size : sizes) {
        // A window opened at 1200x800 thus begins either walk with its second size.
        if (window->size() == size) {
            continue;
        }
        window->resize(size);
        // Resizing an offscreen window is immediate; a real one waits for its server.
        (void)testwait::until([&] { return window->size() == size; }, 10000);
        reachability::settle(window);
    }
}

QStringList geometryOf(QQuickWindow* window, const QStringList& names)
{
    QStringList lines;
    for (const QString& name : names) {
        const QList<QQuickItem*> items = itemsNamed(window->contentItem(), name);
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QQuickItem* item = items.at(i);
            // Skipping leaves a gap in the numbering: with the first of three items hidden, the
            // lines read #1 and #2.
            if (!item->isVisible()) {
                continue;
            }
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            lines << QStringLiteral("%1#%2 %3,%4 %5x%6")
                         .arg(name)
                         .arg(i)
                         .arg(r.x(), 0, 'f', 1)
                         .arg(r.y(), 0, 'f', 1)
                         .arg(r.width(), 0, 'f', 1)
                         .arg(r.height(), 0, 'f', 1);
        }
    }
    return lines;
}

namespace {

QList<double> numbersOf(const QString& line)
{
    QList<double> numbers;
    static const QRegularExpression number(QStringLiteral("(-?\\d+(?:\\.\\d+)?)"));
    // Drops the name up to the first space, so its digits are not read as geometry: "card7#0
    // 24.0,319.0 844.0x239.0" gives 24, 319, 844 and 239. Names must hold no space.
    const QString geometry = line.section(QLatin1Char(' '), 1);
    for (auto it = number.globalMatch(geometry); it.hasNext();) {
        numbers << it.next().captured(1).toDouble();
    }
    return numbers;
}

}  // namespace

QStringList differences(const QStringList& walked, const QStringList& opened)
{
    QStringList out;
    for (qsizetype i = 0; i < std::max(walked.size(), opened.size()); ++i) {
        // Past the end of the shorter list value() gives an empty string, so a surplus line is
        // reported too.
        const QString a = walked.value(i);
        const QString b = opened.value(i);
        const QList<double> x = numbersOf(a);
        const QList<double> y = numbersOf(b);
        bool same = a.section(QLatin1Char(' '), 0, 0) == b.section(QLatin1Char(' '), 0, 0) && x.size() == y.size();
        for (qsizetype k = 0; same && k < x.size(); ++k) {
            // A left edge at 24.0 matches one at 24.5 but not one at 24.6.
            same = std::abs(x.at(k) - y.at(k)) <= 0.5;
        }
        if (!same) {
            out << QStringLiteral("resized: %1, opened: %2").arg(a, b);
        }
    }
    return out;
}

}  // namespace resizewalk
