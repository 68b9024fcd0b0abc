#pragma once

#include <QRect>

class QWindow;

// The geometry of the display a window is on, for centring it.
class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    // The display's area left free by panels and docks; empty when the window has no display.
    virtual QRect availableGeometry(const QWindow* window) const = 0;
};
