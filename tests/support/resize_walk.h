#pragma once

#include <QList>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// A window resized the way an operator does it (a maximise from 1200x800 to 1920x1080, or
// through the minimum first) must look as the same page opened at the final size.
namespace resizewalk {

// The walks from the station's default size to full HD: straight up, and through its minimum.
const QList<QList<QSize>>& operatorWalks();

// The window resized to each size in turn, laid out after each step.
void walk(QQuickWindow* window, const QList<QSize>& sizes);

// Every visible item with one of `names`, by name and place in tree order, with its rectangle
// in window coordinates: "serviceCard#0 24,319 844x239".
QStringList geometryOf(QQuickWindow* window, const QStringList& names);

// The lines of `walked` that differ from `opened` by more than half a pixel, each followed by
// the opened window's line.
QStringList differences(const QStringList& walked, const QStringList& opened);

}  // namespace resizewalk
