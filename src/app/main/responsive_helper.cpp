/*
 * Sorts a width into one of three window classes and signals a width change only when the value
 * differs.
 */
#include "responsive_helper.h"

#include <cmath>

ResponsiveHelper::DeviceType ResponsiveHelper::deviceTypeFor(double width)
{
    if (std::isnan(width)) {
        return DeviceType::desktop;
    }
    // Both bounds are exclusive: 599.5 is mobile, 600 already tablet, 1024 desktop.
    if (width < 600) {
        return DeviceType::mobile;
    }
    if (width < 1024) {
        return DeviceType::tablet;
    }
    return DeviceType::desktop;
}

void ResponsiveHelper::setScreenWidth(double width)
{
    // NaN never equals itself; two NaNs are no change.
    if (width == _screenWidth || (std::isnan(width) && std::isnan(_screenWidth))) {
        return;
    }
    _screenWidth = width;
    emit screenWidthChanged();
}
