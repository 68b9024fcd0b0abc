/*
 * Builds meshes and line lists as flat float arrays, and derives normals and bounds from them. The
 * makers fill positions first and index them by vertex number, with triangles counter-clockwise
 * seen from outside for positive sizes. Box, sphere and cylinder come with normals; lines come
 * with bounds and optional colours. Box and sphere bounds of the solid shapes are left to be
 * worked out on request.
 */
#include "geometry.h"

#include <atomic>
#include <cmath>

namespace scene3d {

uint64_t Geometry::nextId()
{
    // Counting starts at 1, so the 0 in a default ItemKey is never an id handed out here. The
    // atomic counter lets geometries be made on several threads.
    static std::atomic<uint64_t> counter{1};
    return counter++;
}

// Adds each triangle's normal to its three corners, then scales the sums to length 1. Only
// vertices sharing an index are smoothed together; without indices, each triangle keeps a flat
// normal of its own.
void Geometry::computeVertexNormals()
{
    const size_t n = vertexCount();
    std::vector<Eigen::Vector3f> acc(n, Eigen::Vector3f::Zero());
    auto vertex = [this](uint32_t i) { return Eigen::Vector3f(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]); };
    auto face = [&](uint32_t a, uint32_t b, uint32_t c) {
        // A triangle with an index past the last vertex is left out whole, before any position is
        // read.
        if (a >= n || b >= n || c >= n) {
            return;
        }
        // Left unnormalised on purpose: its length is twice the triangle's area, so large
        // triangles weigh more in the average.
        const Eigen::Vector3f fn = (vertex(b) - vertex(a)).cross(vertex(c) - vertex(a));
        acc[a] += fn;
        acc[b] += fn;
        acc[c] += fn;
    };
    if (!indices.empty()) {
        // One or two indices left over at the end are ignored.
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
            face(indices[i], indices[i + 1], indices[i + 2]);
        }
    } else {
        for (uint32_t i = 0; i + 2 < n; i += 3) {
            face(i, i + 1, i + 2);
        }
    }
    normals.assign(n * 3, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const float len = acc[i].norm();
        // A vertex in no triangle, or whose normals cancel out, has a sum near zero; it gets +Y
        // instead of a division by zero.
        const Eigen::Vector3f v = len > 1e-20f ? Eigen::Vector3f(acc[i] / len) : Eigen::Vector3f(0, 1, 0);
        normals[3 * i] = v.x();
        normals[3 * i + 1] = v.y();
        normals[3 * i + 2] = v.z();
    }
    // The normals are part of the uploaded buffers, so the version has to rise. This also drops
    // the cached box.
    markChanged();
}

void Geometry::computeBoundingBox()
{
    // Starts from a fresh box, otherwise vertices that have since moved inwards would still hold
    // it open.
    _box = Box3{};
    for (size_t i = 0; i + 2 < positions.size(); i += 3) {
        _box.expand(Eigen::Vector3d(positions[i], positions[i + 1], positions[i + 2]));
    }
    _boxValid = true;
}

// Centres the sphere on the box and reaches to the farthest vertex, which is simple but not always
// the tightest fit. Points at x = 0 and x = 2 give centre 1 and radius 1.
void Geometry::computeBoundingSphere()
{
    const Box3& box = boundingBox();
    _sphere.center = box.center();
    // With an empty box the value stays at -1, which becomes radius -1, the mark for "no sphere";
    // a single point gives 0.
    double r2 = box.isEmpty() ? -1 : 0;
    for (size_t i = 0; i + 2 < positions.size(); i += 3) {
        r2 = std::max(r2, (Eigen::Vector3d(positions[i], positions[i + 1], positions[i + 2]) - _sphere.center).squaredNorm());
    }
    _sphere.radius = r2 < 0 ? -1 : std::sqrt(r2);
    _sphereValid = true;
}

const Box3& Geometry::boundingBox()
{
    if (!_boxValid) {
        computeBoundingBox();
    }
    return _box;
}

const Sphere& Geometry::boundingSphere()
{
    if (!_sphereValid || !_boxValid) {
        computeBoundingSphere();
    }
    return _sphere;
}

namespace {
void push(std::vector<float>& v, const Eigen::Vector3d& p)
{
    v.push_back(float(p.x()));
    v.push_back(float(p.y()));
    v.push_back(float(p.z()));
}
}  // namespace

// Four corners for each of six faces make 24 vertices and 36 indices.
GeometryPtr boxGeometry(double width, double height, double depth)
{
    auto g = std::make_shared<Geometry>();
    const Eigen::Vector3d half(width / 2, height / 2, depth / 2);
    // One quad per face with its own normal, so the edges stay sharp.
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign = -1; sign <= 1; sign += 2) {
            Eigen::Vector3d n = Eigen::Vector3d::Zero();
            n[axis] = sign;
            // Taking the axes in cyclic order makes u cross v point along +axis, so one winding
            // fits all three positive faces.
            const int u = (axis + 1) % 3;
            const int v = (axis + 2) % 3;
            const uint32_t base = uint32_t(g->vertexCount());
            for (int k = 0; k < 4; ++k) {
                Eigen::Vector3d p;
                p[axis] = sign * half[axis];
                // Bit 0 of k picks the side along u and bit 1 the side along v: k = 0 to 3 gives
                // (-,-), (+,-), (-,+), (+,+).
                p[u] = ((k & 1) ? 1 : -1) * half[u];
                p[v] = ((k & 2) ? 1 : -1) * half[v];
                push(g->positions, p);
                push(g->normals, n);
            }
            if (sign > 0) {
                g->indices.insert(g->indices.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
            } else {
                // Seen from the negative side the corners run the other way round, so the order is
                // swapped to keep the face pointing outwards.
                g->indices.insert(g->indices.end(), {base, base + 3, base + 1, base, base + 2, base + 3});
            }
        }
    }
    return g;
}

// Lays out rings from the +Y pole down to the -Y pole. The defaults of 16 and 12 give 17 x 13 =
// 221 vertices and 352 triangles.
GeometryPtr sphereGeometry(double radius, int widthSegments, int heightSegments)
{
    auto g = std::make_shared<Geometry>();
    // Fewer than 3 segments around or 2 down would enclose no volume.
    widthSegments = std::max(3, widthSegments);
    heightSegments = std::max(2, heightSegments);
    for (int iy = 0; iy <= heightSegments; ++iy) {
        const double v = double(iy) / heightSegments;
        // The last column repeats the first one's place, so every row has widthSegments + 1
        // vertices and the index sums below need no wrap-around.
        for (int ix = 0; ix <= widthSegments; ++ix) {
            const double u = double(ix) / widthSegments;
            const Eigen::Vector3d n(-std::cos(u * 2 * M_PI) * std::sin(v * M_PI), std::cos(v * M_PI),
                                    std::sin(u * 2 * M_PI) * std::sin(v * M_PI));
            push(g->positions, n * radius);
            push(g->normals, n);
        }
    }
    const uint32_t row = uint32_t(widthSegments + 1);
    for (int iy = 0; iy < heightSegments; ++iy) {
        for (int ix = 0; ix < widthSegments; ++ix) {
            // Corners of one patch: a upper right, b upper left, c lower left, d lower right.
            const uint32_t a = iy * row + ix + 1, b = iy * row + ix, c = (iy + 1) * row + ix, d = (iy + 1) * row + ix + 1;
            // At the top pole a and b coincide, and in the last ring c and d do, so the triangle
            // that would have no area is left out.
            if (iy != 0) {
                g->indices.insert(g->indices.end(), {a, b, d});
            }
            if (iy != heightSegments - 1) {
                g->indices.insert(g->indices.end(), {b, c, d});
            }
        }
    }
    return g;
}

GeometryPtr cylinderGeometry(double radiusTop, double radiusBottom, double height, int radialSegments)
{
    auto g = std::make_shared<Geometry>();
    radialSegments = std::max(3, radialSegments);
    const double half = height / 2;
    // How much the side leans, used as the normal's upward part. Radii 2 below and 1 above at
    // height 1 give slope 1, a normal tilted up by 45 degrees. A height of zero divides by 1
    // instead.
    const double slope = (radiusBottom - radiusTop) / (height > 0 ? height : 1);
    for (int y = 0; y <= 1; ++y) {
        const double r = y ? radiusTop : radiusBottom;
        for (int i = 0; i <= radialSegments; ++i) {
            const double t = 2 * M_PI * i / radialSegments;
            push(g->positions, Eigen::Vector3d(r * std::sin(t), y ? half : -half, r * std::cos(t)));
            push(g->normals, Eigen::Vector3d(std::sin(t), slope, std::cos(t)).normalized());
        }
    }
    const uint32_t row = uint32_t(radialSegments + 1);
    for (int i = 0; i < radialSegments; ++i) {
        // The bottom ring is stored first, so a and b lie below and c and d above them.
        const uint32_t a = i, b = i + 1, c = row + i, d = row + i + 1;
        g->indices.insert(g->indices.end(), {a, b, d, a, d, c});
    }
    // The caps get vertices of their own: sharing the side's would share its normals and round off
    // the rim.
    for (int top = 0; top <= 1; ++top) {
        const double r = top ? radiusTop : radiusBottom;
        const double y = top ? half : -half;
        const Eigen::Vector3d n(0, top ? 1 : -1, 0);
        const uint32_t centre = uint32_t(g->vertexCount());
        push(g->positions, Eigen::Vector3d(0, y, 0));
        push(g->normals, n);
        for (int i = 0; i <= radialSegments; ++i) {
            const double t = 2 * M_PI * i / radialSegments;
            push(g->positions, Eigen::Vector3d(r * std::sin(t), y, r * std::cos(t)));
            push(g->normals, n);
        }
        for (int i = 0; i < radialSegments; ++i) {
            const uint32_t a = centre + 1 + i, b = centre + 2 + i;
            if (top) {
                g->indices.insert(g->indices.end(), {centre, a, b});
            } else {
                // Reversed against the top cap, so that the bottom one faces down.
                g->indices.insert(g->indices.end(), {centre, b, a});
            }
        }
    }
    return g;
}

GeometryPtr lineGeometry(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector3f>& colors)
{
    auto g = std::make_shared<Geometry>();
    for (const auto& p : points) {
        push(g->positions, p);
    }
    // Colours are taken for all points or for none: three colours for four points are dropped, and
    // the line is left uncoloured.
    if (colors.size() == points.size()) {
        for (const auto& c : colors) {
            g->colors.insert(g->colors.end(), {c.x(), c.y(), c.z()});
        }
    }
    g->computeBoundingBox();
    g->computeBoundingSphere();
    return g;
}

}  // namespace scene3d
