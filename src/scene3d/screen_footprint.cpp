/*
 * Turns a drawable's bounding box into a conservative rectangle of frame buffer pixels. The eight
 * box corners go through model, view and projection, and their extremes after the divide by w
 * become pixel bounds, which are then widened and clipped. Nothing is kept between calls, so the
 * result depends on the item and the mapping alone.
 */
#include "screen_footprint.h"

#include <cmath>
#include <limits>

namespace scene3d {

namespace {
// Rasterisation rounds to pixel centres and a wide line or point sprite may round outwards.
constexpr int kMarginPixels = 2;
}  // namespace

PixelRect screenFootprint(Drawable& item, const ScreenMapping& mapping)
{
    if (!item.geometry || !item.material || item.geometry->vertexCount() == 0) {
        return {};
    }
    const Box3& box = item.geometry->boundingBox();
    if (box.isEmpty()) {
        return {};
    }
    const Eigen::Matrix4d modelView = mapping.view * item.matrixWorld();
    bool allBeforeNear = true, allBeyondFar = true, behindEye = false;
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    double nearestDepth = std::numeric_limits<double>::infinity();
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of corner picks min or max on one axis: corner 5 (binary 101) is max x, min y,
        // max z.
        const Eigen::Vector4d local((corner & 1) ? box.max.x() : box.min.x(), (corner & 2) ? box.max.y() : box.min.y(),
                                    (corner & 4) ? box.max.z() : box.min.z(), 1.0);
        const Eigen::Vector4d viewPos = modelView * local;
        const Eigen::Vector4d clip = mapping.projection * viewPos;
        // Both plane tests run before the w check below, so a box wholly behind a perspective eye
        // still counts as before the near plane and comes out empty, not as the whole target.
        allBeforeNear = allBeforeNear && clip.z() < -clip.w();
        allBeyondFar = allBeyondFar && clip.z() > clip.w();
        // Written as a negation so that a NaN w also lands here; dividing by a w near zero or
        // below would give meaningless or mirrored bounds.
        if (!(clip.w() > 1e-9) || !clip.allFinite()) {
            behindEye = true;
            continue;
        }
        nearestDepth = std::min(nearestDepth, -viewPos.z());
        minX = std::min(minX, clip.x() / clip.w());
        maxX = std::max(maxX, clip.x() / clip.w());
        minY = std::min(minY, clip.y() / clip.w());
        maxY = std::max(maxY, clip.y() / clip.w());
    }
    // The box is convex: wholly outside one clip plane means nothing of it is drawn.
    if (allBeforeNear || allBeyondFar) {
        return {};
    }
    if (behindEye) {
        return mapping.target;
    }

    double widen = 0;
    const Material& m = *item.material;
    if (item.kind() == Node::Kind::points) {
        // As the vertex shader sizes a point sprite, at the box's nearest depth.
        const float size = m.type == Material::Type::points ? static_cast<const PointsMaterial&>(m).size : 1.0f;
        // Pixels per world unit at depth 1. With projection(1, 1) = 2 and a height of 600 this is
        // 600, so a size of 0.1 at depth 3 gives a 20 pixel sprite and widens by 10.
        const double scale = std::abs(mapping.projection(1, 1)) * mapping.viewport[3] * 0.5;
        widen = std::max(1.0, size * scale / std::max(nearestDepth, 1e-6)) / 2;
    } else if (item.kind() == Node::Kind::line || item.kind() == Node::Kind::lineSegments) {
        const float width = m.type == Material::Type::line ? static_cast<const LineMaterial&>(m).linewidth : 1.0f;
        widen = std::max(1.0f, width) / 2.0;
    }
    const double vx = mapping.viewport[0], vy = mapping.viewport[1];
    const double vw = mapping.viewport[2], vh = mapping.viewport[3];
    const double margin = widen + kMarginPixels;
    const double x0 = vx + (minX + 1) * 0.5 * vw - margin, x1 = vx + (maxX + 1) * 0.5 * vw + margin;
    const double y0 = vy + (minY + 1) * 0.5 * vh - margin, y1 = vy + (maxY + 1) * 0.5 * vh + margin;
    // Clamped before the conversion: a box just past the eye projects to huge numbers.
    const auto clampX = [&](double v) { return std::clamp(v, double(mapping.target.x0), double(mapping.target.x1)); };
    const auto clampY = [&](double v) { return std::clamp(v, double(mapping.target.y0), double(mapping.target.y1)); };
    const PixelRect r{int(std::floor(clampX(x0))), int(std::floor(clampY(y0))), int(std::ceil(clampX(x1))),
                      int(std::ceil(clampY(y1)))};
    // A box off to one side has both edges clamped to the same border, and the intersection turns
    // that into the default empty rectangle.
    return r.intersected(mapping.target);
}

}  // namespace scene3d
