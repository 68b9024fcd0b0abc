#pragma once

#include <QImage>
#include <QQuickWindow>
#include <QRect>
#include <QSGSimpleTextureNode>

#include <memory>
#include <optional>

class QOpenGLContext;

// A node that shows opaque pictures as its texture, the way the window's scene graph takes them
// best. Under Qt Quick's OpenGL scene graph one texture of the scene graph's own context serves
// every picture of a size, and a new picture uploads only the pixels that differ from the one
// before; the software scene graph draws each picture from its own memory; any other backend
// gets a texture of its own per picture. Lives on the render thread; its GL texture is deleted
// there.
class FrameTextureNode : public QSGSimpleTextureNode {
public:
    FrameTextureNode();
    ~FrameTextureNode() override;
    FrameTextureNode(const FrameTextureNode&) = delete;
    FrameTextureNode& operator=(const FrameTextureNode&) = delete;

    struct Shown {
        // Pixels handed to the texture.
        qint64 pixelsUploaded = 0;
        // Textures made for it (a new one per picture, or per picture size under OpenGL).
        int texturesMade = 0;
        // The picture went into the kept GL texture: the next one may be brought up to date by
        // what changed since this one.
        bool kept = false;
    };

    // Shows `picture` (alpha all 255, if it has any); call from updatePaintNode. `changed` is
    // where it differs from the picture last shown kept (empty: nowhere); without it, or when
    // the size changed, the whole picture is uploaded.
    Shown show(QQuickWindow* window, const QImage& picture, const std::optional<QRect>& changed = std::nullopt);

private:
    // True when `window` draws with OpenGL and its context is current on this thread.
    static bool glUsable(QQuickWindow* window);
    // Returns the pixels uploaded; -1 when no GL context is current (nothing changed then).
    qint64 showInGlTexture(QQuickWindow* window, const QImage& picture, const std::optional<QRect>& changed);
    // A texture the window makes from `picture` (every backend).
    void showAsImage(QQuickWindow* window, const QImage& picture, QQuickWindow::CreateTextureOptions options);
    // The pixels of an opaque picture read as the opaque format with the same bytes, RGBA8888 as
    // RGBX8888, sharing its memory: the software scene graph then draws it as it is, where it
    // converts a copy of every picture it is told is opaque in another format.
    static QImage opaqueView(const QImage& picture);
    void setShown(QSGTexture* texture);
    void releaseGlTexture();

    std::unique_ptr<QSGTexture> _shown;
    unsigned _glTexture = 0;
    QSize _glSize;
    QOpenGLContext* _glContext = nullptr;
    int _texturesMade = 0;
};
