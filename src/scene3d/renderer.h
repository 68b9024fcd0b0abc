#pragma once

#include "draw_keys.h"
#include "objects.h"
#include "screen_footprint.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace scene3d {

class GlContext;

// Draws a scene into an off-screen frame buffer of the shared context and reads it back.
// Passes: opaque, then transparent (render order, then far to near), then items without depth test.
class Renderer {
public:
    // Throws std::runtime_error when no GL context can be had.
    explicit Renderer(int samples = 0);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void setSize(int width, int height);
    void setViewport(int x, int y, int width, int height);
    QSize size() const { return {_width, _height}; }
    int samples() const { return _samples; }

    // Draw wide lines as quads even where the driver could draw them (tests, other drivers).
    void setForceQuadLines(bool on) { _forceQuadLines = on; }

    // Geometry buffers sent to the GPU so far (a first use or a changed geometry counts one).
    uint64_t uploadCount() const { return _uploads; }

    // Frames that started from the kept picture of their unchanged leading items instead of
    // drawing them again (tests read it).
    uint64_t reusedFrames() const { return _reusedFrames; }
    // Leading items drawn unchanged two frames running are kept as a picture (colour and depth)
    // once they hold at least this many vertices; later frames start from it. Single-sampled
    // targets only: multisampled pictures cannot be copied back.
    void setKeepAfterVertices(size_t vertices) { _keepAfterVertices = vertices; }

    // When only drawables changed since the last frame (same camera, target, background and
    // lights, the unchanged items in the same order), a frame clears, draws and reads back only
    // the pixels the changed items covered before or cover now, into a copy of the last picture.
    // The picture is the same as a whole frame's. On by default; single-sampled targets only.
    // Where that rectangle lies over leading unchanged items big enough to keep, the frame starts
    // from their kept picture in that rectangle (drawing it whole once first where there is none
    // yet), and still reads back only the rectangle. A frame that must draw everything (the
    // camera moved) clears and reads back only where its items reach and where the last frame's
    // reached. Off: every frame is cleared and read back whole.
    void setPartialFrames(bool on) { _partialFramesOn = on; }
    // Single-sampled targets are textures cleared by filling their memory where the driver can
    // (see GlContext::clearTexSubImage); off, or where it cannot, they are cleared with glClear
    // under a scissor. Takes effect when the targets are next made (tests compare the two).
    void setClearByFilling(bool on)
    {
        _clearByFillingOn = on;
        _targetsValid = false;
    }
    // Frames drawn that way (tests read it), and those that found nothing changed at all.
    uint64_t partialFrames() const { return _partialFrames; }
    uint64_t unchangedFrames() const { return _unchangedFrames; }

    // Renders and returns the frame, top row first.
    QImage render(Node& scene, PerspectiveCamera& camera, const Eigen::Vector3f& background);

    // Pictures are numbered as they are made, from 1 (0: none yet); a frame in which nothing
    // changed returns the last picture under its number.
    uint64_t pictureSerial() const { return _picture; }
    // Where picture `to` differs from picture `from` (picture coordinates, top row first): the
    // union of what each picture in between changed, within picture `to`. Empty when they are the
    // same picture; nullopt when that is no longer on record or a picture of another size came
    // between (then take the whole picture).
    std::optional<PixelRect> changedBetween(uint64_t from, uint64_t to) const;

private:
    struct GpuGeometry;
    struct Program;
    // What a program is specialised for.
    struct ProgramKey {
        bool quadLines = false;
        int mode = 0;  // 0 unlit, 1 lit, 2 round point
        bool vertexColors = false;
        int dirCount = 0;
        auto operator<=>(const ProgramKey&) const = default;
    };
    struct Item {
        Drawable* node;
        double depth;
    };
    bool ensureTargets();
    void releaseTargets();
    bool ensureKeptTargets();
    // Colour and depth of the frame buffer, bound, to the background and the far plane in `r`.
    // Leaves the scissor test off.
    void clearTarget(const PixelRect& r, const Eigen::Vector3f& background);
    // Colour and depth of rectangle `r` from one frame buffer to the other.
    void copyFrame(unsigned from, unsigned to, const PixelRect& r);
    GpuGeometry& upload(const GeometryPtr& geometry, bool quadLines);
    void drawItem(const Item& item);
    void collectLights(Node& scene);
    void collectGarbage();
    std::optional<PixelRect> changedRect(const FrameKey& frame, const std::vector<ItemKey>& keys,
                                         const std::vector<PixelRect>& rects) const;
    bool keptPictureCheaper(const FrameKey& frame, const std::vector<ItemKey>& keys,
                            const std::vector<PixelRect>& rects, const PixelRect& changed, size_t kept) const;
    size_t wholePictureSlot();
    size_t partialPictureSlot();
    void recordPicture(size_t slot, const PixelRect& changed);

    GlContext* _context;
    int _samples;
    int _width = 1;
    int _height = 1;
    int _viewport[4] = {0, 0, 1, 1};
    bool _forceQuadLines = false;
    bool _targetsValid = false;
    uint64_t _uploads = 0;
    unsigned _fbo = 0, _color = 0, _depth = 0;
    bool _clearByFillingOn = true;
    // _color and _depth are textures cleared by filling, not render buffers.
    bool _filledTargets = false;
    unsigned _resolveFbo = 0, _resolveColor = 0;
    unsigned _keptFbo = 0, _keptColor = 0, _keptDepth = 0;
    // The kept picture: the frame key and the keys of the items drawn into it.
    bool _keptValid = false;
    FrameKey _keptFrame;
    std::vector<ItemKey> _keptItems;
    // The previous frame's keys: items unchanged since then are candidates for keeping.
    FrameKey _lastFrame;
    std::vector<ItemKey> _lastItems;
    size_t _keepAfterVertices = 200'000;
    uint64_t _reusedFrames = 0;
    // The last frame's footprints, item by item as in _lastItems.
    std::vector<PixelRect> _lastRects;
    bool _partialFramesOn = true;
    uint64_t _partialFrames = 0;
    uint64_t _unchangedFrames = 0;
    std::map<ProgramKey, std::unique_ptr<Program>> _programs;
    // Counts frames, so that each program gets the frame's shared values once.
    uint64_t _frameSerial = 0;
    Eigen::Matrix4f _viewF = Eigen::Matrix4f::Identity(), _projF = Eigen::Matrix4f::Identity();
    std::unordered_map<uint64_t, std::unique_ptr<GpuGeometry>> _gpu;
    // Read-back pictures, reused once nobody else holds them (the view keeps the last frame and
    // the scene graph the one it uploads): a fresh picture of several megabytes per frame is a
    // fresh mapping, faulted in page by page.
    std::array<QImage, 3> _readBack;
    size_t _nextReadBack = 0;
    // Pictures are numbered; each slot knows which one it holds (0: none), the frame buffer the
    // one it was last drawn for, and the recent ones where they differ from the one before, so a
    // slot a few pictures old is brought up to date by copying only those rectangles.
    std::array<uint64_t, 3> _slotPicture{};
    uint64_t _picture = 0;
    uint64_t _fboPicture = 0;
    size_t _lastSlot = 0;
    struct PictureChange {
        uint64_t picture;
        PixelRect changed;
        QSize size;
    };
    std::vector<PictureChange> _recentChanges;
    // Where each target may differ from a cleared one (the background colour `_clearedWith`,
    // the far depth), and each read-back picture and the latest picture from that colour. A
    // frame clears and reads back only where its items reach and where the last one's reached:
    // the arm fills a fifth of its view, and the rest is cleared and copied for nothing.
    PixelRect _fboContent, _keptContent, _pictureContent;
    std::array<PixelRect, 3> _slotContent{};
    std::array<float, 3> _clearedWith{};
    void forgetContent();

    Eigen::Vector3f _ambient = Eigen::Vector3f::Zero();
    std::vector<Eigen::Vector3f> _dirDirections, _dirColors;
    Eigen::Vector3f _hemiSky = Eigen::Vector3f::Zero(), _hemiGround = Eigen::Vector3f::Zero();
    Eigen::Vector3f _hemiUp = Eigen::Vector3f::UnitY();
};

}  // namespace scene3d
