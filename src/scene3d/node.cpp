/*
 * Implements the scene graph: transforms, parent links, world matrices and copies. A node's
 * position, rotation and scale make up its local matrix, and its cached world matrix is the
 * parent's world matrix times that. Changing a transform does not refresh the cache, so an update
 * must run before world values are read. The rotation is held both as quaternion and as Euler
 * angles, and the setters keep the two in step.
 */
#include "node.h"

#include <algorithm>
#include <cmath>

namespace scene3d {

Box3 Box3::transformed(const Eigen::Matrix4d& m) const
{
    Box3 out;
    // The infinite corners of an empty box would turn into NaN when multiplied by zero entries.
    if (isEmpty()) {
        return out;
    }
    for (int i = 0; i < 8; ++i) {
        // The three bits of i choose min or max per axis: i = 5 (binary 101) takes max x, min y,
        // max z.
        const Eigen::Vector4d corner((i & 1) ? max.x() : min.x(), (i & 2) ? max.y() : min.y(),
                                     (i & 4) ? max.z() : min.z(), 1.0);
        out.expand(Eigen::Vector3d((m * corner).head<3>()));
    }
    return out;
}

Decomposed decompose(const Eigen::Matrix4d& m)
{
    Decomposed d;
    d.position = m.block<3, 1>(0, 3);
    Eigen::Matrix3d r = m.block<3, 3>(0, 0);
    Eigen::Vector3d s(r.col(0).norm(), r.col(1).norm(), r.col(2).norm());
    // A mirroring matrix has no pure rotation, so the flip is put on X. diag(2, -3, 4) gives scale
    // (-2, 3, 4) and a half turn about Z, which multiply back to the same matrix.
    if (r.determinant() < 0) {
        s.x() = -s.x();
    }
    for (int i = 0; i < 3; ++i) {
        // A column scaled to zero stays as it is, to avoid dividing by zero.
        if (std::abs(s[i]) > 1e-12) {
            r.col(i) /= s[i];
        }
    }
    d.scale = s;
    d.quaternion = Eigen::Quaterniond(r).normalized();
    return d;
}

Eigen::Matrix4d compose(const Eigen::Vector3d& position, const Eigen::Quaterniond& q, const Eigen::Vector3d& scale)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = q.normalized().toRotationMatrix() * scale.asDiagonal();
    m.block<3, 1>(0, 3) = position;
    return m;
}

Eigen::Quaterniond quaternionFromEulerXYZ(const Eigen::Vector3d& e)
{
    return Eigen::Quaterniond(Eigen::AngleAxisd(e.x(), Eigen::Vector3d::UnitX()) *
                              Eigen::AngleAxisd(e.y(), Eigen::Vector3d::UnitY()) *
                              Eigen::AngleAxisd(e.z(), Eigen::Vector3d::UnitZ()));
}

Eigen::Vector3d eulerXYZFromQuaternion(const Eigen::Quaterniond& q)
{
    // Same branches as three.js Euler.setFromRotationMatrix for order XYZ.
    const Eigen::Matrix3d m = q.normalized().toRotationMatrix();
    Eigen::Vector3d e;
    // m(0, 2) is the sine of the Y angle. Rounding can push it just past 1, where asin would
    // return NaN.
    e.y() = std::asin(std::clamp(m(0, 2), -1.0, 1.0));
    if (std::abs(m(0, 2)) < 0.9999999) {
        e.x() = std::atan2(-m(1, 2), m(2, 2));
        e.z() = std::atan2(-m(0, 1), m(0, 0));
    } else {
        // Near ±90° about Y, the X and Z turns share one axis and cannot be told apart, so X takes
        // the whole turn and Z is 0.
        e.x() = std::atan2(m(2, 1), m(1, 1));
        e.z() = 0;
    }
    return e;
}

// Children held elsewhere outlive this node and must not keep a dangling parent pointer.
Node::~Node()
{
    for (auto& child : _children) {
        child->_parent = nullptr;
    }
}

void Node::setQuaternion(const Eigen::Quaterniond& q)
{
    _quaternion = q.normalized();
    _euler = eulerXYZFromQuaternion(_quaternion);
}

// Stores the angles as given rather than deriving them back from the quaternion. A Y angle of 2
// rad thus survives, while asin could return at most about 1.57.
void Node::setRotation(const Eigen::Vector3d& euler)
{
    _euler = euler;
    _quaternion = quaternionFromEulerXYZ(euler);
}

void Node::setRotationAxis(int axis, double radians)
{
    Eigen::Vector3d e = _euler;
    e[axis] = radians;
    setRotation(e);
}

void Node::lookAt(const Eigen::Vector3d& target)
{
    // Cameras look down their -Z; other nodes turn +Z towards the target (three.js rule).
    updateWorldMatrixFromRoot();
    const Eigen::Vector3d eye = worldPosition();
    Eigen::Vector3d z = (_kind == Kind::camera) ? Eigen::Vector3d(eye - target) : Eigen::Vector3d(target - eye);
    if (z.norm() < 1e-12) {
        return;
    }
    z.normalize();
    Eigen::Vector3d up = Eigen::Vector3d::UnitY();
    Eigen::Vector3d x = up.cross(z);
    // The view direction is parallel to Y, so the cross product vanishes; the X axis serves as a
    // substitute up vector.
    if (x.norm() < 1e-9) {
        x = Eigen::Vector3d::UnitX().cross(z);
    }
    x.normalize();
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Matrix3d r;
    r.col(0) = x;
    r.col(1) = y;
    r.col(2) = z;
    Eigen::Quaterniond q(r);
    if (_parent) {
        // r is a world rotation, and world = parent * local, so the parent's rotation is taken out
        // first.
        q = _parent->worldQuaternion().conjugate() * q;
    }
    setQuaternion(q);
}

void Node::add(const NodePtr& child)
{
    if (!child || child.get() == this) {
        return;
    }
    // A node has one parent at most. Adding an existing child again moves it to the end.
    child->removeFromParent();
    child->_parent = this;
    _children.push_back(child);
}

void Node::remove(Node* child)
{
    auto it = std::find_if(_children.begin(), _children.end(), [child](const NodePtr& c) { return c.get() == child; });
    if (it != _children.end()) {
        (*it)->_parent = nullptr;
        _children.erase(it);
    }
}

void Node::removeFromParent()
{
    if (_parent) {
        // The parent may hold the last reference; without this one, the node would be destroyed
        // while its own method runs. The node must be owned by a shared_ptr for this to work.
        auto keep = shared_from_this();
        _parent->remove(this);
    }
}

Eigen::Matrix4d Node::localMatrix() const
{
    return compose(position, _quaternion, scale);
}

void Node::updateMatrixWorld(bool updateChildren)
{
    _matrixWorld = _parent ? Eigen::Matrix4d(_parent->_matrixWorld * localMatrix()) : localMatrix();
    if (updateChildren) {
        for (auto& child : _children) {
            child->updateMatrixWorld(true);
        }
    }
}

void Node::updateWorldMatrixFromRoot()
{
    std::vector<Node*> chain;
    for (Node* n = this; n; n = n->_parent) {
        chain.push_back(n);
    }
    // The chain was gathered from this node upwards, so it is walked in reverse: each matrix needs
    // its parent's finished first. Siblings are left alone.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->updateMatrixWorld(false);
    }
}

Eigen::Vector3d Node::worldPosition() const
{
    return _matrixWorld.block<3, 1>(0, 3);
}

Eigen::Quaterniond Node::worldQuaternion() const
{
    return decompose(_matrixWorld).quaternion;
}

void Node::traverse(const std::function<void(Node&)>& fn)
{
    fn(*this);
    // Copy: the callback may change the children.
    const auto children = _children;
    for (const auto& child : children) {
        child->traverse(fn);
    }
}

Box3 Node::worldBoundingBox()
{
    // The ancestors come first, because the downward pass starts from the parent's stored matrix.
    updateWorldMatrixFromRoot();
    updateMatrixWorld(true);
    Box3 box;
    traverse([&box](Node& n) {
        if (auto local = n.localGeometryBox()) {
            box.expand(local->transformed(n.matrixWorld()));
        }
    });
    return box;
}

void Node::copyBaseInto(Node& target) const
{
    target.name = name;
    target.position = position;
    target.scale = scale;
    target.visible = visible;
    target.renderOrder = renderOrder;
    target._quaternion = _quaternion;
    target._euler = _euler;
    target._matrixWorld = _matrixWorld;
}

// Yields a plain Node, so a type with data of its own must override this to keep it in clones.
NodePtr Node::cloneSelf() const
{
    auto copy = std::make_shared<Node>(_kind);
    copyBaseInto(*copy);
    return copy;
}

// The copy has no parent, even when the original has one.
NodePtr Node::clone() const
{
    NodePtr copy = cloneSelf();
    for (const auto& child : _children) {
        copy->add(child->clone());
    }
    return copy;
}

Node* findByName(Node& root, const QString& name)
{
    Node* found = nullptr;
    root.traverse([&](Node& n) {
        // The walk cannot stop early, so the check on `found` is what keeps the first match.
        if (!found && n.name == name) {
            found = &n;
        }
    });
    return found;
}

}  // namespace scene3d
