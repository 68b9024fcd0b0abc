/*
 * Gives the free area of the screen a window is on, or an empty rectangle without a window or
 * screen, which makes WindowControlPlugin::center() leave the window alone.
 */
#pragma once

#include "platform/screen_info.h"

#include <QScreen>
#include <QWindow>

// Screen information from the window system.
class QtScreenInfo : public ScreenInfo {
public:
    QRect availableGeometry(const QWindow* window) const override
    {
        const QScreen* screen = window ? window->screen() : nullptr;
        return screen ? screen->availableGeometry() : QRect();
    }
};
