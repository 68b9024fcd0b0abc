#pragma once

#include "orbit_controls.h"
#include "renderer.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace scene3d {

class PointerTarget;

// A scene, its camera and a renderer, rendered on demand (at most 60 frames a second, only
// while visible). Per-frame callbacks run before each frame; the frame goes out by signal.
class Viewer : public QObject {
    Q_OBJECT
public:
    using FrameCallback = std::function<void()>;

    // `samples` 0 renders without multisampling. A viewer without GL reports it in error().
    explicit Viewer(QSize size, int samples = 0, QObject* parent = nullptr);
    ~Viewer() override;

    Node& scene() { return *_scene; }
    NodePtr sceneRoot() const { return _scene; }
    PerspectiveCamera& camera() { return *_camera; }
    std::shared_ptr<PerspectiveCamera> cameraPtr() const { return _camera; }
    Renderer* renderer() { return _renderer.get(); }
    QString error() const { return _error; }

    Eigen::Vector3f background = Eigen::Vector3f::Zero();

    void setControls(std::unique_ptr<OrbitControls> controls);
    OrbitControls* controls() { return _controls.get(); }

    int addFrameCallback(FrameCallback fn);
    // Runs before each frame is drawn, after the controls moved the camera for it.
    void setBeforeDraw(FrameCallback fn) { _beforeDraw = std::move(fn); }
    void removeFrameCallback(int id);

    // Mounted: shown in a window; frames are rendered only while mounted and visible.
    bool mounted() const { return _mounted; }
    void setMounted(bool mounted);
    void setVisible(bool visible);
    bool visible() const { return _visible; }

    // Asks for a frame; several requests before it is drawn make one frame. Requests from the
    // per-frame callbacks are met by the frame they run for.
    void requestRender();
    // A frame has been asked for and not drawn yet.
    bool renderPending() const { return _timer.isActive() || _pending; }
    // Renders now (callbacks included) and returns the frame; tests and the benchmark use it.
    QImage renderNow();
    const QImage& lastFrame() const { return _lastFrame; }
    // The renderer's number for the last frame's picture (0: none yet), and where the last
    // frame differs from the picture numbered `picture`: empty when it is that picture, nullopt
    // when that cannot be told (take the whole frame). Lets a surface that shows the frames
    // bring its copy up to date by the changed pixels, however many frames it missed.
    uint64_t lastFramePicture() const { return _lastFramePicture; }
    std::optional<QRect> lastFrameChangedSince(uint64_t picture) const;
    int framesRendered() const { return _frames; }

    // Pointer input from the surface that shows the frames.
    void pointerRotate(double dx, double dy);
    void pointerPan(double dx, double dy);
    void pointerZoom(double scale);
    // Pointer positions in pixels over a surface of `surface` size, offered to the pointer target
    // first (a gizmo); a press it takes is not an orbit. Moves without a press hover.
    void setPointerTarget(PointerTarget* target) { _pointerTarget = target; }
    PointerTarget* pointerTarget() const { return _pointerTarget; }
    bool pointerDown(QPointF position, QSizeF surface);
    void pointerMove(QPointF position, QSizeF surface);
    void pointerUp(QPointF position, QSizeF surface);

signals:
    void frameReady();

private:
    void renderScheduled();

    NodePtr _scene;
    std::shared_ptr<PerspectiveCamera> _camera;
    std::unique_ptr<Renderer> _renderer;
    std::unique_ptr<OrbitControls> _controls;
    PointerTarget* _pointerTarget = nullptr;
    QString _error;
    std::vector<std::pair<int, FrameCallback>> _callbacks;
    FrameCallback _beforeDraw;
    int _nextCallbackId = 1;
    bool _mounted = false;
    bool _visible = true;
    bool _pending = false;
    bool _inFrameCallbacks = false;
    QTimer _timer;
    QElapsedTimer _sinceLastFrame;
    QImage _lastFrame;
    uint64_t _lastFramePicture = 0;
    int _frames = 0;
};

}  // namespace scene3d
