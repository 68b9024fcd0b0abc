/*
 * Draws a scene graph into an off-screen OpenGL ES frame buffer and returns the pixels as a
 * QImage. render() gathers lights and drawables, sorts them, and compares their keys and screen
 * footprints with the last frame's. From that it returns the last picture again, redraws one
 * rectangle, or draws a whole frame, where possible on top of a kept picture of the leading items.
 * Vertex buffers and shader programs are cached and filled on first use by drawItem(). The content
 * rectangles and picture numbers must match what the buffers and read-back images hold, because
 * later frames skip the pixels they rule out.
 */
#include "renderer.h"

#include "gl_context.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace scene3d {

namespace {

// Serves meshes, points and lines drawn by GL itself. The normal stays in world space, where the
// light directions are given too. The point size takes abs() because render() mirrors the
// projection, which makes uProj[1][1] negative. With size 0.1, a projection factor of 2, a half
// height of 300 and a distance of 6, a point is 0.1 * 2 * 300 / 6 = 10 pixels wide.
const char* kSurfaceVertex = R"(#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec3 aColor;
uniform mat4 uModel;
uniform mat4 uView;
uniform mat4 uProj;
uniform mat3 uNormalMatrix;
uniform float uPointSize;
uniform float uHalfHeight;
out vec3 vNormal;
out vec3 vColor;
void main() {
    vec4 viewPos = uView * uModel * vec4(aPos, 1.0);
    gl_Position = uProj * viewPos;
    vNormal = normalize(uNormalMatrix * aNormal);
    vColor = aColor;
    // World-unit point size: shrinks with distance like a sprite of that size would.
    gl_PointSize = max(1.0, uPointSize * abs(uProj[1][1]) * uHalfHeight / max(-viewPos.z, 1e-6));
}
)";

// Each vertex knows its own end of the segment and the other one, and moves sideways by half the
// width in pixels. aSideDir.y turns the direction round at the far end, so both ends agree on it,
// and aSideDir.x picks the side. The shift is multiplied by p.w because the division by w follows
// later: for a width of 4 in an 800 pixel wide viewport, 2 / 400 = 0.005 after that division.
const char* kWideLineVertex = R"(#version 300 es
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aOther;
layout(location = 2) in vec3 aColor;
layout(location = 3) in vec2 aSideDir;
uniform mat4 uModel;
uniform mat4 uView;
uniform mat4 uProj;
uniform vec2 uViewport;
uniform float uWidth;
out vec3 vNormal;
out vec3 vColor;
void main() {
    mat4 mvp = uProj * uView * uModel;
    vec4 p = mvp * vec4(aPos, 1.0);
    vec4 o = mvp * vec4(aOther, 1.0);
    vec2 sp = p.xy / p.w * uViewport * 0.5;
    vec2 so = o.xy / o.w * uViewport * 0.5;
    vec2 d = (so - sp) * aSideDir.y;
    d = length(d) > 1e-6 ? normalize(d) : vec2(1.0, 0.0);
    vec2 n = vec2(-d.y, d.x) * aSideDir.x * uWidth * 0.5;
    p.xy += n / (uViewport * 0.5) * p.w;
    gl_Position = p;
    vNormal = vec3(0.0, 1.0, 0.0);
    vColor = aColor;
}
)";

// One program per kind of shading (MODE 0 unlit, 1 lit, 2 round point), vertex colours or not,
// and number of directional lights: nothing branches on a uniform, which llvmpipe runs on both
// sides for every fragment; lights are read at constant indices, not gathered per fragment;
// and only the point program can discard, which would turn off the early depth test.
const char* kFragment = R"(
precision highp float;
in vec3 vNormal;
in vec3 vColor;
uniform vec3 uColor;
uniform float uOpacity;
uniform vec3 uEmissive;
// Lambert with physical light units, as the scene's light intensities assume, its 1/pi folded
// into the lights. What needs no normal is summed once a frame: the ambient light, and the
// hemisphere light's blend from ground to sky, which is linear in dot(n, up).
uniform vec3 uIrradiance;
uniform vec3 uHemiSlope;
uniform vec3 uHemiUp;
uniform vec3 uDirDirection[4];
uniform vec3 uDirColor[4];
out vec4 fragColor;
void main() {
#if MODE == 2
    vec2 c = gl_PointCoord * 2.0 - 1.0;
    if (dot(c, c) > 1.0) discard;
#endif
#if VERTEX_COLORS
    vec3 base = vColor * uColor;
#else
    vec3 base = uColor;
#endif
    vec3 rgb = base;
#if MODE == 1
    vec3 n = normalize(gl_FrontFacing ? vNormal : -vNormal);
    vec3 irradiance = uIrradiance + uHemiSlope * dot(n, uHemiUp);
    for (int i = 0; i < DIR_COUNT; ++i) {
        irradiance += uDirColor[i] * max(dot(n, uDirDirection[i]), 0.0);
    }
    rgb = base * irradiance + uEmissive;
#endif
    // The targets are fixed-point: they clamp to [0, 1] themselves, before blending too.
    fragColor = vec4(rgb, uOpacity);
}
)";

// Returns a shader the caller owns, or throws with the driver's log. The context must be current.
GLuint compile(GLenum type, const std::string& source)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Zeroed, so the text is terminated even if the driver writes nothing. The shader is
        // deleted after its log is read and before the throw.
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        throw std::runtime_error(std::string("shader compile failed: ") + log);
    }
    return shader;
}

GLuint link(const std::string& vertex, const std::string& fragment)
{
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // An attached shader is just marked for deletion here; it goes away together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(program);
        throw std::runtime_error("shader link failed");
    }
    return program;
}

Eigen::Matrix4f toFloat(const Eigen::Matrix4d& m)
{
    return m.cast<float>();
}

}  // namespace

// A linked program and its uniforms' locations, looked up once: a name lookup per uniform per
// draw cost more than the draw itself for a small mesh.
struct Renderer::Program {
    GLuint id = 0;
    // A location of -1 makes glUniform ignore the call. drawItem() relies on this: it sets
    // uniforms without asking whether the current program has kept them.
    GLint model = -1, view = -1, proj = -1, normalMatrix = -1, pointSize = -1, halfHeight = -1;
    GLint viewport = -1, width = -1;
    GLint color = -1, opacity = -1, emissive = -1;
    GLint irradiance = -1, hemiSlope = -1, hemiUp = -1;
    // Four entries, as in the fragment shader's arrays and the limit in collectLights().
    GLint dirDirection[4] = {-1, -1, -1, -1}, dirColor[4] = {-1, -1, -1, -1};
    // The frame whose shared values (camera, viewport, lights) the program holds.
    uint64_t frame = 0;

    Program(const char* vertex, const ProgramKey& key)
    {
        // The version directive has to come first in the source, ahead of the defines. That is why
        // kFragment carries none itself and is appended to this header.
        std::string header = "#version 300 es\n#define MODE ";
        header += std::to_string(key.mode);
        header += "\n#define VERTEX_COLORS ";
        header += key.vertexColors ? '1' : '0';
        header += "\n#define DIR_COUNT ";
        header += std::to_string(key.dirCount);
        header += '\n';
        id = link(vertex, header + kFragment);
        auto loc = [this](const char* name) { return glGetUniformLocation(id, name); };
        model = loc("uModel");
        view = loc("uView");
        proj = loc("uProj");
        normalMatrix = loc("uNormalMatrix");
        pointSize = loc("uPointSize");
        halfHeight = loc("uHalfHeight");
        viewport = loc("uViewport");
        width = loc("uWidth");
        color = loc("uColor");
        opacity = loc("uOpacity");
        emissive = loc("uEmissive");
        irradiance = loc("uIrradiance");
        hemiSlope = loc("uHemiSlope");
        hemiUp = loc("uHemiUp");
        // Entries past dirCount keep -1; a program compiled for two lights has no use for the
        // other two.
        for (int i = 0; i < key.dirCount; ++i) {
            // Appended, not "[" + std::string: GCC 12 at -O2 misreads that as an overlapping copy.
            std::string idx = "[";
            idx += std::to_string(i);
            idx += ']';
            dirDirection[i] = loc(("uDirDirection" + idx).c_str());
            dirColor[i] = loc(("uDirColor" + idx).c_str());
        }
    }
    // Needs the context current, which ~Renderer() arranges by clearing the programs inside its
    // GlScope.
    ~Program() { glDeleteProgram(id); }
    // Two copies would delete the same GL program twice.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
};

// The GL copy of one geometry, as last uploaded. It can be reused while both the geometry's
// version and the quadLines layout match; upload() refills it otherwise.
struct Renderer::GpuGeometry {
    // Weak, so the cache does not keep a geometry alive; collectGarbage() drops the entry once the
    // owner is gone.
    std::weak_ptr<Geometry> owner;
    uint64_t version = 0;
    bool quadLines = false;
    GLuint vao = 0;
    // Buffer i feeds attribute location i of the vertex shaders. The fourth is filled just for
    // wide lines.
    GLuint buffers[4] = {0, 0, 0, 0};
    GLuint ebo = 0;
    GLsizei count = 0;
    bool indexed = false;
    ~GpuGeometry() { release(); }
    // The context must be current. The names go back to 0 afterwards, so a second call, such as
    // the destructor's, does nothing.
    void release()
    {
        if (vao) {
            glDeleteVertexArrays(1, &vao);
            glDeleteBuffers(4, buffers);
            glDeleteBuffers(1, &ebo);
        }
        vao = 0;
        std::fill(std::begin(buffers), std::end(buffers), 0);
        ebo = 0;
    }
};

// Throws if there is no context or it cannot be made current. The frame buffers are not made here
// but by the first render(), once the size is known.
Renderer::Renderer(int samples)
{
    QString error;
    _context = GlContext::shared(&error);
    if (!_context) {
        throw std::runtime_error(("no OpenGL ES context: " + error).toStdString());
    }
    // The sample count decides much later on: with 0, partial frames and the kept picture are
    // possible; above 0, every frame is drawn and resolved whole.
    _samples = std::clamp(samples, 0, _context->maxSamples());
    GlScope scope(_context);
    if (!scope.ok()) {
        throw std::runtime_error("cannot make the OpenGL ES context current");
    }
}

Renderer::~Renderer()
{
    GlScope scope(_context);
    if (!scope.ok()) {
        return;  // Nothing can be released without the context; the process is ending.
    }
    // Emptied by hand while the scope holds the context. Left to the members' own destruction, the
    // GL deletes would run after the scope has ended.
    _gpu.clear();
    _programs.clear();
    releaseTargets();
}

// Changing the size just marks the targets as stale; the next render() rebuilds them. The viewport
// is reset to the whole picture in either case, so a call to setViewport() has to come after this
// one.
void Renderer::setSize(int width, int height)
{
    width = std::clamp(width, 1, 8192);
    height = std::clamp(height, 1, 8192);
    if (width != _width || height != _height) {
        _width = width;
        _height = height;
        _targetsValid = false;
    }
    setViewport(0, 0, width, height);
}

// y counts from the bottom of the picture, as in GL; render() converts it for its upside-down
// frame. A size below 1 is raised to 1.
void Renderer::setViewport(int x, int y, int width, int height)
{
    _viewport[0] = x;
    _viewport[1] = y;
    _viewport[2] = std::max(1, width);
    _viewport[3] = std::max(1, height);
}

// Needs the context current. Names that are 0 are ignored by the GL deletes, so this also works
// before any target was made.
void Renderer::releaseTargets()
{
    glDeleteFramebuffers(1, &_keptFbo);
    glDeleteRenderbuffers(1, &_keptColor);
    glDeleteRenderbuffers(1, &_keptDepth);
    _keptFbo = _keptColor = _keptDepth = 0;
    // The kept picture goes with the rest, since it has the old size.
    _keptValid = false;
    glDeleteFramebuffers(1, &_fbo);
    glDeleteFramebuffers(1, &_resolveFbo);
    // Tells whether _color and _depth name textures or renderbuffers, so it must be read before it
    // is reset below.
    if (_filledTargets) {
        glDeleteTextures(1, &_color);
        glDeleteTextures(1, &_depth);
    } else {
        glDeleteRenderbuffers(1, &_color);
        glDeleteRenderbuffers(1, &_depth);
    }
    _filledTargets = false;
    glDeleteRenderbuffers(1, &_resolveColor);
    _fbo = _resolveFbo = _color = _depth = _resolveColor = 0;
    _targetsValid = false;
    // No picture is in the frame buffer any more, which makes changedRect() ask for a whole frame.
    _fboPicture = 0;
}

// Makes the frame buffer for the current size unless it is still valid. On failure it returns
// false and leaves _targetsValid false, so the next call releases the pieces and tries again.
bool Renderer::ensureTargets()
{
    if (_targetsValid) {
        return true;
    }
    releaseTargets();
    glGenFramebuffers(1, &_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
    // Clearing by filling works on textures and not on renderbuffers, so the choice of storage is
    // made here and remembered for clearTarget() and releaseTargets().
    _filledTargets = _samples == 0 && _clearByFillingOn && _context->clearTexSubImage();
    if (_filledTargets) {
        glGenTextures(1, &_color);
        glGenTextures(1, &_depth);
        glBindTexture(GL_TEXTURE_2D, _color);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, _width, _height);
        glBindTexture(GL_TEXTURE_2D, _depth);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT24, _width, _height);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _color, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, _depth, 0);
    } else {
        glGenRenderbuffers(1, &_color);
        glGenRenderbuffers(1, &_depth);
        glBindRenderbuffer(GL_RENDERBUFFER, _color);
        // With 0 samples this gives ordinary single-sample storage, so one path serves both cases.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, _samples, GL_RGBA8, _width, _height);
        glBindRenderbuffer(GL_RENDERBUFFER, _depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, _samples, GL_DEPTH_COMPONENT24, _width, _height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _color);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _depth);
    }
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // glReadPixels cannot read a multisampled frame buffer. Such a frame is first resolved into
    // this second one, which needs no depth.
    if (ok && _samples > 0) {
        glGenFramebuffers(1, &_resolveFbo);
        glGenRenderbuffers(1, &_resolveColor);
        glBindRenderbuffer(GL_RENDERBUFFER, _resolveColor);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, _width, _height);
        glBindFramebuffer(GL_FRAMEBUFFER, _resolveFbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _resolveColor);
        ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    _targetsValid = ok;
    // New storage has undefined pixels, so none of it may count as cleared.
    forgetContent();
    return ok;
}

// A content rectangle bounds the pixels that may differ from the cleared background. Setting each
// to the whole picture is the cautious answer: too large costs time, too small would leave old
// pixels standing.
void Renderer::forgetContent()
{
    const PixelRect whole{0, 0, _width, _height};
    _fboContent = _keptContent = _pictureContent = whole;
    _slotContent.fill(whole);
}

// Makes the second frame buffer the first time a picture is to be kept. Colour and depth use the
// formats of the main one, because a depth blit requires equal formats.
bool Renderer::ensureKeptTargets()
{
    if (_keptFbo) {
        return true;
    }
    glGenFramebuffers(1, &_keptFbo);
    glGenRenderbuffers(1, &_keptColor);
    glGenRenderbuffers(1, &_keptDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, _keptColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, _width, _height);
    glBindRenderbuffer(GL_RENDERBUFFER, _keptDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, _width, _height);
    glBindFramebuffer(GL_FRAMEBUFFER, _keptFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _keptColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _keptDepth);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Its pixels are undefined until the first copy, so all of it counts as content and that copy
    // covers everything.
    _keptContent = PixelRect{0, 0, _width, _height};
    if (!ok) {
        // With the names back at 0, a later call tries again instead of taking a broken buffer for
        // a ready one.
        glDeleteFramebuffers(1, &_keptFbo);
        glDeleteRenderbuffers(1, &_keptColor);
        glDeleteRenderbuffers(1, &_keptDepth);
        _keptFbo = _keptColor = _keptDepth = 0;
    }
    return ok;
}

// Sets colour and depth of the rectangle to the empty picture's values. The target must be bound
// and, for glClear, the depth mask must be on. The scissor test ends up off on the glClear path,
// so callers set their own scissor afterwards.
void Renderer::clearTarget(const PixelRect& r, const Eigen::Vector3f& background)
{
    if (r.isEmpty()) {
        return;
    }
    if (_filledTargets) {
        // Not cut by the scissor; the floats convert as glClear's do.
        const float colour[4] = {background.x(), background.y(), background.z(), 1.0f};
        // Depth 1 is the far end of the range, the same value glClear uses by default.
        const float far = 1.0f;
        const auto clear = _context->clearTexSubImage();
        clear(_color, 0, r.x0, r.y0, 0, r.x1 - r.x0, r.y1 - r.y0, 1, GL_RGBA, GL_FLOAT, colour);
        clear(_depth, 0, r.x0, r.y0, 0, r.x1 - r.x0, r.y1 - r.y0, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
        return;
    }
    // glClear covers the whole buffer unless the scissor cuts it. For the full rectangle this is
    // skipped, relying on the scissor test being off at that point.
    if (r != PixelRect{0, 0, _width, _height}) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    }
    glClearColor(background.x(), background.y(), background.z(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Copies colour and depth, so drawing can go on over the copy with correct occlusion. Depth can be
// blitted only with GL_NEAREST. An enabled scissor would cut the copy.
void Renderer::copyFrame(unsigned from, unsigned to, const PixelRect& r)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, r.y0, r.x1, r.y1, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
    // Either direction of copy ends with the main frame buffer bound, ready for the next item.
    glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
}

// Returns the cached buffers of a geometry, filling them when they are new, out of date or laid
// out for the other way of drawing lines. The context must be current.
Renderer::GpuGeometry& Renderer::upload(const GeometryPtr& geometry, bool quadLines)
{
    auto& slot = _gpu[geometry->id()];
    if (!slot) {
        slot = std::make_unique<GpuGeometry>();
        slot->owner = geometry;
    }
    GpuGeometry& gpu = *slot;
    // Matching on the version means that a change to the geometry's arrays is seen here only if
    // its version changed too.
    if (gpu.vao && gpu.version == geometry->version() && gpu.quadLines == quadLines) {
        return gpu;
    }
    gpu.release();
    ++_uploads;
    gpu.version = geometry->version();
    gpu.quadLines = quadLines;
    glGenVertexArrays(1, &gpu.vao);
    glGenBuffers(4, gpu.buffers);
    glGenBuffers(1, &gpu.ebo);
    glBindVertexArray(gpu.vao);
    // glVertexAttribPointer records the buffer bound at that moment in the vertex array, hence the
    // bind before it.
    auto attribute = [&](int slotIndex, const std::vector<float>& data, int components) {
        glBindBuffer(GL_ARRAY_BUFFER, gpu.buffers[slotIndex]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(slotIndex);
        glVertexAttribPointer(slotIndex, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    };
    const Geometry& g = *geometry;
    const size_t n = g.vertexCount();
    if (!quadLines) {
        attribute(0, g.positions, 3);
        // Normals are used only when there is one per position. Otherwise every vertex gets the
        // constant normal (0, 1, 0).
        if (g.normals.size() == g.positions.size()) {
            attribute(1, g.normals, 3);
        } else {
            glDisableVertexAttribArray(1);
            glVertexAttrib3f(1, 0, 1, 0);
        }
        if (g.hasColors()) {
            attribute(2, g.colors, 3);
        } else {
            // White leaves the material colour unchanged when multiplied with it.
            glDisableVertexAttribArray(2);
            glVertexAttrib3f(2, 1, 1, 1);
        }
        gpu.indexed = !g.indices.empty();
        if (gpu.indexed) {
            // The element buffer binding belongs to the vertex array, so it must be made while
            // that array is bound.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ebo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * sizeof(uint32_t)), g.indices.data(),
                         GL_STATIC_DRAW);
            gpu.count = GLsizei(g.indices.size());
        } else {
            gpu.count = GLsizei(n);
        }
    } else {
        // Each segment (a strip's neighbours, or the pairs of a segment list) becomes a quad.
        std::vector<std::pair<uint32_t, uint32_t>> segments;
        // Written as i + 1 < n because n - 1 would wrap round for an empty geometry. Four points
        // give the segments 0-1, 1-2 and 2-3.
        for (uint32_t i = 0; i + 1 < n; ++i) {
            segments.emplace_back(i, i + 1);
        }
        std::vector<float> pos, other, colors, sideDir;
        std::vector<uint32_t> idx;
        // Adds one corner at point a with b as the other end. All four arrays grow together, so
        // they stay parallel.
        auto vertex = [&](uint32_t a, uint32_t b, float side, float dir) {
            for (int k = 0; k < 3; ++k) {
                pos.push_back(g.positions[3 * a + k]);
                other.push_back(g.positions[3 * b + k]);
                colors.push_back(g.hasColors() ? g.colors[3 * a + k] : 1.0f);
            }
            sideDir.push_back(side);
            sideDir.push_back(dir);
        };
        for (auto [a, b] : segments) {
            // The index of the quad's first corner: every earlier segment added four, so the
            // second segment starts at 4.
            const uint32_t base = uint32_t(pos.size() / 3);
            // The corners run round the quad: both sides of a, then both sides of b in reverse.
            // The b corners swap the ends and pass -1 as direction to undo it. Three points make 2
            // quads, with 8 vertices and 12 indices.
            vertex(a, b, -1, 1);
            vertex(a, b, 1, 1);
            vertex(b, a, 1, -1);
            vertex(b, a, -1, -1);
            idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
        attribute(0, pos, 3);
        attribute(1, other, 3);
        attribute(2, colors, 3);
        attribute(3, sideDir, 2);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ebo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * sizeof(uint32_t)), idx.data(), GL_STATIC_DRAW);
        gpu.indexed = true;
        gpu.count = GLsizei(idx.size());
    }
    // Unbound so that later element buffer bindings do not alter this vertex array.
    glBindVertexArray(0);
    return gpu;
}

// Erasing an entry deletes GL objects, so the context must be current. erase() returns the next
// entry; the erased iterator is no longer valid.
void Renderer::collectGarbage()
{
    for (auto it = _gpu.begin(); it != _gpu.end();) {
        if (it->second->owner.expired()) {
            it = _gpu.erase(it);
        } else {
            ++it;
        }
    }
}

// Sums the visible lights into the values drawItem() turns into uniforms. It runs after the world
// matrices are updated, because directions come from world positions.
void Renderer::collectLights(Node& scene)
{
    _ambient.setZero();
    _dirDirections.clear();
    _dirColors.clear();
    // _hemiUp keeps its old value; without a hemisphere light both colours are zero and so is the
    // slope it is used with.
    _hemiSky.setZero();
    _hemiGround.setZero();
    scene.traverse([this](Node& n) {
        if (n.kind() != Node::Kind::light || !n.visible) {
            return;
        }
        auto& light = static_cast<Light&>(n);
        const Eigen::Vector3f c = light.color * light.intensity;
        switch (light.type) {
        case Light::Type::ambient:
            _ambient += c;
            break;
        case Light::Type::directional: {
            const Eigen::Vector3d p = light.worldPosition();
            // The shader has room for four directional lights, so later ones in traversal order
            // are dropped. A light at the origin gives no direction and is left out as well. The
            // stored vector points from the origin towards the light.
            if (_dirDirections.size() < 4 && p.norm() > 1e-12) {
                _dirDirections.push_back(p.normalized().cast<float>());
                _dirColors.push_back(c);
            }
            break;
        }
        case Light::Type::hemisphere: {
            // Several hemisphere lights add their colours but share one up direction, that of the
            // last one not at the origin.
            _hemiSky += c;
            _hemiGround += light.groundColor * light.intensity;
            const Eigen::Vector3d p = light.worldPosition();
            if (p.norm() > 1e-12) {
                _hemiUp = p.normalized().cast<float>();
            }
            break;
        }
        }
    });
}

// The returned image shares its pixels with a slot of _readBack. As long as the caller holds it,
// that slot is not written again and later frames go to another one. Throws if the context or the
// frame buffer is not available.
QImage Renderer::render(Node& scene, PerspectiveCamera& camera, const Eigen::Vector3f& background)
{
    GlScope scope(_context);
    if (!scope.ok()) {
        throw std::runtime_error("cannot make the OpenGL ES context current");
    }
    if (!ensureTargets()) {
        throw std::runtime_error("frame buffer incomplete");
    }
    collectGarbage();
    scene.updateMatrixWorld(true);
    // A camera inside the scene was updated with it; one without a parent has to be updated on its
    // own. Both must precede viewMatrix(), which reads the world matrix.
    if (!camera.parent()) {
        camera.updateMatrixWorld(true);
    }
    collectLights(scene);
    const Eigen::Matrix4d view = camera.viewMatrix();
    // Drawn upside down, so that the rows read back come out top row first: no flipped copy of
    // the frame. The mirror turns the winding of every triangle, hence the clockwise front faces.
    Eigen::Matrix4d flipY = Eigen::Matrix4d::Identity();
    flipY(1, 1) = -1;
    const Eigen::Matrix4d proj = flipY * camera.projectionMatrix();

    std::vector<Item> opaque, transparent, overlay;
    // A std::function, because the lambda calls itself for the children.
    std::function<void(Node&)> collect = [&](Node& n) {
        if (!n.visible) {
            return;  // Hidden nodes hide their subtree.
        }
        if (n.kind() == Node::Kind::mesh || n.kind() == Node::Kind::line || n.kind() == Node::Kind::lineSegments ||
            n.kind() == Node::Kind::points) {
            auto& d = static_cast<Drawable&>(n);
            if (d.geometry && d.material && d.geometry->vertexCount() > 0) {
                Eigen::Vector3d centre = d.geometry->boundingSphere().center;
                const Eigen::Vector4d v = view * d.matrixWorld() * Eigen::Vector4d(centre.x(), centre.y(), centre.z(), 1.0);
                // The camera looks along negative z, so the negated z is the distance in front of
                // it. It is taken at the bounding sphere's centre, one depth for the whole item.
                Item item{&d, -v.z()};
                // Tested before transparency: an item without depth test goes to the overlay,
                // drawn after everything else, even if it is transparent too.
                if (!d.material->depthTest) {
                    overlay.push_back(item);
                } else if (d.material->transparent) {
                    transparent.push_back(item);
                } else {
                    opaque.push_back(item);
                }
            }
        }
        for (const auto& child : n.children()) {
            collect(*child);
        }
    };
    collect(scene);
    // renderOrder comes first, then the distance. Near items first lets the depth test reject
    // hidden fragments before they are shaded.
    auto byOrderNearFirst = [](const Item& a, const Item& b) {
        return a.node->renderOrder != b.node->renderOrder ? a.node->renderOrder < b.node->renderOrder : a.depth < b.depth;
    };
    // Blending needs what lies behind to be drawn already, hence far items first.
    auto byOrderFarFirst = [](const Item& a, const Item& b) {
        return a.node->renderOrder != b.node->renderOrder ? a.node->renderOrder < b.node->renderOrder : a.depth > b.depth;
    };
    // Stable, so that items of equal order and depth keep their scene order from frame to frame.
    // changedRect() gives up on a frame whose unchanged items swapped places.
    std::stable_sort(opaque.begin(), opaque.end(), byOrderNearFirst);
    std::stable_sort(transparent.begin(), transparent.end(), byOrderFarFirst);
    std::stable_sort(overlay.begin(), overlay.end(), byOrderFarFirst);

    std::vector<Item> items;
    items.reserve(opaque.size() + transparent.size() + overlay.size());
    for (const auto* list : {&opaque, &transparent, &overlay}) {
        items.insert(items.end(), list->begin(), list->end());
    }

    // A large static part (a point cloud under a moving arm) is drawn once: the leading items
    // that stayed the same are kept as a picture with its depth, and later frames start from it.
    FrameKey frame;
    frame.view = view;
    frame.projection = proj;
    frame.target = {_width, _height, _viewport[0], _viewport[1], _viewport[2], _viewport[3]};
    // The background has to stay at the front: the first three values are compared with
    // _clearedWith further down.
    frame.values = {background.x(), background.y(), background.z(), float(_forceQuadLines), _ambient.x(),
                    _ambient.y(), _ambient.z(), _hemiSky.x(), _hemiSky.y(), _hemiSky.z(), _hemiGround.x(),
                    _hemiGround.y(), _hemiGround.z(), _hemiUp.x(), _hemiUp.y(), _hemiUp.z()};
    // Each directional light adds six values, so a light that is added or removed changes the
    // length as well as the content.
    for (size_t i = 0; i < _dirDirections.size(); ++i) {
        frame.values.insert(frame.values.end(), _dirDirections[i].data(), _dirDirections[i].data() + 3);
        frame.values.insert(frame.values.end(), _dirColors[i].data(), _dirColors[i].data() + 3);
    }
    std::vector<ItemKey> keys;
    keys.reserve(items.size());
    // items, keys and rects run in parallel: index i means the same drawable in all three.
    for (const Item& item : items) {
        keys.push_back(itemKey(*item.node));
    }
    ScreenMapping mapping;
    mapping.view = view;
    mapping.projection = proj;
    mapping.viewport[0] = _viewport[0];
    // The same conversion as for glViewport below, from rows counted from the bottom to buffer
    // rows counted from the top. With a height of 600, y = 0 and a viewport height of 200 the
    // first row is 400.
    mapping.viewport[1] = _height - _viewport[1] - _viewport[3];
    mapping.viewport[2] = _viewport[2];
    mapping.viewport[3] = _viewport[3];
    mapping.target = {0, 0, _width, _height};
    std::vector<PixelRect> rects;
    rects.reserve(items.size());
    for (const Item& item : items) {
        rects.push_back(screenFootprint(*item.node, mapping));
    }
    const PixelRect whole{0, 0, _width, _height};
    PixelRect drawn;
    for (const PixelRect& r : rects) {
        drawn = drawn.united(r);
    }
    if (_samples > 0 || !_partialFramesOn) {
        drawn = whole;  // resolved and read whole; or every frame from a whole clear, as asked
    }
    // With a new background, pixels on record as cleared hold the old colour, so every content
    // record is widened to the whole picture.
    if (!std::equal(_clearedWith.begin(), _clearedWith.end(), frame.values.begin())) {
        std::copy_n(frame.values.begin(), 3, _clearedWith.begin());
        forgetContent();
    }
    std::optional<PixelRect> changed = changedRect(frame, keys, rects);
    // A frame, whole or in part, starts from the kept picture where it holds this frame's
    // leading items as they are now.
    size_t start = 0;
    // The kept items must be an exact prefix of this frame's. The size test comes first, or
    // std::equal would read past the end of keys.
    if (_keptValid && _samples == 0 && frame == _keptFrame && _keptItems.size() <= keys.size() &&
        std::equal(_keptItems.begin(), _keptItems.end(), keys.begin())) {
        start = _keptItems.size();
    }
    if (changed && !changed->isEmpty() && keptPictureCheaper(frame, keys, rects, *changed, start)) {
        // Without a rectangle this becomes a whole frame, which can start from the kept picture or
        // store a longer one.
        changed.reset();
    }

    size_t keepAt = 0;
    if (!changed) {
        // Keep a longer picture where more leading items stayed as they were in the last frame.
        if (_samples == 0 && frame == _lastFrame) {
            // The number of leading items equal to the last frame's. For A, B, C now and A, B, D
            // before it is 2. The comparison stops at the end of the shorter list.
            const size_t common = size_t(
                std::mismatch(keys.begin(), keys.end(), _lastItems.begin(), _lastItems.end()).first - keys.begin());
            size_t vertices = 0;
            // Only what the present kept picture lacks counts, so a picture is not stored again
            // for a small gain.
            for (size_t i = start; i < common; ++i) {
                vertices += keys[i].vertices;
            }
            if (common > start && vertices >= _keepAfterVertices) {
                keepAt = common;
            }
        }
    }
    // Replaced only now: the comparisons above needed the last frame's values.
    _lastFrame = frame;
    _lastItems = keys;
    _lastRects = rects;

    if (changed && changed->isEmpty()) {
        // Nothing that draws differs: the last picture is this frame's.
        ++_unchangedFrames;
        return _readBack[_lastSlot];
    }

    // A new number makes each program take the shared uniforms again at its first use in this
    // frame.
    ++_frameSerial;
    _viewF = toFloat(view);
    _projF = toFloat(proj);
    glViewport(_viewport[0], _height - _viewport[1] - _viewport[3], _viewport[2], _viewport[3]);
    glFrontFace(GL_CW);
    // At equal depth the later item wins, which is one reason why the drawing order has to be kept
    // between frames.
    glDepthFunc(GL_LEQUAL);
    // The last item drawn may have left depth writes off, and glClear would then skip the depth
    // buffer.
    glDepthMask(GL_TRUE);
    if (changed) {
        glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
        if (start > 0) {
            copyFrame(_keptFbo, _fbo, *changed);
            ++_reusedFrames;
        } else {
            clearTarget(*changed, background);
        }
        // Switched on after the copy or clear, since clearTarget() leaves it off.
        glEnable(GL_SCISSOR_TEST);
        glScissor(changed->x0, changed->y0, changed->x1 - changed->x0, changed->y1 - changed->y0);
        // United and not replaced, because outside the rectangle the earlier content is still
        // there.
        _fboContent = _fboContent.united(*changed);
    } else if (start > 0) {
        // The frame buffer becomes the kept picture wherever either differs from a cleared one.
        copyFrame(_keptFbo, _fbo, _fboContent.united(_keptContent));
        _fboContent = _keptContent.united(drawn);
        ++_reusedFrames;
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
        // Clears what this frame draws on and also what the last one left behind. An item that
        // moved from the left edge to the right is thus erased at its old place.
        clearTarget(drawn.united(_fboContent), background);
        _fboContent = drawn;
    }
    // Nothing lands outside what is on record as drawn, or the next frame would not clear it.
    const auto holdToDrawn = [&] {
        if (!changed && drawn != whole) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0);
        }
    };
    holdToDrawn();
    glEnable(GL_DEPTH_TEST);
    // Runs one step past the last item so that a picture of all the items, keepAt == items.size(),
    // can still be stored after the last one is drawn.
    for (size_t i = start; i <= items.size(); ++i) {
        if (keepAt > 0 && i == keepAt) {
            // At this point just the items before keepAt are in the frame buffer, so the copy
            // holds the leading part and nothing that follows it.
            _keptValid = ensureKeptTargets();
            if (_keptValid) {
                glDepthMask(GL_TRUE);
                glDisable(GL_SCISSOR_TEST);  // a blit is cut by it
                copyFrame(_fbo, _keptFbo, _fboContent.united(_keptContent));
                // _fboContent already allows for the items still to come, so this may be larger
                // than the leading items need.
                _keptContent = _fboContent;
                holdToDrawn();
                _keptFrame = frame;
                _keptItems.assign(keys.begin(), keys.begin() + std::ptrdiff_t(keepAt));
            }
        }
        // The scissor drops whatever falls outside the changed rectangle; items wholly outside
        // it need not be sent at all.
        if (i < items.size() && (!changed || rects[i].intersects(*changed))) {
            drawItem(items[i]);
        }
    }
    glBindVertexArray(0);
    glFrontFace(GL_CCW);
    // The resolve blit below and the next frame's whole clears and copies would be cut by a
    // scissor left on.
    glDisable(GL_SCISSOR_TEST);

    if (changed) {
        // The slot comes back holding the last picture, so only the rectangle has to be read into
        // it.
        const size_t slot = partialPictureSlot();
        QImage& image = _readBack[slot];
        glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Makes GL step by a full picture row between the rows of a narrower rectangle. At a width
        // of 800, a rectangle from (10, 20) starts at byte 20 * 3200 + 10 * 4 = 64040.
        glPixelStorei(GL_PACK_ROW_LENGTH, _width);
        // Frame-buffer rows are the picture's rows (the frame is drawn upside down).
        uchar* at = image.bits() + qsizetype(changed->y0) * image.bytesPerLine() + qsizetype(changed->x0) * 4;
        glReadPixels(changed->x0, changed->y0, changed->x1 - changed->x0, changed->y1 - changed->y0, GL_RGBA,
                     GL_UNSIGNED_BYTE, at);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The slot held the last picture, which the frame buffer held outside the rectangle.
        _slotContent[slot] = _fboContent;
        _pictureContent = _fboContent;
        recordPicture(slot, *changed);
        ++_partialFrames;
        return image;
    }

    // The frame buffer to read from: the drawn one, or the resolved copy when it is multisampled.
    GLuint readFbo = _fbo;
    if (_samples > 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, _fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _resolveFbo);
        glBlitFramebuffer(0, 0, _width, _height, 0, 0, _width, _height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        readFbo = _resolveFbo;
    }
    const size_t slot = wholePictureSlot();
    QImage& image = _readBack[slot];
    // Outside both the frame buffer's and the slot's content, both hold the cleared picture.
    const PixelRect read = _fboContent.united(_slotContent[slot]);
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, _width);
    // bits() on the pool's own, unshared copy: no detach, no copy. Frame-buffer rows are the
    // picture's rows.
    if (!read.isEmpty()) {
        uchar* at = image.bits() + qsizetype(read.y0) * image.bytesPerLine() + qsizetype(read.x0) * 4;
        glReadPixels(read.x0, read.y0, read.x1 - read.x0, read.y1 - read.y0, GL_RGBA, GL_UNSIGNED_BYTE, at);
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The slot now matches the frame buffer, cleared parts included.
    _slotContent[slot] = _fboContent;
    // The new picture differs from the last one only where either had content.
    const PixelRect changedSinceLast = _pictureContent.united(_fboContent);
    // Overwritten after the union above, which needed the previous picture's content.
    _pictureContent = _fboContent;
    recordPicture(slot, changedSinceLast);
    return image;
}

// Finds the rectangle outside which this frame looks like the last one. An empty rectangle means
// that nothing changed; no value means that a whole frame is needed, because the last one cannot
// be built on or too much differs.
std::optional<PixelRect> Renderer::changedRect(const FrameKey& frame, const std::vector<ItemKey>& keys,
                                               const std::vector<PixelRect>& rects) const
{
    // The frame buffer and the last picture must both hold the last frame, drawn with the same
    // camera, target and lights.
    if (!_partialFramesOn || _samples > 0 || _picture == 0 || _fboPicture != _picture || frame != _lastFrame ||
        _slotPicture[_lastSlot] != _picture || _readBack[_lastSlot].size() != QSize(_width, _height)) {
        return std::nullopt;
    }
    // Finds an item's place in the last frame by its drawable, without a search through the list
    // for each one.
    std::unordered_map<const Drawable*, size_t> lastIndex;
    lastIndex.reserve(_lastItems.size());
    for (size_t j = 0; j < _lastItems.size(); ++j) {
        lastIndex.emplace(_lastItems[j].node, j);
    }
    std::vector<bool> matched(_lastItems.size(), false);
    PixelRect changed;
    // Outside the changed items' footprints only unchanged items draw; they must draw in the
    // same order as before, or blending and equal depths could come out differently.
    size_t previousUnchanged = 0;
    bool anyUnchanged = false;
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto found = lastIndex.find(keys[i].node);
        if (found == lastIndex.end()) {
            // New since the last frame, so it has no old place to erase.
            changed = changed.united(rects[i]);
            continue;
        }
        const size_t j = found->second;
        matched[j] = true;
        if (_lastItems[j] == keys[i]) {
            // Unchanged items must come in rising order of their old places. If A, B, C becomes B,
            // A, C, B sets 1 and A then finds 0, which gives up the partial frame.
            if (anyUnchanged && j <= previousUnchanged) {
                return std::nullopt;
            }
            previousUnchanged = j;
            anyUnchanged = true;
        } else {
            // The item is erased where it was and drawn where it is now, so both footprints belong
            // to the change.
            changed = changed.united(rects[i]).united(_lastRects[j]);
        }
    }
    for (size_t j = 0; j < _lastItems.size(); ++j) {
        if (!matched[j]) {
            changed = changed.united(_lastRects[j]);  // gone or hidden
        }
    }
    // Most of the view changed: a whole frame costs about the same and copies nothing.
    if (changed.area() * 2 > static_cast<long long>(_width) * _height) {
        return std::nullopt;
    }
    return changed;
}

// A changed rectangle over a large unchanged leading part (a cloud under the moving arm) would
// draw all of that part again through the scissor, at the full cost per point on a software
// rasteriser; a frame from the kept picture copies it and draws only what follows. Where the kept
// picture (its first `kept` items) does not hold that part yet, one whole frame keeps it first.
bool Renderer::keptPictureCheaper(const FrameKey& frame, const std::vector<ItemKey>& keys,
                                  const std::vector<PixelRect>& rects, const PixelRect& changed, size_t kept) const
{
    // Under another camera, target or lighting the last frame's items do not carry over as a
    // picture.
    if (_samples > 0 || frame != _lastFrame) {
        return false;
    }
    size_t redrawn = 0;
    // Walks the leading items that equal the last frame's and adds up the vertices a partial frame
    // would send again. Items already in the kept picture or clear of the rectangle cost nothing.
    // What is counted here also counts towards keepAt in render(), so the whole frame that follows
    // stores it.
    for (size_t i = 0; i < keys.size() && i < _lastItems.size() && keys[i] == _lastItems[i]; ++i) {
        if (i >= kept && rects[i].intersects(changed)) {
            redrawn += keys[i].vertices;
        }
    }
    return redrawn >= _keepAfterVertices;
}

// Picks an image for a frame that is read back whole; its old pixels matter only through
// _slotContent.
size_t Renderer::wholePictureSlot()
{
    for (size_t i = 0; i < _readBack.size(); ++i) {
        QImage& image = _readBack[i];
        // isDetached() holds when no one else shares the pixels, so writing neither disturbs a
        // holder nor makes a copy. A null image is not detached and falls through to a new one.
        if (image.isDetached() && image.width() == _width && image.height() == _height) {
            return i;
        }
    }
    // All held elsewhere (or another size): the holders keep theirs; this slot gets a new one.
    const size_t slot = _nextReadBack;
    _nextReadBack = (_nextReadBack + 1) % _readBack.size();
    // Premultiplied: a window's scene graph uploads that form as it is, where plain RGBA costs a
    // converted copy of every frame. The frames are opaque, so the bytes are the same either way.
    _readBack[slot] = QImage(_width, _height, QImage::Format_RGBA8888_Premultiplied);
    // 0 stands for no known picture, so this slot cannot be patched from recorded changes until it
    // has received one.
    _slotPicture[slot] = 0;
    // A new QImage has undefined pixels, so the whole of it must be read.
    _slotContent[slot] = PixelRect{0, 0, _width, _height};
    return slot;
}

namespace {
// Copies row by row at four bytes per pixel. The rows outside the rectangle, and the parts of rows
// beside it, stay as they are.
void copyPixels(const QImage& from, QImage& to, const PixelRect& rect)
{
    // Never beyond either picture, whatever the rectangle says.
    const PixelRect r =
        rect.intersected({0, 0, from.width(), from.height()}).intersected({0, 0, to.width(), to.height()});
    if (r.isEmpty()) {
        return;
    }
    const qsizetype offset = qsizetype(r.x0) * 4, bytes = qsizetype(r.x1 - r.x0) * 4;
    for (int y = r.y0; y < r.y1; ++y) {
        std::memcpy(to.scanLine(y) + offset, from.constScanLine(y) + offset, size_t(bytes));
    }
}
}  // namespace

// Returns a slot that nobody else shares and that holds the last picture's pixels, ready for the
// changed rectangle to be read over them. render() calls it after changedRect() has checked that
// the last picture has the view's size.
size_t Renderer::partialPictureSlot()
{
    // Nobody else holds the last picture: it is brought forward in place.
    if (_readBack[_lastSlot].isDetached()) {
        return _lastSlot;
    }
    // Shares the pixels and copies none; it keeps the last picture readable while another slot is
    // filled from it.
    const QImage last = _readBack[_lastSlot];
    const QSize size(_width, _height);
    for (size_t i = 0; i < _readBack.size(); ++i) {
        QImage& image = _readBack[i];
        // A picture of another size than the view's is never patched: it is left for a whole frame.
        if (i == _lastSlot || !image.isDetached() || image.size() != size || last.size() != size) {
            continue;
        }
        // What changed between the picture this slot holds and the last one, if all of it is
        // still on record; else all of it.
        const std::optional<PixelRect> missing = changedBetween(_slotPicture[i], _picture);
        // If the slot holds picture 5 and the last is 7, this copies the area changed by 6 and 7.
        // Without a full record it copies everything.
        copyPixels(last, image, missing.value_or(PixelRect{0, 0, _width, _height}));
        _slotPicture[i] = _picture;
        return i;
    }
    // Every other slot is held elsewhere or has another size, so the next one in turn gets a deep
    // copy. The last slot is passed over.
    size_t slot = _nextReadBack;
    if (slot == _lastSlot) {
        slot = (slot + 1) % _readBack.size();
    }
    _nextReadBack = (slot + 1) % _readBack.size();
    _readBack[slot] = last.copy();
    _slotPicture[slot] = _picture;
    return slot;
}

// Bounds the pixels that differ between two recorded pictures, or returns no value when the record
// does not reach that far.
std::optional<PixelRect> Renderer::changedBetween(uint64_t from, uint64_t to) const
{
    if (from == to && to <= _picture) {
        return PixelRect{};
    }
    // Both pictures and every one between must be on record, and all of one size: a rectangle
    // of a picture of another size says nothing about this one's pixels.
    if (from == 0 || from > to || to > _picture || _recentChanges.empty() || _recentChanges.front().picture > from) {
        return std::nullopt;
    }
    // The entries are numbered without gaps, so the distance from the first one is the index: with
    // 4 at the front, picture 7 is at index 3.
    const QSize size = _recentChanges[size_t(to - _recentChanges.front().picture)].size;
    PixelRect changed;
    for (const PictureChange& change : _recentChanges) {
        if (change.picture < from || change.picture > to) {
            continue;
        }
        if (change.size != size) {
            return std::nullopt;
        }
        // An entry tells how its picture differs from the one before, so the entry of `from`
        // itself adds nothing; it is needed for its size.
        if (change.picture > from) {
            changed = changed.united(change.changed);
        }
    }
    return changed.intersected({0, 0, size.width(), size.height()});
}

// Gives the new picture its number and notes that both the slot and the frame buffer hold it. Call
// it after the pixels are in the slot.
void Renderer::recordPicture(size_t slot, const PixelRect& changed)
{
    ++_picture;
    _slotPicture[slot] = _picture;
    _fboPicture = _picture;
    _lastSlot = slot;
    _recentChanges.push_back({_picture, changed, QSize(_width, _height)});
    // Reaches eight pictures back: the oldest entry is the picture a holder may still have.
    constexpr size_t kKeptChanges = 9;
    // After picture 20 the entries are 12 to 20. A slot holding 12 can still be patched; one
    // holding 11 is copied whole.
    if (_recentChanges.size() > kKeptChanges) {
        _recentChanges.erase(_recentChanges.begin());
    }
}

// Draws one item into the bound frame buffer, setting the program, uniforms, depth, blending and
// culling it needs. Nothing is restored afterwards: each call sets these states anew.
void Renderer::drawItem(const Item& item)
{
    Drawable& d = *item.node;
    const Material& m = *d.material;
    const bool isLine = d.kind() == Node::Kind::line || d.kind() == Node::Kind::lineSegments;
    float width = 1.0f;
    if (m.type == Material::Type::line) {
        width = static_cast<const LineMaterial&>(m).linewidth;
    }
    // Quads are used for strips alone, since upload() joins neighbouring points. They step in
    // where the driver's own lines are too thin, or whenever they are forced.
    const bool quadLines = isLine && d.kind() == Node::Kind::line && width > 1.0f &&
                           (_forceQuadLines || width > _context->maxLineWidth());
    GpuGeometry& gpu = upload(d.geometry, quadLines);
    const bool lit = m.type == Material::Type::standard && d.kind() == Node::Kind::mesh;
    // Unlit programs use a light count of 0, so a change in the number of lights does not compile
    // them again. Vertex colours need both the material's wish and the geometry's data.
    const ProgramKey key{quadLines, lit ? 1 : (d.kind() == Node::Kind::points ? 2 : 0),
                         m.vertexColors && d.geometry->hasColors(), lit ? int(_dirDirections.size()) : 0};
    // The lookup adds an empty entry for a new key, which is filled by compiling once.
    auto& slot = _programs[key];
    if (!slot) {
        slot = std::make_unique<Program>(quadLines ? kWideLineVertex : kSurfaceVertex, key);
    }
    Program& program = *slot;
    glUseProgram(program.id);
    if (program.frame != _frameSerial) {
        // What every item of the frame shares is set once per program.
        program.frame = _frameSerial;
        // Eigen stores matrices by column, as GL expects, so no transpose is asked for.
        glUniformMatrix4fv(program.view, 1, GL_FALSE, _viewF.data());
        glUniformMatrix4fv(program.proj, 1, GL_FALSE, _projF.data());
        glUniform1f(program.halfHeight, _viewport[3] * 0.5f);
        glUniform2f(program.viewport, float(_viewport[2]), float(_viewport[3]));
        // mix(ground, sky, dot(n, up) / 2 + 1/2) = (ground + sky) / 2 + (sky - ground) / 2 * dot(n, up)
        constexpr float invPi = 1.0f / std::numbers::pi_v<float>;
        const Eigen::Vector3f irradiance = (_ambient + 0.5f * (_hemiGround + _hemiSky)) * invPi;
        const Eigen::Vector3f hemiSlope = 0.5f * (_hemiSky - _hemiGround) * invPi;
        glUniform3fv(program.irradiance, 1, irradiance.data());
        glUniform3fv(program.hemiSlope, 1, hemiSlope.data());
        glUniform3fv(program.hemiUp, 1, _hemiUp.data());
        for (size_t i = 0; i < size_t(key.dirCount); ++i) {
            glUniform3fv(program.dirDirection[i], 1, _dirDirections[i].data());
            const Eigen::Vector3f colour = _dirColors[i] * invPi;
            glUniform3fv(program.dirColor[i], 1, colour.data());
        }
    }

    const Eigen::Matrix4f model = toFloat(d.matrixWorld());
    glUniformMatrix4fv(program.model, 1, GL_FALSE, model.data());
    if (!quadLines) {
        // The inverse transpose keeps normals perpendicular under uneven scaling. With x scaled by
        // 2, the tangent (1, -1, 0) becomes (2, -1, 0) and the normal (1, 1, 0) becomes (0.5, 1,
        // 0); their dot product is still 0.
        const Eigen::Matrix3f normalMatrix = model.block<3, 3>(0, 0).inverse().transpose();
        glUniformMatrix3fv(program.normalMatrix, 1, GL_FALSE, normalMatrix.data());
        const float pointSize = m.type == Material::Type::points ? static_cast<const PointsMaterial&>(m).size : 1.0f;
        glUniform1f(program.pointSize, pointSize);
    } else {
        glUniform1f(program.width, width);
    }
    glUniform3fv(program.color, 1, m.color.data());
    // An opaque material writes alpha 1 whatever its opacity says.
    glUniform1f(program.opacity, m.transparent ? m.opacity : 1.0f);
    Eigen::Vector3f emissive = Eigen::Vector3f::Zero();
    if (m.type == Material::Type::standard) {
        const auto& s = static_cast<const StandardMaterial&>(m);
        emissive = s.emissive * s.emissiveIntensity;
    }
    glUniform3fv(program.emissive, 1, emissive.data());

    if (m.depthTest) {
        glEnable(GL_DEPTH_TEST);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    // Set for each item, so a transparent one can be tested against the depth buffer without
    // hiding what is drawn after it.
    glDepthMask(m.depthWrite ? GL_TRUE : GL_FALSE);
    if (m.transparent) {
        glEnable(GL_BLEND);
        // Alpha has its own factors so that the frame stays opaque, as its premultiplied format
        // expects. Over alpha 1, a fragment of 0.25 gives 0.25 + 0.75 = 1; the colour factors
        // would give 0.0625 + 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    const bool surface = d.kind() == Node::Kind::mesh;
    // Lines and points have no sides to cull. Front and back follow the clockwise setting made in
    // render().
    if (surface && m.side != Side::both) {
        glEnable(GL_CULL_FACE);
        glCullFace(m.side == Side::front ? GL_BACK : GL_FRONT);
    } else {
        glDisable(GL_CULL_FACE);
    }

    glBindVertexArray(gpu.vao);
    GLenum mode = GL_TRIANGLES;
    if (!quadLines) {
        switch (d.kind()) {
        case Node::Kind::line:
            mode = GL_LINE_STRIP;
            // GL rejects a width of 0 or less, and the driver's maximum is the most it can draw.
            glLineWidth(std::clamp(width, 1.0f, _context->maxLineWidth()));
            break;
        case Node::Kind::lineSegments:
            mode = GL_LINES;
            glLineWidth(std::clamp(width, 1.0f, _context->maxLineWidth()));
            break;
        case Node::Kind::points:
            mode = GL_POINTS;
            break;
        default:
            break;
        }
    }
    if (gpu.indexed) {
        glDrawElements(mode, gpu.count, GL_UNSIGNED_INT, nullptr);
    } else {
        // The limit is held to the uploaded count, so a larger one cannot read past the buffer.
        // Indexed geometry is drawn whole.
        glDrawArrays(mode, 0, d.drawLimit ? GLsizei(std::min<size_t>(*d.drawLimit, size_t(gpu.count))) : gpu.count);
    }
}

}  // namespace scene3d
