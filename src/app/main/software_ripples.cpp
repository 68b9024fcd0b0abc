#include "software_ripples.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>

namespace {

// Ripples appear with controls (a page, a popup's rows) and light up on a press, a hover or
// focus: all of them follow an event to the window, so the items are looked over once in the
// frame after such an event rather than in every frame.
class RippleHider : public QObject {
public:
    explicit RippleHider(QQuickWindow& window) : QObject(&window), _window(window)
    {
        window.installEventFilter(this);
        // The software scene graph syncs on this thread, just before the items' changes reach
        // the scene; a ripple hidden here is never drawn.
        connect(&window, &QQuickWindow::beforeSynchronizing, this, &RippleHider::hideIfDue, Qt::DirectConnection);
        connect(&window, &QQuickWindow::activeFocusItemChanged, this, &RippleHider::markDue);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &_window && (event->isInputEvent() || isLayoutEvent(event->type()))) {
            markDue();
        }
        return false;
    }

private:
    static bool isLayoutEvent(QEvent::Type type)
    {
        return type == QEvent::Resize || type == QEvent::Show || type == QEvent::Expose || type == QEvent::FocusIn;
    }

    void markDue() { _due = true; }

    void hideIfDue()
    {
        if (!_due || QThread::currentThread() != thread()) {
            return;
        }
        _due = false;
        QQuickItem* top = _window.contentItem();
        // Popups live in the overlay, beside the content under the window's root.
        while (top && top->parentItem()) {
            top = top->parentItem();
        }
        hideIn(top);
    }

    static void hideIn(QQuickItem* item)
    {
        if (!item) {
            return;
        }
        if (item->inherits("QQuickMaterialRipple")) {
            // Hiding alone is not enough for a ripple drawn once already: its own animation
            // still lights its old node, at the origin. Without contents the node goes.
            item->setVisible(false);
            item->setFlag(QQuickItem::ItemHasContents, false);
            return;
        }
        const QList<QQuickItem*> children = item->childItems();
        for (QQuickItem* child : children) {
            hideIn(child);
        }
    }

    QQuickWindow& _window;
    bool _due = true;
};

}  // namespace

void hideRipplesUnderSoftware(QQuickWindow& window)
{
    // The software scene graph is chosen as a backend; the graphics API then still reads OpenGL.
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software")
        || QQuickWindow::graphicsApi() == QSGRendererInterface::Software) {
        new RippleHider(window);
    }
}
