#pragma once

#include "geometry.h"
#include "material.h"
#include "node.h"

#include <algorithm>
#include <optional>

namespace scene3d {

// Anything drawn from a geometry with a material.
class Drawable : public Node {
public:
    Drawable(Kind kind, GeometryPtr geometry, MaterialPtr material)
        : Node(kind), geometry(std::move(geometry)), material(std::move(material))
    {
    }
    GeometryPtr geometry;
    MaterialPtr material;
    // Points drawn from the start of an unindexed buffer; none draws them all. A cloud stored in
    // a shuffled order shows an even subset this way without a buffer rebuilt.
    std::optional<size_t> drawLimit;

    size_t drawnVertices() const
    {
        const size_t all = geometry ? geometry->vertexCount() : 0;
        return drawLimit ? std::min(*drawLimit, all) : all;
    }

    std::optional<Box3> localGeometryBox() const override
    {
        if (!geometry) {
            return std::nullopt;
        }
        return geometry->boundingBox();
    }

protected:
    NodePtr cloneSelf() const override
    {
        auto copy = std::make_shared<Drawable>(kind(), geometry, material);
        copy->drawLimit = drawLimit;
        copyBaseInto(*copy);
        return copy;
    }
};

inline std::shared_ptr<Drawable> makeMesh(GeometryPtr g, MaterialPtr m)
{
    return std::make_shared<Drawable>(Node::Kind::mesh, std::move(g), std::move(m));
}
// An open polyline through the points in order.
inline std::shared_ptr<Drawable> makeLine(GeometryPtr g, MaterialPtr m)
{
    return std::make_shared<Drawable>(Node::Kind::line, std::move(g), std::move(m));
}
// Separate segments: points 0-1, 2-3, ...
inline std::shared_ptr<Drawable> makeLineSegments(GeometryPtr g, MaterialPtr m)
{
    return std::make_shared<Drawable>(Node::Kind::lineSegments, std::move(g), std::move(m));
}
inline std::shared_ptr<Drawable> makePoints(GeometryPtr g, MaterialPtr m)
{
    return std::make_shared<Drawable>(Node::Kind::points, std::move(g), std::move(m));
}

// Points every mesh of the subtree at `material` and gives it `renderOrder`. Only pointers
// change: a material shared with other copies of the model stays as it was.
inline void overrideSubtreeMaterial(Node& root, const MaterialPtr& material, int renderOrder)
{
    root.traverse([&](Node& node) {
        if (node.kind() != Node::Kind::mesh) {
            return;
        }
        auto& mesh = static_cast<Drawable&>(node);
        mesh.renderOrder = renderOrder;
        if (mesh.geometry) {
            mesh.material = material;
        }
    });
}

class Light : public Node {
public:
    enum class Type { ambient, directional, hemisphere };
    Light(Type type, unsigned hex, float intensity) : Node(Kind::light), type(type), color(colorFromHex(hex)), intensity(intensity) {}
    Type type;
    Eigen::Vector3f color;
    float intensity;
    Eigen::Vector3f groundColor = Eigen::Vector3f::Zero();  // hemisphere only

protected:
    NodePtr cloneSelf() const override
    {
        auto copy = std::make_shared<Light>(type, 0, intensity);
        copy->color = color;
        copy->groundColor = groundColor;
        copyBaseInto(*copy);
        return copy;
    }
};

inline std::shared_ptr<Light> makeAmbientLight(unsigned hex, float intensity)
{
    return std::make_shared<Light>(Light::Type::ambient, hex, intensity);
}
// Shines from its position towards the origin.
inline std::shared_ptr<Light> makeDirectionalLight(unsigned hex, float intensity)
{
    return std::make_shared<Light>(Light::Type::directional, hex, intensity);
}
inline std::shared_ptr<Light> makeHemisphereLight(unsigned sky, unsigned ground, float intensity)
{
    auto l = std::make_shared<Light>(Light::Type::hemisphere, sky, intensity);
    l->groundColor = colorFromHex(ground);
    l->position = Eigen::Vector3d(0, 1, 0);
    return l;
}

class PerspectiveCamera : public Node {
public:
    PerspectiveCamera(double fovDegrees = 50, double aspect = 1, double near = 0.1, double far = 1000)
        : Node(Kind::camera), fov(fovDegrees), aspect(aspect), near(near), far(far)
    {
        updateProjectionMatrix();
    }
    double fov, aspect, near, far;
    Eigen::Matrix4d projectionMatrix() const { return _projection; }
    void updateProjectionMatrix();
    Eigen::Matrix4d viewMatrix() const { return matrixWorld().inverse(); }

private:
    Eigen::Matrix4d _projection = Eigen::Matrix4d::Identity();
};

inline void PerspectiveCamera::updateProjectionMatrix()
{
    const double f = 1.0 / std::tan(fov * M_PI / 360.0);
    const double a = aspect > 0 ? aspect : 1.0;
    _projection.setZero();
    _projection(0, 0) = f / a;
    _projection(1, 1) = f;
    _projection(2, 2) = (far + near) / (near - far);
    _projection(2, 3) = 2 * far * near / (near - far);
    _projection(3, 2) = -1;
}

}  // namespace scene3d
