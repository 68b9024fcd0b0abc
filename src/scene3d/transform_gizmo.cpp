/*
 * Shows arrow, ring or scale handles at an attached node and turns pointer drags on them into a
 * new pose or scale for it. A press runs update(), casts a ray, picks a handle in the gizmo's own
 * coordinates and freezes a drag axis, a plane and the object's start state. Each move then meets
 * that plane again, and applyDrag() works out the result from the frozen start state, not from the
 * previous move. update() must run before picking, because it places the root node whose matrix
 * and quaternion pick() and axisDirection() read. Listeners hear of changes through
 * onDraggingChanged and onChange.
 */
#include "transform_gizmo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scene3d {

namespace {

constexpr unsigned kHoverColour = 0xFFFF00;
constexpr int kGizmoRenderOrder = 1000;

// Copies `g` with every position moved by `m` (normals turned with it).
GeometryPtr transformed(const GeometryPtr& g, const Eigen::Affine3d& m)
{
    // Works on a copy, so a shape can be turned onto several axes without changing the source.
    auto out = std::make_shared<Geometry>(*g);
    for (size_t i = 0; i + 2 < out->positions.size(); i += 3) {
        const Eigen::Vector3d p = m * Eigen::Vector3d(out->positions[i], out->positions[i + 1], out->positions[i + 2]);
        out->positions[i] = float(p.x());
        out->positions[i + 1] = float(p.y());
        out->positions[i + 2] = float(p.z());
    }
    for (size_t i = 0; i + 2 < out->normals.size(); i += 3) {
        // Only the linear part applies, since a normal has no position. It is not normalised
        // again, so `m` has to be free of scale for the normals to keep unit length.
        const Eigen::Vector3d n = m.linear() * Eigen::Vector3d(out->normals[i], out->normals[i + 1], out->normals[i + 2]);
        out->normals[i] = float(n.x());
        out->normals[i + 1] = float(n.y());
        out->normals[i + 2] = float(n.z());
    }
    out->markChanged();
    return out;
}

// Indexed geometries joined into one.
GeometryPtr merged(std::initializer_list<GeometryPtr> parts)
{
    auto out = std::make_shared<Geometry>();
    for (const auto& g : parts) {
        // Taken before this part's vertices are appended, so its indices are shifted past those
        // already there: after a first part with 26 vertices, index 0 of the second becomes 26. A
        // part without indices would add vertices but no triangles.
        const auto base = uint32_t(out->vertexCount());
        out->positions.insert(out->positions.end(), g->positions.begin(), g->positions.end());
        out->normals.insert(out->normals.end(), g->normals.begin(), g->normals.end());
        for (uint32_t i : g->indices) {
            out->indices.push_back(base + i);
        }
    }
    return out;
}

// A ring of `radius` around the Z axis in the XY plane.
GeometryPtr torusGeometry(double radius, double tube, int radialSegments = 8, int tubularSegments = 64)
{
    auto g = std::make_shared<Geometry>();
    // Both loops run to their end value inclusive, so the first column and row are repeated where
    // the surface closes. The defaults give 9 rows of 65 vertices.
    for (int j = 0; j <= radialSegments; ++j) {
        for (int i = 0; i <= tubularSegments; ++i) {
            const double u = 2 * M_PI * i / tubularSegments;
            const double v = 2 * M_PI * j / radialSegments;
            const Eigen::Vector3d centre(radius * std::cos(u), radius * std::sin(u), 0);
            const Eigen::Vector3d p((radius + tube * std::cos(v)) * std::cos(u), (radius + tube * std::cos(v)) * std::sin(u),
                                    tube * std::sin(v));
            // The normal points from the middle of the tube to the surface, which is why the
            // centre line point is worked out for each vertex.
            const Eigen::Vector3d n = (p - centre).normalized();
            g->positions.insert(g->positions.end(), {float(p.x()), float(p.y()), float(p.z())});
            g->normals.insert(g->normals.end(), {float(n.x()), float(n.y()), float(n.z())});
        }
    }
    const uint32_t row = uint32_t(tubularSegments + 1);
    for (int j = 1; j <= radialSegments; ++j) {
        for (int i = 1; i <= tubularSegments; ++i) {
            // Corners of one quad between rows j-1 and j. With 65 vertices a row, j = 1 and i = 1
            // give a = 65, b = 0, c = 1, d = 66, split into triangles a-b-d and b-c-d.
            const uint32_t a = row * j + i - 1, b = row * (j - 1) + i - 1, c = row * (j - 1) + i, d = row * j + i;
            g->indices.insert(g->indices.end(), {a, b, d, b, c, d});
        }
    }
    return g;
}

// Along +Y from `from` to `to`.
GeometryPtr segmentAlongY(const GeometryPtr& g, double from, double to)
{
    // Only the midpoint is used; nothing is stretched. The shape must already be as long as `to` -
    // `from` and centred on the origin: 0.8 to 1.0 just lifts it by 0.9.
    return transformed(g, Eigen::Affine3d(Eigen::Translation3d(0, (from + to) / 2, 0)));
}

// Turns a shape built along +Y (or around Z for rings) onto the axis.
Eigen::Affine3d ontoAxis(TransformGizmo::Axis axis, bool ring)
{
    // A ring is turned by its normal, which starts on +Z: +90 degrees about Y brings that to +X,
    // -90 degrees about X brings it to +Y, and the Z ring stays as built.
    if (ring) {
        switch (axis) {
        case TransformGizmo::Axis::x: return Eigen::Affine3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()));
        case TransformGizmo::Axis::y: return Eigen::Affine3d(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()));
        default: return Eigen::Affine3d::Identity();
        }
    }
    // Straight shapes start on +Y: -90 degrees about Z takes that to +X, +90 degrees about X takes
    // it to +Z.
    switch (axis) {
    case TransformGizmo::Axis::x: return Eigen::Affine3d(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitZ()));
    case TransformGizmo::Axis::z: return Eigen::Affine3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
    default: return Eigen::Affine3d::Identity();
    }
}

// Distance along the ray to the nearest triangle of `g`, in the ray's units.
std::optional<double> intersect(const Geometry& g, const Eigen::Vector3d& o, const Eigen::Vector3d& d)
{
    auto vertex = [&g](uint32_t i) {
        return Eigen::Vector3d(g.positions[3 * i], g.positions[3 * i + 1], g.positions[3 * i + 2]);
    };
    // Without indices, each three vertices in a row form a triangle; the loop bound drops an
    // incomplete last one.
    const size_t count = g.indices.empty() ? g.vertexCount() : g.indices.size();
    std::optional<double> best;
    for (size_t k = 0; k + 2 < count; k += 3) {
        const auto i0 = g.indices.empty() ? uint32_t(k) : g.indices[k];
        const auto i1 = g.indices.empty() ? uint32_t(k + 1) : g.indices[k + 1];
        const auto i2 = g.indices.empty() ? uint32_t(k + 2) : g.indices[k + 2];
        const Eigen::Vector3d a = vertex(i0), e1 = vertex(i1) - a, e2 = vertex(i2) - a;
        const Eigen::Vector3d p = d.cross(e2);
        const double det = e1.dot(p);
        // The ray runs parallel to the triangle, or the triangle has no area; dividing by this
        // determinant would give useless values.
        if (std::abs(det) < 1e-12) {
            continue;
        }
        const Eigen::Vector3d s = o - a;
        const double u = s.dot(p) / det;
        if (u < 0 || u > 1) {
            continue;
        }
        const Eigen::Vector3d q = s.cross(e1);
        const double v = d.dot(q) / det;
        if (v < 0 || u + v > 1) {
            continue;
        }
        const double t = e2.dot(q) / det;
        // Hits behind the origin are dropped, and the nearest of the others is kept.
        if (t > 0 && (!best || t < *best)) {
            best = t;
        }
    }
    return best;
}

}  // namespace

Ray rayFromCamera(PerspectiveCamera& camera, const Eigen::Vector2d& ndc)
{
    // Brings the camera's world matrix up to date first, so a camera moved since the last frame
    // gives a ray from its present place.
    camera.updateWorldMatrixFromRoot();
    const Eigen::Matrix4d inverse = (camera.projectionMatrix() * camera.viewMatrix()).inverse();
    auto unproject = [&inverse](double z, const Eigen::Vector2d& p) {
        // The inverse takes device coordinates back to the world; the division by w undoes the
        // perspective.
        const Eigen::Vector4d v = inverse * Eigen::Vector4d(p.x(), p.y(), z, 1);
        return Eigen::Vector3d(v.head<3>() / v.w());
    };
    const Eigen::Vector3d origin = camera.worldPosition();
    // Any depth inside the view would do for the second point, since points with the same x and y
    // lie on one line through the eye.
    return {origin, (unproject(0.5, ndc) - origin).normalized()};
}

TransformGizmo::TransformGizmo(std::shared_ptr<PerspectiveCamera> camera)
    : _camera(std::move(camera)), _root(makeGroup(QStringLiteral("transform_gizmo")))
{
    // Needs _root, which the initialiser list has already made. The root stays hidden until
    // update() finds an attached object.
    buildHandles();
    _root->visible = false;
}

TransformGizmo::~TransformGizmo()
{
    // The root node is shared, so the scene may still hold it; without this the handles would stay
    // in the scene after the gizmo is gone.
    _root->removeFromParent();
}

void TransformGizmo::buildHandles()
{
    const struct {
        Axis axis;
        unsigned colour;
    } axes[] = {{Axis::x, 0xFF0000}, {Axis::y, 0x00FF00}, {Axis::z, 0x0000FF}};
    // Builds the handles of all three modes once, nine in total. Changing the mode later only
    // switches visibility.
    for (const auto& a : axes) {
        const auto arrowShape = merged({segmentAlongY(cylinderGeometry(0.02, 0.02, 0.8, 12), 0, 0.8),
                                        segmentAlongY(cylinderGeometry(0, 0.06, 0.2, 16), 0.8, 1.0)});
        // Moved up by 0.6, to span 0.1 to 1.1, so the pickers of the three axes leave the crowded
        // centre free and reach a little past the tip.
        const auto arrowPicker = segmentAlongY(cylinderGeometry(0.07, 0.07, 1.0, 8), 0.1, 1.1);
        const auto scaleShape = merged({segmentAlongY(cylinderGeometry(0.02, 0.02, 0.9, 12), 0, 0.9),
                                        segmentAlongY(boxGeometry(0.08, 0.08, 0.08), 0.88, 0.96)});
        const Eigen::Affine3d straight = ontoAxis(a.axis, false);
        const Eigen::Affine3d ring = ontoAxis(a.axis, true);
        const struct {
            Mode mode;
            GeometryPtr shape, picker;
        } shapes[] = {{Mode::translate, transformed(arrowShape, straight), transformed(arrowPicker, straight)},
                      {Mode::rotate, transformed(torusGeometry(1.0, 0.02), ring), transformed(torusGeometry(1.0, 0.08, 4, 32), ring)},
                      {Mode::scale, transformed(scaleShape, straight), transformed(arrowPicker, straight)}};
        for (const auto& s : shapes) {
            // One material for each handle, so that refreshHighlight() can recolour one axis
            // without touching the others.
            auto material = std::make_shared<BasicMaterial>(a.colour);
            material->depthTest = false;  // over the model
            material->depthWrite = false;
            auto visual = makeMesh(s.shape, material);
            visual->renderOrder = kGizmoRenderOrder;
            visual->visible = s.mode == _mode;
            _root->add(visual);
            // The picker is kept only here and not added to the root, so it takes part in pick()
            // but is not drawn.
            _handles.push_back({a.axis, s.mode, visual, s.picker, colorFromHex(a.colour)});
        }
    }
}

void TransformGizmo::attach(Node* object)
{
    // The node is not owned: update() and the pointer calls use this pointer, so detach() has to
    // run before the node is destroyed. Null is accepted and hides the handles.
    _object = object;
    update();
}

void TransformGizmo::detach()
{
    // Ends a running drag before letting go of the object. The flags are cleared first, so a
    // listener that asks dragging() already gets false; onChange is not called here.
    if (_dragging) {
        _dragging = false;
        _active = Axis::none;
        if (onDraggingChanged) {
            onDraggingChanged(false);
        }
    }
    _object = nullptr;
    _root->visible = false;
}

void TransformGizmo::notify(Change why)
{
    if (onChange) {
        onChange(why);
    }
}

void TransformGizmo::setMode(Mode mode)
{
    if (mode == _mode) {
        return;
    }
    _mode = mode;
    for (auto& h : _handles) {
        h.visual->visible = h.mode == _mode;
    }
    notify(Change::mode);
}

void TransformGizmo::setSpace(Space space)
{
    if (space == _space) {
        return;
    }
    _space = space;
    update();
    notify(Change::space);
}

void TransformGizmo::setRotationSnap(std::optional<double> radians)
{
    if (radians == _rotationSnap) {
        return;
    }
    // applyDrag() reads this on each move, so a new step takes effect even in the middle of a
    // drag.
    _rotationSnap = radians;
    notify(Change::rotationSnap);
}

void TransformGizmo::setSize(double size)
{
    // The negated comparison also turns away NaN, which `size <= 0` would let through; infinity
    // needs the separate test.
    if (size == _size || !(size > 0) || !std::isfinite(size)) {
        return;
    }
    _size = size;
    update();
    notify(Change::size);
}

void TransformGizmo::update()
{
    if (!_object || !_camera) {
        _root->visible = false;
        return;
    }
    // Both world matrices are refreshed from the root down, as either node or a parent may have
    // moved since the last frame.
    _object->updateWorldMatrixFromRoot();
    _camera->updateWorldMatrixFromRoot();
    const Eigen::Vector3d position = _object->worldPosition();
    // Scale handles always follow the object's own axes.
    const bool local = _space == Space::local || _mode == Mode::scale;
    const double distance = (_camera->worldPosition() - position).norm();
    // Grows with distance so the handles keep their size on screen; fov is in degrees, so this is
    // the tangent of half the angle. With fov 50, distance 2 and size 1: 1.9 * 0.466 / 7 * 2 is
    // about 0.25 world units for each handle unit.
    const double factor = distance * std::min(1.9 * std::tan(_camera->fov * M_PI / 360.0), 7.0) / 7.0 * _size;
    // With the camera exactly on the object the factor is 0. Keeping the last good scale leaves
    // the root matrix invertible for pick() and the divisor in applyDrag() above zero.
    if (std::isfinite(factor) && factor > 0) {
        _worldScale = factor;
    }
    // World values are written as the root's local pose, so its parent must have no transform of
    // its own.
    _root->position = position;
    _root->setQuaternion(local ? _object->worldQuaternion() : Eigen::Quaterniond::Identity());
    _root->scale = Eigen::Vector3d::Constant(_worldScale);
    _root->visible = true;
    _root->updateMatrixWorld(true);
}

TransformGizmo::Axis TransformGizmo::pick(const Ray& ray)
{
    if (!_object) {
        return Axis::none;
    }
    // The ray is moved into handle space instead of moving each picker into the world. The
    // direction is not normalised again, so the distances found are still world distances.
    const Eigen::Affine3d inverse(_root->matrixWorld().inverse());
    const Eigen::Vector3d o = inverse * ray.origin;
    const Eigen::Vector3d d = inverse.linear() * ray.direction;
    Axis best = Axis::none;
    double bestT = std::numeric_limits<double>::infinity();
    for (const auto& h : _handles) {
        // Handles of the other modes are hidden but still in the list, so they must be skipped
        // here.
        if (h.mode != _mode) {
            continue;
        }
        if (const auto t = intersect(*h.picker, o, d); t && *t < bestT) {
            bestT = *t;
            best = h.axis;
        }
    }
    return best;
}

void TransformGizmo::setHovered(Axis axis)
{
    if (axis == _hovered) {
        return;
    }
    _hovered = axis;
    refreshHighlight();
    notify(Change::hover);
}

void TransformGizmo::refreshHighlight()
{
    // During a drag the grabbed axis stays lit wherever the pointer goes. Axis::none matches no
    // handle, so the handles then show their own colours.
    const Axis lit = _dragging ? _active : _hovered;
    for (auto& h : _handles) {
        h.visual->material->color = h.axis == lit ? colorFromHex(kHoverColour) : h.colour;
    }
}

Eigen::Vector3d TransformGizmo::axisDirection(Axis axis) const
{
    const Eigen::Vector3d unit = axis == Axis::x ? Eigen::Vector3d::UnitX()
                                 : axis == Axis::y ? Eigen::Vector3d::UnitY()
                                                   : Eigen::Vector3d::UnitZ();
    // The root's quaternion, set by update(), already holds the choice between world and object
    // axes.
    return (_root->quaternion() * unit).normalized();
}

std::optional<Eigen::Vector3d> TransformGizmo::dragPlaneHit(const Ray& ray) const
{
    const double denominator = _planeNormal.dot(ray.direction);
    // The ray runs along the plane, so there is no usable meeting point.
    if (std::abs(denominator) < 1e-9) {
        return std::nullopt;
    }
    const double t = _planeNormal.dot(_planePoint - ray.origin) / denominator;
    // Rejects planes behind the ray's origin; written so that NaN fails as well.
    if (!(t > 0) || !std::isfinite(t)) {
        return std::nullopt;
    }
    return ray.origin + t * ray.direction;
}

bool TransformGizmo::pointerHover(const Eigen::Vector2d& ndc)
{
    if (_dragging || !_object) {
        return false;
    }
    // The camera or object may have moved since the last frame, and pick() relies on the root's
    // matrix.
    update();
    const Axis before = _hovered;
    setHovered(pick(rayFromCamera(*_camera, ndc)));
    return _hovered != before;
}

bool TransformGizmo::pointerDown(const Eigen::Vector2d& ndc)
{
    if (_dragging || !_object || !_camera) {
        return false;
    }
    update();
    const Ray ray = rayFromCamera(*_camera, ndc);
    const Axis axis = pick(ray);
    if (axis == Axis::none) {
        return false;
    }
    // Held for the whole drag: in local space the handles turn with the object, but the drag goes
    // on about the axis it began with.
    _dragAxis = axisDirection(axis);
    _planePoint = _object->worldPosition();
    const Eigen::Vector3d eye = (_camera->worldPosition() - _planePoint).normalized();
    // The ring's plane serves only while the ray meets it at more than about 3 degrees (sine
    // 0.05); at a flatter angle a small pointer move would make the hit point jump far away.
    if (_mode == Mode::rotate && std::abs(ray.direction.dot(_dragAxis)) > 0.05) {
        _planeNormal = _dragAxis;  // the ring's own plane
    } else if (_mode == Mode::rotate) {
        _planeNormal = eye;  // ring seen edge-on: a plane facing the camera
    } else {
        // The plane holding the axis that faces the camera most.
        Eigen::Vector3d n = eye - _dragAxis * _dragAxis.dot(eye);
        // The camera looks straight along the axis, so no side faces it more than another and any
        // perpendicular will do.
        if (n.norm() < 1e-6) {
            n = _dragAxis.unitOrthogonal();
        }
        // For the X axis and an eye direction of (0.6, 0, 0.8), `n` is (0, 0, 0.8), which gives
        // the XY plane.
        _planeNormal = n.normalized();
    }
    // Reads _planeNormal and _planePoint, so both must be set by now. Without a hit the press is
    // declined before any drag flag changes.
    const auto hit = dragPlaneHit(ray);
    if (!hit) {
        return false;
    }
    _startHit = *hit;
    _startPosition = _planePoint;
    // Position and orientation are kept in world coordinates, the scale in the object's own,
    // matching how applyDrag() writes them back.
    _startOrientation = _object->worldQuaternion();
    _startScale = _object->scale;
    _active = axis;
    _hovered = axis;
    _dragging = true;
    refreshHighlight();
    if (onDraggingChanged) {
        onDraggingChanged(true);
    }
    notify(Change::dragStart);
    return true;
}

bool TransformGizmo::pointerMove(const Eigen::Vector2d& ndc)
{
    if (!_dragging) {
        return pointerHover(ndc);
    }
    if (!_object) {
        return false;
    }
    const auto hit = dragPlaneHit(rayFromCamera(*_camera, ndc));
    // The pointer has left the plane, for example above its horizon: the object keeps its last
    // pose and the drag goes on.
    if (!hit) {
        return false;
    }
    applyDrag(*hit);
    // Moves the handles along with the object before listeners are told.
    update();
    notify(Change::dragMove);
    return true;
}

void TransformGizmo::pointerUp(const Eigen::Vector2d&)
{
    if (!_dragging) {
        return;
    }
    // Cleared before refreshHighlight(), which then goes back to the hovered axis, and before the
    // callbacks. The release position is ignored, so the last move's pose stands.
    _dragging = false;
    _active = Axis::none;
    refreshHighlight();
    if (onDraggingChanged) {
        onDraggingChanged(false);
    }
    notify(Change::dragEnd);
}

void TransformGizmo::applyDrag(const Eigen::Vector3d& hit)
{
    const Eigen::Vector3d offset = hit - _startHit;
    if (_mode == Mode::translate) {
        // Only the part of the offset along the axis counts: for X, an offset of (0.3, 0.1, 0)
        // moves the object by 0.3.
        setObjectWorld(_startPosition + _dragAxis * offset.dot(_dragAxis), _startOrientation);
        return;
    }
    if (_mode == Mode::rotate) {
        // Removes the part along the axis, which is needed when the drag plane faces the camera
        // and is not the ring's own.
        auto onPlane = [this](const Eigen::Vector3d& v) { return Eigen::Vector3d(v - _dragAxis * v.dot(_dragAxis)); };
        const Eigen::Vector3d v0 = onPlane(_startHit - _planePoint), v1 = onPlane(hit - _planePoint);
        // A point on the axis itself has no direction to measure an angle from.
        if (v0.norm() < 1e-9 || v1.norm() < 1e-9) {
            return;
        }
        // Signed angle about the axis, within half a turn either way: from (1, 0, 0) to (0, 1, 0)
        // about Z gives atan2(1, 0), a quarter turn.
        double angle = std::atan2(v0.cross(v1).dot(_dragAxis), v0.dot(v1));
        if (_rotationSnap && *_rotationSnap > 0) {
            // Snaps the turn since the press, not the final orientation: with a 15 degree step, 22
            // becomes 15 and 23 becomes 30.
            angle = std::round(angle / *_rotationSnap) * *_rotationSnap;
        }
        // The turn is multiplied on the left because _dragAxis is a world direction.
        setObjectWorld(_startPosition, Eigen::Quaterniond(Eigen::AngleAxisd(angle, _dragAxis)) * _startOrientation);
        return;
    }
    const Eigen::Vector3d unit = _active == Axis::x ? Eigen::Vector3d::UnitX()
                                 : _active == Axis::y ? Eigen::Vector3d::UnitY()
                                                      : Eigen::Vector3d::UnitZ();
    // Dragging by one handle length doubles the scale: with _worldScale 0.25, a pull of 0.125
    // gives 1.5. The lower limit keeps a long push inwards from reaching zero or mirroring the
    // object.
    const double factor = std::max(1e-3, 1 + offset.dot(_dragAxis) / _worldScale);
    Eigen::Vector3d scale = _startScale;
    // Only the component of the grabbed axis is changed; the other two are multiplied by 1.
    scale = scale.cwiseProduct(Eigen::Vector3d::Ones() + unit * (factor - 1));
    _object->scale = scale;
    _object->updateMatrixWorld(true);
}

void TransformGizmo::setObjectWorld(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation)
{
    if (!position.allFinite() || !orientation.coeffs().allFinite()) {
        return;
    }
    if (Node* parent = _object->parent()) {
        parent->updateWorldMatrixFromRoot();
        const Eigen::Affine3d inverse(parent->matrixWorld().inverse());
        _object->position = inverse * position;
        // The local rotation is what remains after taking the parent's off, so that parent times
        // local gives the wanted world orientation.
        _object->setQuaternion((parent->worldQuaternion().inverse() * orientation).normalized());
    } else {
        _object->position = position;
        _object->setQuaternion(orientation.normalized());
    }
    _object->updateMatrixWorld(true);
}

}  // namespace scene3d
