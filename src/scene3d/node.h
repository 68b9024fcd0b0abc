#pragma once

#include <Eigen/Geometry>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace scene3d {

class Node;
using NodePtr = std::shared_ptr<Node>;

// An axis-aligned box; empty until a point is added.
struct Box3 {
    Eigen::Vector3d min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity()};
    Eigen::Vector3d max = -min;

    bool isEmpty() const { return max.x() < min.x() || max.y() < min.y() || max.z() < min.z(); }
    void expand(const Eigen::Vector3d& p)
    {
        min = min.cwiseMin(p);
        max = max.cwiseMax(p);
    }
    void expand(const Box3& other)
    {
        if (!other.isEmpty()) {
            expand(other.min);
            expand(other.max);
        }
    }
    Eigen::Vector3d center() const { return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d((min + max) / 2); }
    Eigen::Vector3d size() const { return isEmpty() ? Eigen::Vector3d::Zero() : Eigen::Vector3d(max - min); }
    Box3 transformed(const Eigen::Matrix4d& m) const;
};

// Translation, rotation and scale of a 4x4 affine matrix.
struct Decomposed {
    Eigen::Vector3d position;
    Eigen::Quaterniond quaternion;
    Eigen::Vector3d scale;
};
Decomposed decompose(const Eigen::Matrix4d& m);
Eigen::Matrix4d compose(const Eigen::Vector3d& position, const Eigen::Quaterniond& q, const Eigen::Vector3d& scale);

// Euler angles in XYZ order (rotation = Rx · Ry · Rz) to and from a quaternion.
Eigen::Quaterniond quaternionFromEulerXYZ(const Eigen::Vector3d& euler);
Eigen::Vector3d eulerXYZFromQuaternion(const Eigen::Quaterniond& q);

// A scene-graph node (three.js Object3D). Children are owned; the parent is a back pointer.
class Node : public std::enable_shared_from_this<Node> {
public:
    enum class Kind { group, mesh, line, lineSegments, points, light, camera };

    explicit Node(Kind kind = Kind::group) : _kind(kind) {}
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    Kind kind() const { return _kind; }

    QString name;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d scale = Eigen::Vector3d::Ones();
    bool visible = true;
    int renderOrder = 0;

    const Eigen::Quaterniond& quaternion() const { return _quaternion; }
    const Eigen::Vector3d& rotation() const { return _euler; }
    void setQuaternion(const Eigen::Quaterniond& q);
    // Sets all three Euler angles (order XYZ) and recomputes the quaternion.
    void setRotation(const Eigen::Vector3d& euler);
    // Sets one Euler angle (0 = X, 1 = Y, 2 = Z) and keeps the other two.
    void setRotationAxis(int axis, double radians);
    void lookAt(const Eigen::Vector3d& target);

    Node* parent() const { return _parent; }
    const std::vector<NodePtr>& children() const { return _children; }
    void add(const NodePtr& child);
    void remove(Node* child);
    void removeFromParent();

    Eigen::Matrix4d localMatrix() const;
    const Eigen::Matrix4d& matrixWorld() const { return _matrixWorld; }
    // Recomputes this node's world matrix from its parent's current one, then the children's.
    void updateMatrixWorld(bool updateChildren = true);
    // Walks up to the root first so that the result is current.
    void updateWorldMatrixFromRoot();
    Eigen::Vector3d worldPosition() const;
    Eigen::Quaterniond worldQuaternion() const;

    // Pre-order walk including this node.
    void traverse(const std::function<void(Node&)>& fn);
    // World bounding box of the subtree, hidden nodes included. Updates world matrices.
    Box3 worldBoundingBox();
    // Own geometry's box in local coordinates (none for nodes without geometry).
    virtual std::optional<Box3> localGeometryBox() const { return std::nullopt; }

    // Deep copy of the subtree; geometries and materials are shared.
    NodePtr clone() const;

protected:
    virtual NodePtr cloneSelf() const;
    void copyBaseInto(Node& target) const;

private:
    Kind _kind;
    Eigen::Quaterniond _quaternion = Eigen::Quaterniond::Identity();
    Eigen::Vector3d _euler = Eigen::Vector3d::Zero();
    Node* _parent = nullptr;
    std::vector<NodePtr> _children;
    Eigen::Matrix4d _matrixWorld = Eigen::Matrix4d::Identity();
};

inline NodePtr makeGroup(QString name = {})
{
    auto g = std::make_shared<Node>(Node::Kind::group);
    g->name = std::move(name);
    return g;
}

// Pre-order search by exact name; null when absent.
Node* findByName(Node& root, const QString& name);

}  // namespace scene3d
