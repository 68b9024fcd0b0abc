#include "window_control_plugin.h"

#include "platform/screen_info.h"
#include "x11_window_title.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPlatformSurfaceEvent>

void WindowControlPlugin::attach(QWindow* window)
{
    if (_window) {
        _window->removeEventFilter(this);
        disconnect(_window, nullptr, this, nullptr);
    }
    _window = window;
    if (_window) {
        _window->installEventFilter(this);
        // After Qt has handed the new title on, which it replaces by the application's name
        // when it is empty.
        connect(_window, &QWindow::windowTitleChanged, this, &WindowControlPlugin::keepEmptyTitle);
    }
}

void WindowControlPlugin::keepEmptyTitle()
{
    if (_window && _window->title().isEmpty()) {
        writeEmptyX11Title(_window);
    }
}

bool WindowControlPlugin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        keepEmptyTitle();
    }
    if (watched == _window && event->type() == QEvent::Close && _preventClose) {
        event->ignore();
        emit closeRequested();
        return true;
    }
    return WindowControl::eventFilter(watched, event);
}

void WindowControlPlugin::setMinimumSize(QSize size)
{
    if (_window) {
        _window->setMinimumSize(size);
    }
}

void WindowControlPlugin::setSize(QSize size)
{
    if (_window) {
        _window->resize(size.expandedTo(_window->minimumSize()));
    }
}

void WindowControlPlugin::center()
{
    if (!_window || !_screenInfo) {
        return;
    }
    const QRect available = _screenInfo->availableGeometry(_window);
    if (available.isEmpty()) {
        return;
    }
    const QSize size = _window->size();
    _window->setPosition(available.x() + (available.width() - size.width()) / 2,
                         available.y() + (available.height() - size.height()) / 2);
}

void WindowControlPlugin::setTitle(const QString& title)
{
    if (_window) {
        _window->setTitle(title);
    }
}

void WindowControlPlugin::setTitleBarStyle(const QString& style, bool windowButtonVisible)
{
    if (!_window) {
        return;
    }
    // Linux window managers draw the title bar; "hidden" drops the decoration altogether.
    const bool frameless = style == QLatin1String("hidden") && !windowButtonVisible;
    _window->setFlag(Qt::FramelessWindowHint, frameless);
}

void WindowControlPlugin::hide()
{
    if (_window) {
        _window->hide();
    }
}

void WindowControlPlugin::destroy()
{
    if (_window) {
        _window->removeEventFilter(this);
        _window->destroy();
    }
    // Hiding or destroying a window is not closing it: the process ends here, as it does
    // when the last window closes.
    QCoreApplication::quit();
}
