#pragma once

#include "node.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace scene3d {

struct Sphere {
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    double radius = -1;
};

// Vertex buffers on the CPU (three.js BufferGeometry); the renderer uploads them on first use.
class Geometry {
public:
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // optional, same count
    std::vector<float> colors;     // optional r, g, b per vertex
    std::vector<uint32_t> indices; // optional triangles (or segment pairs)

    size_t vertexCount() const { return positions.size() / 3; }
    bool hasColors() const { return !colors.empty() && colors.size() == positions.size(); }

    // Smooth normals from the triangles (indexed or not).
    void computeVertexNormals();
    void computeBoundingBox();
    void computeBoundingSphere();
    const Box3& boundingBox();
    const Sphere& boundingSphere();

    // Marks the buffers changed so the renderer uploads them again.
    void markChanged() { ++_version; _boxValid = false; }
    uint64_t version() const { return _version; }
    uint64_t id() const { return _id; }

private:
    Box3 _box;
    Sphere _sphere;
    bool _boxValid = false;
    bool _sphereValid = false;
    uint64_t _version = 1;
    uint64_t _id = nextId();
    static uint64_t nextId();
};
using GeometryPtr = std::shared_ptr<Geometry>;

GeometryPtr boxGeometry(double width, double height, double depth);
GeometryPtr sphereGeometry(double radius, int widthSegments = 16, int heightSegments = 12);
// Along +Y, centred on the origin.
GeometryPtr cylinderGeometry(double radiusTop, double radiusBottom, double height, int radialSegments = 12);
// Points of a line strip or a segment list, optional r, g, b colours per point.
GeometryPtr lineGeometry(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector3f>& colors = {});

}  // namespace scene3d
