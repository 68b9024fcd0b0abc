#include "design_scale.h"

#include <algorithm>
#include <cmath>

namespace {
// Split-screen mode: a window lower than this is scaled as if it had this height, so that
// half-height windows keep readable sizes.
constexpr double splitScreenMinHeight = 700;
}  // namespace

QSizeF DesignScale::designSizeFor(double windowWidth)
{
    if (windowWidth >= 1024) {
        return {1200, 800};
    }
    if (windowWidth >= 600) {
        return {800, 600};
    }
    return {400, 800};
}

DesignScale DesignScale::forWindow(QSizeF window)
{
    DesignScale scale;
    scale.design = designSizeFor(window.width());
    const double w = window.width();
    const double h = std::max(window.height(), splitScreenMinHeight);
    // An empty or broken size (before the first layout) keeps the neutral factors.
    if (std::isfinite(w) && std::isfinite(h) && w > 0) {
        scale.width = w / scale.design.width();
        scale.height = h / scale.design.height();
        scale.radius = std::min(scale.width, scale.height);
        scale.text = scale.width;
    }
    return scale;
}
