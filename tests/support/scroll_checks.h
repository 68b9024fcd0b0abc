#pragma once

#include <QPoint>
#include <QQuickItem>
#include <QRectF>
#include <QString>

#include <algorithm>

// Where an item stands in a scrolling page (a Flickable), as the operator sees it.
namespace scrollchecks {

inline QRectF sceneRectOf(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The whole item inside the view's visible part.
inline bool inView(const QQuickItem* view, const QQuickItem* item)
{
    return item->isVisible() && sceneRectOf(view).contains(sceneRectOf(item));
}

// Scrolls `view` so that `item`'s top stands `offset` below the view's top (as far as it goes).
inline void scrollToShow(QQuickItem* view, QQuickItem* item, qreal offset)
{
    auto* content = view->property("contentItem").value<QQuickItem*>();
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal end = std::max<qreal>(0, view->property("contentHeight").toReal() - view->height());
    view->setProperty("contentY", std::clamp<qreal>(top - offset, 0, end));
}

// After a failure: the control the operator pressed still in view, and the banner in view too
// whenever the two fit in the view together. Empty when so, else what is wrong.
inline QString failureShownBeside(const QQuickItem* view, const QQuickItem* banner, const QQuickItem* pressed)
{
    const QRectF b = sceneRectOf(banner);
    const QRectF p = sceneRectOf(pressed);
    const QString where = QStringLiteral("view %1..%2, banner %3..%4, pressed %5..%6")
                              .arg(sceneRectOf(view).top()).arg(sceneRectOf(view).bottom())
                              .arg(b.top()).arg(b.bottom()).arg(p.top()).arg(p.bottom());
    if (!inView(view, pressed)) {
        return QStringLiteral("the pressed control left the view: ") + where;
    }
    const bool fitTogether = std::max(b.bottom(), p.bottom()) - std::min(b.top(), p.top()) <= view->height();
    if (fitTogether && !inView(view, banner)) {
        return QStringLiteral("the banner is not in view: ") + where;
    }
    return {};
}

inline QPoint centreOf(const QQuickItem* item)
{
    return sceneRectOf(item).center().toPoint();
}

}  // namespace scrollchecks
