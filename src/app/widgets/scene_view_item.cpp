/*
 * Bridges a viewer and the Qt Quick scene: frameReady marks the frame dirty and asks for a
 * repaint, and updatePaintNode then hands the newest frame to a texture node. _nodeShows remembers
 * which viewer's picture that texture holds, so that a later frame can be described by its changed
 * part. Window and visibility changes are passed on to the viewer. Pointer events go to it too,
 * with the button and gizmo flag kept from the press deciding what a move does.
 */
#include "scene_view_item.h"

#include "frame_texture_node.h"

#include <QQuickWindow>

#include <cmath>
#include <utility>

SceneViewItem::SceneViewItem(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode.
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    setAcceptHoverEvents(true);
}

SceneViewItem::~SceneViewItem()
{
    if (_viewer) {
        _viewer->setMounted(false);
    }
}

void SceneViewItem::setViewer(QObject* object)
{
    auto* viewer = qobject_cast<scene3d::Viewer*>(object);
    if (viewer == _viewer) {
        return;
    }
    // The old viewer's frames must no longer mark this item dirty, so its connection goes before
    // the pointer changes.
    disconnect(_frameConnection);
    if (_viewer) {
        _viewer->setMounted(false);
    }
    _viewer = viewer;
    _nodeShows = {};  // pictures are numbered per viewer
    if (_viewer) {
        _frameConnection = connect(_viewer, &scene3d::Viewer::frameReady, this, [this] {
            _frameDirty = true;
            updateShowsFrame();
            update();
        });
    }
    updateMounted();
    updateShowsFrame();
    // The new viewer may already hold a frame, so one repaint is due without waiting for its next
    // signal.
    _frameDirty = true;
    update();
    emit viewerChanged();
}

void SceneViewItem::updateMounted()
{
    if (!_viewer) {
        return;
    }
    _viewer->setVisible(isVisible());
    _viewer->setMounted(window() != nullptr);
}

void SceneViewItem::updateShowsFrame()
{
    const bool shows = _viewer && !_viewer->lastFrame().isNull();
    if (shows != _showsFrame) {
        _showsFrame = shows;
        emit showsFrameChanged();
    }
}

void SceneViewItem::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) {
        updateMounted();
    }
}

QSGNode* SceneViewItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<FrameTextureNode*>(old);
    if (!_viewer || _viewer->lastFrame().isNull() || !window()) {
        // The old node belongs to this method: it is deleted here, and the null return tells the
        // scene graph that nothing is left to draw.
        delete node;
        return nullptr;
    }
    if (!node) {
        // A fresh node holds no texture, so the frame must be shown even if no new one came, and
        // no earlier picture may serve as the base for a partial update.
        node = new FrameTextureNode;
        _frameDirty = true;
        _nodeShows = {};
    }
    if (_frameDirty) {
        _frameDirty = false;
        showFrame(*node);
    }
    // Set on every call, not just for new frames, so that a resized item stretches the frame it
    // already shows.
    node->setRect(boundingRect());
    return node;
}

void SceneViewItem::showFrame(FrameTextureNode& node)
{
    // The frames are opaque (cleared opaque, blended with the destination's alpha kept).
    const QImage& frame = _viewer->lastFrame();
    const uint64_t picture = _viewer->lastFramePicture();
    // A kept texture is brought up to the newest picture by what changed since the one it holds
    // (all the frames in between, when some were never shown).
    std::optional<QRect> changed;
    // A difference makes sense only between two numbered pictures of the same viewer; 0 stands for
    // no known picture. Otherwise `changed` stays empty and show() is given no partial area.
    if (_nodeShows.viewer == _viewer.data() && _nodeShows.picture != 0 && picture != 0) {
        changed = _viewer->lastFrameChangedSince(_nodeShows.picture);
    }
    const FrameTextureNode::Shown shown = node.show(window(), frame, changed);
    // If the texture was not kept, the record is cleared, so the next frame is not described as a
    // change to it.
    _nodeShows = shown.kept ? ShownPicture{_viewer.data(), picture} : ShownPicture{};
    _pixelsUploaded += shown.pixelsUploaded;
    _texturesMade += shown.texturesMade;
}

void SceneViewItem::mousePressEvent(QMouseEvent* event)
{
    _dragButton = event->button();
    _lastPointer = event->position();
    // The viewer is asked only about left presses; its answer decides whether the following moves
    // drag the gizmo or orbit the camera.
    _gizmoDrag = _viewer && _dragButton == Qt::LeftButton && _viewer->pointerDown(event->position(), size());
    event->accept();
}

void SceneViewItem::mouseMoveEvent(QMouseEvent* event)
{
    if (!_viewer) {
        return;
    }
    // The step is measured from the previous event, not from the press, so orbit and pan add up
    // small moves.
    const QPointF delta = event->position() - _lastPointer;
    _lastPointer = event->position();
    if (_gizmoDrag) {
        _viewer->pointerMove(event->position(), size());
    } else if (_dragButton == Qt::LeftButton) {
        _viewer->pointerRotate(delta.x(), delta.y());
    } else if (_dragButton != Qt::NoButton) {
        _viewer->pointerPan(delta.x(), delta.y());
    }
    event->accept();
}

void SceneViewItem::mouseReleaseEvent(QMouseEvent* event)
{
    _dragButton = Qt::NoButton;
    // The flag is cleared as it is read, so an ungrab that follows the release does not end the
    // same drag twice.
    if (std::exchange(_gizmoDrag, false) && _viewer) {
        _viewer->pointerUp(event->position(), size());
    }
    event->accept();
}

void SceneViewItem::wheelEvent(QWheelEvent* event)
{
    if (_viewer) {
        // One wheel notch is 120 units: a notch forward gives 0.95, two give 0.9025, one back
        // about 1.053. Finer devices send fractions, such as 30 units for a quarter step.
        const double steps = event->angleDelta().y() / 120.0;
        _viewer->pointerZoom(std::pow(0.95, steps));
    }
    event->accept();  // the page must not scroll under the view
}

void SceneViewItem::hoverMoveEvent(QHoverEvent* event)
{
    if (_viewer && _dragButton == Qt::NoButton) {
        _viewer->pointerMove(event->position(), size());
    }
    QQuickItem::hoverMoveEvent(event);
}

void SceneViewItem::mouseUngrabEvent()
{
    // A drag cut short (another item took the pointer) still ends the gizmo drag.
    _dragButton = Qt::NoButton;
    if (std::exchange(_gizmoDrag, false) && _viewer) {
        // An ungrab brings no position, so the drag ends where the pointer was last seen.
        _viewer->pointerUp(_lastPointer, size());
    }
}
