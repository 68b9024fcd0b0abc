#pragma once

#include <QList>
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
