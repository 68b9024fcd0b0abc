#pragma once

#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>

// Pointer input as a person gives it: QTest mouse events on the window at the item's place on
// screen, so whatever covers the item takes them instead, as it would for a real click.
namespace realinput {

// The centre of `item` in window coordinates.
QPoint centreInWindow(const QQuickItem* item);

// A left click at the centre of `item`.
void click(QQuickWindow* window, const QQuickItem* item);

// Presses the slider's handle, moves the pointer in `steps` equal moves over `fraction` of the
// slider's track (negative: towards the start; along its orientation), then releases there.
// The slider must be on screen (scrolled into view). Returns the release point.
QPoint dragSlider(QQuickWindow* window, QQuickItem* slider, int steps, qreal fraction = 0.4);

}  // namespace realinput
