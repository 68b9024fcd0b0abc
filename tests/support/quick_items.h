#pragma once

#include <algorithm>

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QString>

// Visual items by object name, in tree order (delegates are not QObject children of their views).
inline QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (root->objectName() == name) {
        found << root;
    }
    for (QQuickItem* child : root->childItems()) {
        found << itemsNamed(child, name);
    }
    return found;
}

// The vertical scroll bar a view shows at its right edge (a Flickable's attached one, or a
// ScrollView's), or null.
inline QQuickItem* verticalScrollBarOf(QQuickItem* view)
{
    if (!view) {
        return nullptr;
    }
    for (QQuickItem* child : view->childItems()) {
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical) {
            return child;
        }
    }
    return nullptr;
}

// How far the content of the Flickable `view` reaches under its vertical scroll bar (0 or less:
// clear of it).
inline qreal reachUnderScrollBar(QQuickItem* view)
{
    QQuickItem* bar = verticalScrollBarOf(view);
    auto* content = view->property("contentItem").value<QQuickItem*>();
    if (!bar || !content) {
        return 0;
    }
    qreal contentRight = 0;
    for (QQuickItem* child : content->childItems()) {
        contentRight = std::max(contentRight, child->mapToItem(view, QPointF(child->width(), 0)).x());
    }
    return contentRight - bar->mapToItem(view, QPointF(0, 0)).x();
}
