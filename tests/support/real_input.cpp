#include "real_input.h"

#include <QTest>

namespace realinput {

QPoint centreInWindow(const QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void click(QQuickWindow* window, const QQuickItem* item)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, centreInWindow(item));
}

QPoint dragSlider(QQuickWindow* window, QQuickItem* slider, int steps, qreal fraction)
{
    auto* handle = slider->property("handle").value<QQuickItem*>();
    const QPoint start = centreInWindow(handle ? handle : slider);
    const bool vertical = slider->property("orientation").toInt() == Qt::Vertical;
    const qreal track = vertical ? slider->height() : slider->width();
    // A vertical slider's value grows upwards.
    const QPointF span = vertical ? QPointF(0, -track * fraction) : QPointF(track * fraction, 0);
    // Moves spaced in time like a hand's, so the press is not read as a double click or a flick.
    constexpr int kMoveDelayMs = 16;
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    QPoint at = start;
    for (int step = 1; step <= steps; ++step) {
        at = start + (span * step / steps).toPoint();
        QTest::mouseMove(window, at, kMoveDelayMs);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, at, kMoveDelayMs);
    return at;
}

}  // namespace realinput
