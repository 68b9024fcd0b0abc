#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

// Qt Quick Layouts (6.4) can miss that a child's implicit size changed while they arranged for a
// new window size: after a resize changes the design scale, rows of texts and icons kept the
// places and boxes of the size before. Placed once in a window, this has every layout in it
// measure its children and arrange again once the frame at a new size is drawn.
class LayoutRefresh : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit LayoutRefresh(QQuickItem* parent = nullptr);

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void watch(QQuickWindow* window);
    void sizeChanged();
    void refresh();

    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _frame;
};
