#include "layout_refresh.h"

#include <QQuickWindow>

namespace {

void refreshLayouts(QQuickItem* item)
{
    if (item->inherits("QQuickLayout")) {
        // The layout's own slot for a changed child: without a sender it drops what it measured
        // of all of them. A nested layout whose size stays the same arranges only when polished.
        QMetaObject::invokeMethod(item, "invalidateSenderItem", Qt::DirectConnection);
        item->polish();
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        refreshLayouts(child);
    }
}

}  // namespace

LayoutRefresh::LayoutRefresh(QQuickItem* parent) : QQuickItem(parent) {}

void LayoutRefresh::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        watch(data.window);
    }
}

void LayoutRefresh::watch(QQuickWindow* window)
{
    if (_window) {
        disconnect(_window, nullptr, this, nullptr);
    }
    disconnect(_frame);
    _frame = {};
    _window = window;
    if (window) {
        connect(window, &QQuickWindow::widthChanged, this, &LayoutRefresh::sizeChanged);
        connect(window, &QQuickWindow::heightChanged, this, &LayoutRefresh::sizeChanged);
    }
}

void LayoutRefresh::sizeChanged()
{
    if (!_window || _frame) {
        return;
    }
    // Once the frame at the new size is drawn, the resize's own arranging has run.
    _frame = connect(_window, &QQuickWindow::frameSwapped, this, &LayoutRefresh::refresh, Qt::QueuedConnection);
}

void LayoutRefresh::refresh()
{
    disconnect(_frame);
    _frame = {};
    if (!_window) {
        return;
    }
    QQuickItem* top = _window->contentItem();
    // Popups live in the overlay, beside the content under the window's root.
    while (top && top->parentItem()) {
        top = top->parentItem();
    }
    if (top) {
        refreshLayouts(top);
    }
}
