#pragma once

#include "scene3d/viewer.h"

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class FrameTextureNode;

// Shows a viewer's frames in the window (the texture bridge) and feeds it pointer input:
// a left press on a gizmo handle drags it, else left drag orbits; right or middle drag pans;
// the wheel zooms; hovering lights up gizmo handles.
class SceneViewItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* viewer READ viewer WRITE setViewer NOTIFY viewerChanged)
    // True once the viewer has a frame to show: the item then paints all of its area opaquely.
    Q_PROPERTY(bool showsFrame READ showsFrame NOTIFY showsFrameChanged)
public:
    explicit SceneViewItem(QQuickItem* parent = nullptr);
    ~SceneViewItem() override;

    QObject* viewer() const { return _viewer; }
    void setViewer(QObject* viewer);
    bool showsFrame() const { return _showsFrame; }
    // Textures made for the frames so far (one per frame size under OpenGL, one per frame
    // elsewhere) and the pixels handed to them; written on the render thread while this thread
    // waits for it, so read them here between frames.
    int texturesMade() const { return _texturesMade; }
    qint64 pixelsUploaded() const { return _pixelsUploaded; }

signals:
    void viewerChanged();
    void showsFrameChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void updateMounted();
    void updateShowsFrame();
    void showFrame(FrameTextureNode& node);

    QPointer<scene3d::Viewer> _viewer;
    QMetaObject::Connection _frameConnection;
    QPointF _lastPointer;
    Qt::MouseButton _dragButton = Qt::NoButton;
    bool _gizmoDrag = false;
    bool _frameDirty = false;
    bool _showsFrame = false;
    // The picture the node's kept texture holds, and whose.
    struct ShownPicture {
        const scene3d::Viewer* viewer = nullptr;
        uint64_t picture = 0;
    };
    ShownPicture _nodeShows;
    int _texturesMade = 0;
    qint64 _pixelsUploaded = 0;
};
