#include "frame_texture_node.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSGRendererInterface>
#include <QtQuick/qsgtexture_platform.h>

#include <utility>

#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif
#ifndef GL_UNPACK_SKIP_ROWS
#define GL_UNPACK_SKIP_ROWS 0x0CF3
#endif
#ifndef GL_UNPACK_SKIP_PIXELS
#define GL_UNPACK_SKIP_PIXELS 0x0CF4
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER_BINDING
#define GL_PIXEL_UNPACK_BUFFER_BINDING 0x88EF
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif

namespace {

// The scene graph's GL state that an upload touches, put back afterwards: Qt Quick's renderer
// does not expect anyone else to change it.
class FrameUploadState {
public:
    FrameUploadState(QOpenGLContext* context, QOpenGLFunctions* f) : _f(f)
    {
        // Row length and skips: desktop GL and OpenGL ES 3; unpack buffers: GL 2.1 and ES 3.
        const QSurfaceFormat format = context->format();
        _unpackRows = !context->isOpenGLES() || format.majorVersion() >= 3;
        const bool unpackBuffers = context->isOpenGLES() ? format.majorVersion() >= 3 : format.version() >= qMakePair(2, 1);
        f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &_texture);
        f->glGetIntegerv(GL_UNPACK_ALIGNMENT, &_alignment);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (_unpackRows) {
            f->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &_rowLength);
            f->glGetIntegerv(GL_UNPACK_SKIP_ROWS, &_skipRows);
            f->glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &_skipPixels);
            f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        }
        if (unpackBuffers) {
            f->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &_unpackBuffer);
            if (_unpackBuffer != 0) {
                f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            }
        }
    }
    ~FrameUploadState()
    {
        _f->glBindTexture(GL_TEXTURE_2D, GLuint(_texture));
        _f->glPixelStorei(GL_UNPACK_ALIGNMENT, _alignment);
        if (_unpackRows) {
            _f->glPixelStorei(GL_UNPACK_ROW_LENGTH, _rowLength);
            _f->glPixelStorei(GL_UNPACK_SKIP_ROWS, _skipRows);
            _f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, _skipPixels);
        }
        if (_unpackBuffer != 0) {
            _f->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(_unpackBuffer));
        }
    }
    FrameUploadState(const FrameUploadState&) = delete;
    FrameUploadState& operator=(const FrameUploadState&) = delete;

    // Rows may be uploaded in part (a rectangle narrower than the picture).
    bool unpackRows() const { return _unpackRows; }

private:
    QOpenGLFunctions* _f;
    bool _unpackRows = false;
    GLint _texture = 0, _alignment = 4, _rowLength = 0, _skipRows = 0, _skipPixels = 0, _unpackBuffer = 0;
};

// Deleted with its own context (or one sharing with it) current; with none, the texture goes
// with the context.
void deleteGlTexture(GLuint texture, QOpenGLContext* owner)
{
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (texture != 0 && current && (current == owner || QOpenGLContext::areSharing(current, owner))) {
        current->functions()->glDeleteTextures(1, &texture);
    }
}

bool uploadsAsIs(QImage::Format format)
{
    return format == QImage::Format_RGBA8888_Premultiplied || format == QImage::Format_RGBA8888 ||
           format == QImage::Format_RGBX8888;
}

}  // namespace

FrameTextureNode::FrameTextureNode()
{
    setOwnsTexture(false);  // _shown owns it
}

FrameTextureNode::~FrameTextureNode()
{
    // The wrapper goes before the GL texture it names.
    _shown.reset();
    releaseGlTexture();
}

bool FrameTextureNode::glUsable(QQuickWindow* window)
{
    return window && window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL &&
           QOpenGLContext::currentContext() != nullptr;
}

FrameTextureNode::Shown FrameTextureNode::show(QQuickWindow* window, const QImage& picture,
                                                const std::optional<QRect>& changed)
{
    const int made = _texturesMade;
    Shown shown;
    const qint64 uploaded = glUsable(window) ? showInGlTexture(window, picture, changed) : -1;
    if (uploaded >= 0) {
        shown.pixelsUploaded = uploaded;
        shown.kept = true;
    } else {
        if (window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
            // Drawn from the picture's own memory (no copy).
            showAsImage(window, opaqueView(picture), {});
        } else {
            // Said opaque, the scene graph draws it unblended in its opaque pass and skips what
            // lies under it.
            showAsImage(window, picture, QQuickWindow::TextureIsOpaque);
        }
        shown.pixelsUploaded = qint64(picture.width()) * picture.height();
    }
    shown.texturesMade = _texturesMade - made;
    return shown;
}

void FrameTextureNode::setShown(QSGTexture* texture)
{
    setTexture(texture);
    _shown.reset(texture);
    ++_texturesMade;
}

void FrameTextureNode::releaseGlTexture()
{
    deleteGlTexture(std::exchange(_glTexture, 0u), std::exchange(_glContext, nullptr));
    _glSize = {};
}

QImage FrameTextureNode::opaqueView(const QImage& picture)
{
    if (picture.format() != QImage::Format_RGBA8888_Premultiplied && picture.format() != QImage::Format_RGBA8888) {
        return picture;
    }
    // The view keeps a reference to the picture for as long as it lives.
    auto* owner = new QImage(picture);
    return QImage(
        owner->constBits(), owner->width(), owner->height(), owner->bytesPerLine(), QImage::Format_RGBX8888,
        [](void* held) { delete static_cast<QImage*>(held); }, owner);
}

void FrameTextureNode::showAsImage(QQuickWindow* window, const QImage& picture, QQuickWindow::CreateTextureOptions options)
{
    setShown(window->createTextureFromImage(picture, options));
    releaseGlTexture();
}

qint64 FrameTextureNode::showInGlTexture(QQuickWindow* window, const QImage& picture, const std::optional<QRect>& changed)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || picture.isNull()) {
        return -1;
    }
    const QImage pixels = uploadsAsIs(picture.format()) ? picture
                                                        : picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QOpenGLFunctions* f = context->functions();
    const FrameUploadState state(context, f);
    const bool sameTexture = _glTexture != 0 && _glSize == pixels.size() && _glContext == context;
    if (!sameTexture) {
        // The new texture is made and shown before the old one and its wrapper go.
        const GLuint oldTexture = std::exchange(_glTexture, 0u);
        QOpenGLContext* oldContext = _glContext;
        f->glGenTextures(1, &_glTexture);
        _glContext = context;
        _glSize = pixels.size();
        f->glBindTexture(GL_TEXTURE_2D, _glTexture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const GLint internal = context->isOpenGLES() && context->format().majorVersion() < 3 ? GL_RGBA : GL_RGBA8;
        if (state.unpackRows()) {
            f->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pixels.bytesPerLine() / 4));
        }
        f->glTexImage2D(GL_TEXTURE_2D, 0, internal, pixels.width(), pixels.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels.constBits());
        // The pictures are opaque: the scene graph draws them in its opaque pass.
        setShown(QNativeInterface::QSGOpenGLTexture::fromNative(_glTexture, window, _glSize,
                                                                QQuickWindow::TextureIsOpaque));
        deleteGlTexture(oldTexture, oldContext);
        return qint64(pixels.width()) * pixels.height();
    }
    QRect rect = changed ? changed->intersected(pixels.rect()) : pixels.rect();
    if (rect.isEmpty()) {
        return 0;
    }
    if (!state.unpackRows()) {
        // Whole rows only: without a row length the source rows must be contiguous.
        rect = QRect(0, rect.y(), pixels.width(), rect.height());
    } else {
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pixels.bytesPerLine() / 4));
    }
    f->glBindTexture(GL_TEXTURE_2D, _glTexture);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x(), rect.y(), rect.width(), rect.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                       pixels.constScanLine(rect.y()) + qsizetype(rect.x()) * 4);
    // Same texture object, new contents: the window must draw it again.
    markDirty(QSGNode::DirtyMaterial);
    return qint64(rect.width()) * rect.height();
}
