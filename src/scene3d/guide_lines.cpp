/*
 * Builds the reference grid and the axis cross as coloured line segments. Both functions list
 * points in pairs, two per segment, with one colour per point at the same position in a second
 * list. They share a material setup that switches vertex colours on, and name their node so it can
 * be found in the tree.
 */
#include "guide_lines.h"

namespace scene3d {

namespace {

std::shared_ptr<LineMaterial> vertexColoredLines()
{
    auto material = std::make_shared<LineMaterial>(0xFFFFFF);
    material->vertexColors = true;
    return material;
}

}  // namespace

std::shared_ptr<Drawable> gridHelper(double size, int divisions, unsigned centreHex, unsigned otherHex)
{
    // Zero or negative counts become one cell, which also keeps the division below valid.
    divisions = std::max(divisions, 1);
    const double step = size / divisions;
    const double half = size / 2;
    // With size 10 and 10 divisions, step is 1 and half is 5, so i = 5 gives k = 0, the lines
    // through the origin.
    const int centre = divisions / 2;
    const Eigen::Vector3f centreColor = colorFromHex(centreHex);
    const Eigen::Vector3f otherColor = colorFromHex(otherHex);
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector3f> colors;
    points.reserve(size_t(divisions + 1) * 4);
    colors.reserve(points.capacity());
    for (int i = 0; i <= divisions; ++i) {
        const double k = -half + i * step;
        const Eigen::Vector3f& color = i == centre ? centreColor : otherColor;
        // Each step adds two segments, one along X at z = k and one along Z at x = k, hence the
        // four points per step reserved above.
        for (const Eigen::Vector3d& p : {Eigen::Vector3d(-half, 0, k), Eigen::Vector3d(half, 0, k),
                                         Eigen::Vector3d(k, 0, -half), Eigen::Vector3d(k, 0, half)}) {
            points.push_back(p);
            colors.push_back(color);
        }
    }
    auto grid = makeLineSegments(lineGeometry(points, colors), vertexColoredLines());
    grid->name = QStringLiteral("grid");
    return grid;
}

std::shared_ptr<Drawable> axesHelper(double length)
{
    const Eigen::Vector3f red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1);
    const std::vector<Eigen::Vector3d> points{Eigen::Vector3d::Zero(), Eigen::Vector3d(length, 0, 0),
                                              Eigen::Vector3d::Zero(), Eigen::Vector3d(0, length, 0),
                                              Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, length)};
    auto axes = makeLineSegments(lineGeometry(points, {red, red, green, green, blue, blue}), vertexColoredLines());
    axes->name = QStringLiteral("axes");
    return axes;
}

}  // namespace scene3d
