#pragma once

#include <QList>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

// What a person meets in a window, checked on its visual tree:
// - every visible, enabled control (button, switch, slider, drop-down, text field, tappable
//   chip or tab, also one inside a clickable card or row) lies inside the window once its
//   scroll areas are scrolled to show it, and the topmost thing drawn or taking input at its
//   centre and at four points just inside its corners is the control or a part of it, not the
//   navigation bar, an app bar, a card, a painted item, a scroll bar or another control (also
//   one faded to opacity 0, which still takes presses); while a modal dialog or a menu is open,
//   only its own controls are looked at;
// - a scroll area is scrolled only as the operator can (dragged, wheeled or by its scroll bar),
//   and a list is scrolled through so that every one of its rows is looked at;
// - no control faded to opacity 0 takes presses;
// - no two visible texts that are not inside one another overlap, and a text that neither
//   elides nor clips keeps its lines inside its box;
// - no two visible children of a layout or positioner overlap (a collapsed list), and none is
//   squeezed to no height or width while it holds something to read or use.
// Each problem is one line with the object names (or types) and rectangles in window pixels.
namespace reachability {

// The sizes the station is used at: its default window, its minimum and a full-HD screen.
const QList<QSize>& stationSizes();

// The problems in the window as it stands now; scroll positions are restored afterwards.
QStringList problemsIn(QQuickWindow* window);

// The window resized to each size in turn, laid out, and checked; then back to its own size.
// Each problem line starts with the size.
QStringList problemsAtStationSizes(QQuickWindow* window);

// Scrolls the scroll areas above `item` so that it is in view (as far as they reach).
void showInView(QQuickItem* item);

// Waits (bounded) until the window's items stop moving after a change of size or content.
void settle(QQuickWindow* window);

// A list's highlight item. Without a highlight of its own a list still makes an empty item and
// glides it after the current row (some 400 px/s), for seconds after a resize.
bool isViewHighlight(const QQuickItem* item);

// A delegate's model index (a list's or a repeater's), else an invalid value. An item inside a
// delegate reads its delegate's.
QVariant delegateIndex(const QQuickItem* delegate);

// A rectangle as problem lines write it: "(x,y wxh)", rounded to pixels.
QString describeRect(const QRectF& r);

// Every problem in the test's log (a failure message is cut short), and a short summary.
QByteArray report(const QStringList& problems);

}  // namespace reachability

// The check at the station's three sizes, reported as a failed verification listing every problem.
#define VERIFY_REACHABLE(window)                                                                      \
    do {                                                                                              \
        const QStringList reachabilityProblems = reachability::problemsAtStationSizes(window);       \
        QVERIFY2(reachabilityProblems.isEmpty(), reachability::report(reachabilityProblems).constData()); \
    } while (false)

// The check at the window's current size only (a first show, before any resize).
#define VERIFY_REACHABLE_AS_SHOWN(window)                                                             \
    do {                                                                                              \
        const QStringList reachabilityProblems = reachability::problemsIn(window);                    \
        QVERIFY2(reachabilityProblems.isEmpty(), reachability::report(reachabilityProblems).constData()); \
    } while (false)
