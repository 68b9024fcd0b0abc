#pragma once

#include <QImage>
#include <QQuickWindow>
#include <QRect>
#include <QSGSimpleTextureNode>

#include <memory>
#include <optional>

class QOpenGLContext;

// A node that shows pictures as its texture. Under Qt Quick's OpenGL scene graph one texture of
// the scene graph's own context serves every picture of a size, and a new picture uploads only
// the pixels that differ from the one before; elsewhere each picture becomes a texture of its
// own. Lives on the render thread; its GL texture is deleted there.
class FrameTextureNode : public QSGSimpleTextureNode {
public:
    FrameTextureNode();
    ~FrameTextureNode() override;
    FrameTextureNode(const FrameTextureNode&) = delete;
    FrameTextureNode& operator=(const FrameTextureNode&) = delete;

    // True when `window` draws with OpenGL and its context is current on this thread (as in
    // updatePaintNode): then showInGlTexture can be used.
    static bool glUsable(QQuickWindow* window);

    // Shows `picture` through the kept GL texture. `changed` is where it differs from the
    // picture last shown this way (empty: nowhere); without it, or when the size changed, the
    // whole picture is uploaded. Returns the pixels uploaded; -1 when no GL context is current
    // (nothing changed then).
    qint64 showInGlTexture(QQuickWindow* window, const QImage& picture, const std::optional<QRect>& changed);

    // Shows a texture the window makes from `picture` (every backend).
    void showAsImage(QQuickWindow* window, const QImage& picture, QQuickWindow::CreateTextureOptions options);

    // The pixels of an opaque picture (alpha all 255) read as the opaque format with the same
    // bytes, RGBA8888 as RGBX8888, sharing its memory: the software scene graph then draws it as
    // it is, where it converts a copy of every picture it is told is opaque in another format.
    static QImage opaqueView(const QImage& picture);

    // Textures made so far: one per picture size under OpenGL, one per picture elsewhere.
    int texturesMade() const { return _texturesMade; }

private:
    void setShown(QSGTexture* texture);
    void releaseGlTexture();

    std::unique_ptr<QSGTexture> _shown;
    unsigned _glTexture = 0;
    QSize _glSize;
    QOpenGLContext* _glContext = nullptr;
    int _texturesMade = 0;
};
