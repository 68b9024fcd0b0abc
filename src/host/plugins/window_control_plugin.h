#pragma once

#include "platform/window_control.h"

class ScreenInfo;

#include <QPointer>
#include <QWindow>

// Window control on a QWindow: prevent-close turns the close button into closeRequested(); an
// empty title is shown empty.
class WindowControlPlugin : public WindowControl {
    Q_OBJECT
public:
    using WindowControl::WindowControl;

    // Where centring learns the display's free area; without it center() does nothing.
    void setScreenInfo(const ScreenInfo* screenInfo) { _screenInfo = screenInfo; }

    void attach(QWindow* window) override;
    void setPreventClose(bool prevent) override { _preventClose = prevent; }
    bool isPreventClose() const override { return _preventClose; }
    void setMinimumSize(QSize size) override;
    void setSize(QSize size) override;
    void center() override;
    void setTitle(const QString& title) override;
    void setTitleBarStyle(const QString& style, bool windowButtonVisible) override;
    void hide() override;
    void destroy() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An empty title stays empty in the window system, not the application's name.
    void keepEmptyTitle();

    QPointer<QWindow> _window;
    const ScreenInfo* _screenInfo = nullptr;
    bool _preventClose = false;
};
