#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

// A window drawn at one size and then resized looks as the same window opened at the new size:
// no size taken once and kept, no position worked out for the first size only. The layout is
// where every shown item stands, keyed by its place in the tree (object names, types, and a
// delegate's model index), so that two windows built alike can be compared item by item.
// Things that come and go by themselves are left out: the snack bar, busy indicators and
// progress animations, switch handles, tooltips, press ripples, shadows and other effects, text
// cursors and scroll bar handles.
namespace reachability {

struct Placement {
    // In the content of the innermost scroll area holding the item (its scroll position does
    // not count), else in the window.
    QRectF rect;
    // A text's content: a live value that changed between the two windows moves only its text
    // and what holds it.
    QString text;
};

using Layout = QMap<QString, Placement>;

Layout layoutOf(QQuickWindow* window);

// The items shown in both and placed otherwise in `resized` than in `opened` (more than a pixel
// apart); one line each, with both rectangles, the outermost of a moved part only.
QStringList layoutDifferences(const Layout& opened, const Layout& resized);

// The operator's way through the station's sizes: from the size the window was opened at
// straight to full HD (a maximise), down to the minimum, up again and back. At each stop the
// window must look as `openedAt` gave for that size (a window opened there and brought to the
// same stage); the reachability check runs at the first stop of each size. The window ends at
// its own size. Each problem line starts with the way taken to the stop.
QStringList problemsOnTheWalk(QQuickWindow* window, const QHash<QString, Layout>& openedAt);

// The key of `openedAt` for a size.
QString sizeKey(QSize size);

}  // namespace reachability
