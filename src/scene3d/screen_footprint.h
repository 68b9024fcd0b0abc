#pragma once

#include "objects.h"

#include <algorithm>

namespace scene3d {

// Whole pixels [x0, x1) x [y0, y1) of a frame buffer, rows counted as the frame buffer counts them.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    long long area() const { return isEmpty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
    PixelRect united(const PixelRect& other) const
    {
        if (isEmpty()) {
            return other;
        }
        if (other.isEmpty()) {
            return *this;
        }
        return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
    }
    PixelRect intersected(const PixelRect& other) const
    {
        const PixelRect r{std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
        return r.isEmpty() ? PixelRect{} : r;
    }
    bool intersects(const PixelRect& other) const { return !intersected(other).isEmpty(); }
    bool operator==(const PixelRect&) const = default;
};

// How a frame maps the scene onto its frame buffer.
struct ScreenMapping {
    Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
    // x, y (from the frame buffer's first row), width, height, as given to glViewport.
    int viewport[4] = {0, 0, 1, 1};
    // The whole frame buffer: footprints never reach beyond it.
    PixelRect target;
};

// The pixels a drawable can touch in a frame: its bounding box projected, widened by its lines'
// width or its points' size and a margin for rasterisation, clipped to the target. Empty when it
// lies wholly before the near or beyond the far plane; the whole target when its box reaches
// behind the eye (no finite projection bounds it).
PixelRect screenFootprint(Drawable& item, const ScreenMapping& mapping);

}  // namespace scene3d
