/*
 * Owns the process's one OpenGL ES 3 context, which has no surface, and lends it to whichever code
 * needs to draw. shared() builds it on first use, and init() also reads the driver's limits. Work
 * goes between makeCurrent() and doneCurrent(); the pairs may nest, and the outermost one saves
 * the context found on the thread and puts it back. `_depth` counts the nesting.
 */
#include "gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <QOpenGLContext>

#include <cstring>
#include <memory>
#include <utility>

namespace scene3d {

namespace {
// Prefers Mesa's surfaceless platform, which needs no window system, and falls back to the default
// display.
EGLDisplay openDisplay()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY) {
            return display;
        }
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}
}  // namespace

// Returns a pointer that stays owned here, or null if the setup failed. `error` may be null.
GlContext* GlContext::shared(QString* error)
{
    // Made once and kept for the life of the process: viewers come and go, the context stays.
    static std::unique_ptr<GlContext> instance;
    static bool tried = false;
    static QString failure;
    if (!tried) {
        // Set before the attempt, so a failure is final: later calls don't try again and report
        // the same text.
        tried = true;
        auto candidate = std::unique_ptr<GlContext>(new GlContext);
        if (candidate->init(&failure)) {
            instance = std::move(candidate);
        }
    }
    if (!instance && error) {
        *error = failure;
    }
    return instance.get();
}

bool GlContext::init(QString* error)
{
    EGLDisplay display = openDisplay();
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *error = QStringLiteral("EGL display unavailable");
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        *error = QStringLiteral("EGL has no OpenGL ES");
        return false;
    }
    // A surfaceless display offers configs only without a surface-type requirement.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, hence the test of the count.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
        *error = QStringLiteral("no EGL config for OpenGL ES 3");
        return false;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        *error = QStringLiteral("cannot create an OpenGL ES 3 context");
        return false;
    }
    // makeCurrent() works on these members, so they must be set before it is called.
    _display = display;
    _context = context;
    if (!makeCurrent()) {
        *error = QStringLiteral("cannot make the OpenGL ES context current");
        return false;
    }
    glGetIntegerv(GL_MAX_SAMPLES, &_maxSamples);
    // Starts at 1 so that a query that writes nothing still leaves a usable width.
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    _maxLineWidth = range[1];
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    for (GLint i = 0; i < extensions; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        // The function is looked up only if the extension is listed, since eglGetProcAddress may
        // return a pointer for functions the driver does not support.
        if (name && std::strcmp(name, "GL_EXT_clear_texture") == 0) {
            _clearTexSubImage = reinterpret_cast<ClearTexSubImage>(eglGetProcAddress("glClearTexSubImageEXT"));
            break;
        }
    }
    // Gives the thread back to the context that was current when shared() was called.
    doneCurrent();
    return true;
}

bool GlContext::makeCurrent()
{
    // An inner call just counts. Saving again here would record our own context as the previous
    // one and lose the caller's.
    if (_depth > 0) {
        ++_depth;
        return true;
    }
    // A GLX context of Qt's (xcb) blocks eglMakeCurrent on this thread altogether, so Qt's own
    // context is released through Qt first; an EGL one of anybody else is saved below.
    _previousQt = QOpenGLContext::currentContext();
    // Read before Qt's doneCurrent(), after which the context no longer knows its surface.
    _previousQtSurface = _previousQt ? _previousQt->surface() : nullptr;
    if (_previousQt) {
        _previousQt->doneCurrent();
    }
    // Asked after Qt has let go, so this finds a context that Qt does not manage, or none.
    _previousDisplay = eglGetCurrentDisplay();
    _previousContext = eglGetCurrentContext();
    _previousDraw = eglGetCurrentSurface(EGL_DRAW);
    _previousRead = eglGetCurrentSurface(EGL_READ);
    // If ours is already current there is nothing to switch, and restorePrevious() then leaves it
    // in place.
    if (_previousContext != _context
        && eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(_context)) != EGL_TRUE) {
        // Puts the caller's context back at once. `_depth` stays 0, so a failed call must not be
        // paired with doneCurrent().
        restorePrevious();
        return false;
    }
    _depth = 1;
    return true;
}

void GlContext::doneCurrent()
{
    // Depth 2 drops to 1 and ours stays current; 1 drops to 0 and the previous context returns. A
    // call at depth 0 is ignored.
    if (_depth == 0 || --_depth > 0) {
        return;
    }
    restorePrevious();
}

void GlContext::restorePrevious()
{
    if (_previousContext != _context) {
        if (_previousContext != EGL_NO_CONTEXT && _previousDisplay != EGL_NO_DISPLAY) {
            eglMakeCurrent(_previousDisplay, _previousDraw, _previousRead, _previousContext);
        } else {
            // Nothing was current before, so ours is just released from the thread.
            eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    // Qt's context returns last, after ours is off the thread. Emptying both members keeps no
    // pointer to a context Qt may delete later.
    QOpenGLContext* qt = std::exchange(_previousQt, nullptr);
    QSurface* surface = std::exchange(_previousQtSurface, nullptr);
    if (qt && surface) {
        qt->makeCurrent(surface);
    }
}

}  // namespace scene3d
