/*
 * Draws frames of one scene when asked and passes pointer input on to the camera controls or a
 * pointer target. requestRender() gathers requests behind a single-shot timer, and renderNow()
 * runs the callbacks, moves the camera, lets the pointer target and the before-draw hook adjust,
 * then draws and emits frameReady(). Requests made while unmounted or hidden are remembered in
 * _pending and taken up when the surface shows again.
 */
#include "viewer.h"

#include "transform_gizmo.h"

#include <QDebug>
#include <QScopedValueRollback>

namespace scene3d {

namespace {
constexpr int kMinFrameMs = 16;  // at most about 60 frames a second
}

Viewer::Viewer(QSize size, int samples, QObject* parent)
    : QObject(parent), _scene(makeGroup(QStringLiteral("scene"))), _camera(std::make_shared<PerspectiveCamera>())
{
    try {
        // If this constructor throws, _renderer stays null: error() holds the reason, and
        // requestRender() and renderNow() do nothing.
        _renderer = std::make_unique<Renderer>(samples);
        _renderer->setSize(size.width(), size.height());
    } catch (const std::exception& e) {
        _error = QString::fromUtf8(e.what());
    }
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &Viewer::renderScheduled);
}

Viewer::~Viewer() = default;

void Viewer::setControls(std::unique_ptr<OrbitControls> controls)
{
    _controls = std::move(controls);
    requestRender();
}

int Viewer::addFrameCallback(FrameCallback fn)
{
    // Ids start at 1 and are not reused, so a stale id cannot remove a later callback.
    const int id = _nextCallbackId++;
    _callbacks.emplace_back(id, std::move(fn));
    requestRender();
    return id;
}

void Viewer::removeFrameCallback(int id)
{
    std::erase_if(_callbacks, [id](const auto& entry) { return entry.first == id; });
}

void Viewer::setMounted(bool mounted)
{
    _mounted = mounted;
    if (mounted) {
        requestRender();
    }
}

void Viewer::setVisible(bool visible)
{
    if (_visible == visible) {
        return;
    }
    _visible = visible;
    if (visible && _pending) {
        // Cleared first; if the viewer is still unmounted, requestRender() sets it again.
        _pending = false;
        requestRender();
    }
}

void Viewer::requestRender()
{
    if (!_renderer || _inFrameCallbacks) {
        return;
    }
    if (!_mounted || !_visible) {
        _pending = true;  // drawn once the surface shows again
        return;
    }
    // A frame is already on its way and will show this change too.
    if (_timer.isActive()) {
        return;
    }
    const qint64 elapsed = _sinceLastFrame.isValid() ? _sinceLastFrame.elapsed() : kMinFrameMs;
    // Waits out the rest of the interval: 5 ms after the last frame starts an 11 ms timer, 40 ms
    // after it starts at once, as does the first frame.
    _timer.start(int(std::max<qint64>(0, kMinFrameMs - elapsed)));
}

void Viewer::renderScheduled()
{
    // The surface may have been hidden or unmounted after the timer was started.
    if (!_mounted || !_visible) {
        _pending = true;
        return;
    }
    // Called from a timer, and exceptions must not pass through Qt's event loop.
    try {
        renderNow();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[scene3d] render failed:" << e.what();
    }
}

QImage Viewer::renderNow()
{
    if (!_renderer) {
        return {};
    }
    // This frame is the one asked for.
    _timer.stop();
    _pending = false;
    // Copy: a callback may remove itself.
    const auto callbacks = _callbacks;
    {
        // Makes requestRender() ignore calls from the callbacks, which would otherwise keep frames
        // coming without end. The flag is restored even if one throws.
        const QScopedValueRollback inCallbacks(_inFrameCallbacks, true);
        for (const auto& [id, fn] : callbacks) {
            fn();
        }
    }
    bool moving = false;
    if (_controls) {
        // Runs after the callbacks and before the pointer target, so a gizmo is sized for the
        // camera position this frame is drawn with.
        moving = _controls->update();
    }
    if (_pointerTarget) {
        _pointerTarget->beforeRender();
    }
    if (_beforeDraw) {
        const QScopedValueRollback inCallbacks(_inFrameCallbacks, true);
        _beforeDraw();
    }
    _lastFrame = _renderer->render(*_scene, *_camera, background);
    _lastFramePicture = _renderer->pictureSerial();
    // Restarted before the signal, so a request made by a frameReady() slot is spaced from this
    // frame.
    _sinceLastFrame.start();
    ++_frames;
    emit frameReady();
    if (moving) {
        requestRender();  // damping still easing out
    }
    return _lastFrame;
}

std::optional<QRect> Viewer::lastFrameChangedSince(uint64_t picture) const
{
    if (!_renderer || _lastFramePicture == 0) {
        return std::nullopt;
    }
    const std::optional<PixelRect> changed = _renderer->changedBetween(picture, _lastFramePicture);
    if (!changed) {
        return std::nullopt;
    }
    // x1 and y1 lie one past the last changed pixel, while QRect takes inclusive corners: x0 = 10
    // and x1 = 20 become columns 10 to 19.
    return changed->isEmpty() ? QRect() : QRect(QPoint(changed->x0, changed->y0), QPoint(changed->x1 - 1, changed->y1 - 1));
}

void Viewer::pointerRotate(double dx, double dy)
{
    if (_controls) {
        _controls->rotate(dx, dy, _renderer ? _renderer->size().height() : 1);
        requestRender();
    }
}

void Viewer::pointerPan(double dx, double dy)
{
    if (_controls) {
        _controls->pan(dx, dy, _renderer ? _renderer->size().height() : 1);
        requestRender();
    }
}

void Viewer::pointerZoom(double scale)
{
    if (_controls) {
        _controls->zoom(scale);
        requestRender();
    }
}

namespace {
Eigen::Vector2d toNdc(QPointF p, QSizeF surface)
{
    const double w = std::max(1.0, surface.width()), h = std::max(1.0, surface.height());
    // Pixel y grows downwards and device y upwards, hence the flip: (100, 75) on a 400 x 300
    // surface becomes (-0.5, 0.5). Sizes under one pixel count as 1 to avoid dividing by zero.
    return {2 * p.x() / w - 1, 1 - 2 * p.y() / h};
}
}  // namespace

bool Viewer::pointerDown(QPointF position, QSizeF surface)
{
    if (!_pointerTarget) {
        return false;
    }
    const bool taken = _pointerTarget->pointerDown(toNdc(position, surface));
    // Asked for even when the press is declined; the return value alone tells the caller whether
    // it may start an orbit.
    requestRender();
    return taken;
}

void Viewer::pointerMove(QPointF position, QSizeF surface)
{
    if (_pointerTarget && _pointerTarget->pointerMove(toNdc(position, surface))) {
        requestRender();
    }
}

void Viewer::pointerUp(QPointF position, QSizeF surface)
{
    if (_pointerTarget) {
        _pointerTarget->pointerUp(toNdc(position, surface));
        requestRender();
    }
}

}  // namespace scene3d
