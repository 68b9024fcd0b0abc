#include "after_first_frame.h"

#include <QObject>
#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <utility>

void runAfterFirstFrame(QQuickWindow& window, QObject& context, std::chrono::milliseconds fallback,
                        std::function<void()> action)
{
    // One owner for the frame connection and the fallback timer: the first to come runs the
    // action and deletes the owner, which drops the other.
    auto* waiter = new QObject(&context);
    auto pending = std::make_shared<std::function<void()>>(std::move(action));
    auto runOnce = [waiter, pending] {
        if (!*pending) {
            return;
        }
        const std::function<void()> run = std::exchange(*pending, {});
        waiter->deleteLater();
        run();
    };
    // frameSwapped comes from the render thread with the threaded render loop.
    QObject::connect(&window, &QQuickWindow::frameSwapped, waiter, runOnce, Qt::QueuedConnection);
    QTimer::singleShot(fallback, waiter, runOnce);
}
