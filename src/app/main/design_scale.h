#pragma once

#include <QSizeF>

// Screen-size adaptation: sizes in the pages are design units of a design size chosen from
// the window width; these factors turn them into logical pixels.
struct DesignScale {
    QSizeF design;
    double width = 1;   // width units
    double height = 1;  // height units
    double radius = 1;  // radius units: the smaller of the two
    double text = 1;    // text units: resolved by width, like width units

    // 1200x800 from 1024 up, 800x600 from 600 up, else 400x800.
    static QSizeF designSizeFor(double windowWidth);
    static DesignScale forWindow(QSizeF window);

    bool operator==(const DesignScale&) const = default;
};
