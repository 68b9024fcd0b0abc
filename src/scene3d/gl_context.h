#pragma once

#include <QString>

class QOpenGLContext;
class QSurface;

namespace scene3d {

// The one off-screen GLES 3 context of the process (EGL, surfaceless Mesa display). Every
// viewer shares it; all work happens on the UI thread, where Qt Quick's own context may be
// current (the basic render loop leaves it so): that one is released for the view's work and
// made current again afterwards, whichever GL binding Qt uses.
class GlContext {
public:
    // Null with `error` set when no usable display or context exists.
    static GlContext* shared(QString* error = nullptr);

    // Makes the context current on this thread; false when that fails (and then whatever was
    // current before is current again). Calls nest.
    bool makeCurrent();
    // Ends the outermost makeCurrent: what was current before it is current again.
    void doneCurrent();

    int maxSamples() const { return _maxSamples; }
    float maxLineWidth() const { return _maxLineWidth; }

    // glClearTexSubImageEXT where the driver has EXT_clear_texture, else null. A rasteriser
    // in software clears part of a target by drawing a quad over it, and this by filling memory.
    using ClearTexSubImage = void (*)(unsigned texture, int level, int x, int y, int z, int width, int height,
                                      int depth, unsigned format, unsigned type, const void* data);
    ClearTexSubImage clearTexSubImage() const { return _clearTexSubImage; }

private:
    GlContext() = default;
    bool init(QString* error);

    void restorePrevious();

    void* _display = nullptr;
    void* _context = nullptr;
    void* _previousDisplay = nullptr;
    void* _previousContext = nullptr;
    void* _previousDraw = nullptr;
    void* _previousRead = nullptr;
    QOpenGLContext* _previousQt = nullptr;
    QSurface* _previousQtSurface = nullptr;
    int _depth = 0;
    int _maxSamples = 0;
    float _maxLineWidth = 1.0f;
    ClearTexSubImage _clearTexSubImage = nullptr;
};

// Keeps the shared context current for a scope and restores what was current before.
class GlScope {
public:
    explicit GlScope(GlContext* context) : _context(context), _ok(context && context->makeCurrent()) {}
    ~GlScope()
    {
        if (_ok) {
            _context->doneCurrent();
        }
    }
    GlScope(const GlScope&) = delete;
    GlScope& operator=(const GlScope&) = delete;
    bool ok() const { return _ok; }

private:
    GlContext* _context;
    bool _ok;
};

}  // namespace scene3d
