#pragma once

#include <Eigen/Core>

#include <memory>

namespace scene3d {

// Colours as 0xRRGGBB.
inline Eigen::Vector3f colorFromHex(unsigned hex)
{
    return Eigen::Vector3f(((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f, (hex & 0xFF) / 255.0f);
}

enum class Side { front, back, both };

// How a surface is drawn (three.js material vocabulary).
class Material {
public:
    enum class Type { basic, standard, line, points };
    explicit Material(Type type) : type(type) {}
    virtual ~Material() = default;

    Type type;
    Eigen::Vector3f color = Eigen::Vector3f::Ones();
    float opacity = 1.0f;
    bool transparent = false;
    bool depthTest = true;
    bool depthWrite = true;
    bool vertexColors = false;
    Side side = Side::front;
};
using MaterialPtr = std::shared_ptr<Material>;

// Unlit.
class BasicMaterial : public Material {
public:
    explicit BasicMaterial(unsigned hex = 0xFFFFFF) : Material(Type::basic) { color = colorFromHex(hex); }
};

// Lit by the scene's lights.
class StandardMaterial : public Material {
public:
    explicit StandardMaterial(unsigned hex = 0xFFFFFF) : Material(Type::standard) { color = colorFromHex(hex); }
    Eigen::Vector3f emissive = Eigen::Vector3f::Zero();
    float emissiveIntensity = 1.0f;
};

// Width in pixels; drawn as quads where the driver clamps line widths.
class LineMaterial : public Material {
public:
    explicit LineMaterial(unsigned hex = 0xFFFFFF) : Material(Type::line) { color = colorFromHex(hex); }
    float linewidth = 1.0f;
};

// Size in world units, shrinking with distance.
class PointsMaterial : public Material {
public:
    explicit PointsMaterial(unsigned hex = 0xFFFFFF) : Material(Type::points) { color = colorFromHex(hex); }
    float size = 0.01f;
};

}  // namespace scene3d
