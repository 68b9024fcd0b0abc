#pragma once

#include "objects.h"

#include <functional>
#include <optional>

namespace scene3d {

// A pick ray in world coordinates.
struct Ray {
    Eigen::Vector3d origin;
    Eigen::Vector3d direction;  // unit length
};

// The ray through a point given in normalised device coordinates (-1..1, y up).
Ray rayFromCamera(PerspectiveCamera& camera, const Eigen::Vector2d& ndc);

// Receives pointer input from the surface that shows a viewer's frames (normalised device
// coordinates). `pointerDown` returns true when it takes the press for itself.
class PointerTarget {
public:
    virtual ~PointerTarget() = default;
    virtual bool pointerDown(const Eigen::Vector2d& ndc) = 0;
    // True when the move changed what is drawn.
    virtual bool pointerMove(const Eigen::Vector2d& ndc) = 0;
    virtual void pointerUp(const Eigen::Vector2d& ndc) = 0;
    // Runs before each frame, after the camera has moved.
    virtual void beforeRender() {}
};

// Arrows, rings or scale handles that move, turn or scale one attached object by dragging
// (three.js TransformControls). Drawn over everything at a constant size on screen.
class TransformGizmo : public PointerTarget {
public:
    enum class Mode { translate, rotate, scale };
    enum class Space { world, local };
    enum class Axis { none, x, y, z };
    // Why a change notification fired.
    enum class Change { dragStart, dragMove, dragEnd, hover, mode, space, rotationSnap, size };

    explicit TransformGizmo(std::shared_ptr<PerspectiveCamera> camera);
    ~TransformGizmo() override;

    // The handles' node; add it to the scene.
    NodePtr root() const { return _root; }

    void attach(Node* object);
    void detach();
    Node* object() const { return _object; }

    Mode mode() const { return _mode; }
    void setMode(Mode mode);
    Space space() const { return _space; }
    void setSpace(Space space);
    std::optional<double> rotationSnap() const { return _rotationSnap; }
    void setRotationSnap(std::optional<double> radians);
    double size() const { return _size; }
    void setSize(double size);

    Axis hoveredAxis() const { return _hovered; }
    Axis activeAxis() const { return _active; }
    bool dragging() const { return _dragging; }

    // Places, orients and sizes the handles for the camera; call before each frame and before
    // picking (the pointer calls do it themselves).
    void update();
    // World length of one handle unit at the object's position.
    double worldScale() const { return _worldScale; }
    // The handle under the ray, if any.
    Axis pick(const Ray& ray);

    // True when the hovered handle changed.
    bool pointerHover(const Eigen::Vector2d& ndc);
    bool pointerDown(const Eigen::Vector2d& ndc) override;
    bool pointerMove(const Eigen::Vector2d& ndc) override;
    void pointerUp(const Eigen::Vector2d& ndc) override;
    void beforeRender() override { update(); }

    std::function<void(bool dragging)> onDraggingChanged;
    std::function<void(Change why)> onChange;

private:
    struct Handle {
        Axis axis;
        Mode mode;
        std::shared_ptr<Drawable> visual;
        GeometryPtr picker;  // never drawn, thicker than the visual
        Eigen::Vector3f colour;
    };
    void buildHandles();
    void setHovered(Axis axis);
    void refreshHighlight();
    void notify(Change why);
    Eigen::Vector3d axisDirection(Axis axis) const;
    std::optional<Eigen::Vector3d> dragPlaneHit(const Ray& ray) const;
    void applyDrag(const Eigen::Vector3d& hit);
    void setObjectWorld(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation);

    std::shared_ptr<PerspectiveCamera> _camera;
    NodePtr _root;
    std::vector<Handle> _handles;
    Node* _object = nullptr;
    Mode _mode = Mode::translate;
    Space _space = Space::world;
    std::optional<double> _rotationSnap;
    double _size = 1;
    double _worldScale = 1;
    Axis _hovered = Axis::none;
    Axis _active = Axis::none;
    bool _dragging = false;

    // Drag start state.
    Eigen::Vector3d _planeNormal = Eigen::Vector3d::UnitZ();
    Eigen::Vector3d _planePoint = Eigen::Vector3d::Zero();
    Eigen::Vector3d _startHit = Eigen::Vector3d::Zero();
    Eigen::Vector3d _startPosition = Eigen::Vector3d::Zero();
    Eigen::Quaterniond _startOrientation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d _startScale = Eigen::Vector3d::Ones();
    Eigen::Vector3d _dragAxis = Eigen::Vector3d::UnitX();
};

}  // namespace scene3d
