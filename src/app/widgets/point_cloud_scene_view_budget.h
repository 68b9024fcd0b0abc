#pragma once

#include "scene3d/objects.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>
#include <vector>

// Puts the clouds' points into a fixed pseudo-random order, colours along, so that any leading
// part of the buffer is an even subset of the whole cloud. Done once, when a cloud is read.
// Past the first `PointCloudSceneViewBudget::orderChunk` points, each chunk of that many is then
// sorted along a space-filling curve: its points stay the same even sample, but neighbours on
// screen come one after another, which cuts a software rasteriser's cost per point by a quarter
// to a half (it fetches each point's setup from memory tile by tile). A leading part of whole
// chunks is still even.
void shuffleCloudOrder(std::vector<float>& positions, std::vector<float>& colors);

// The point budget of a cloud view: while the camera moves, the layers draw the leading part
// of their shuffled buffers that fits the frame time; `settleMs` after the camera stops they
// draw everything again. Only what is drawn changes: bounds, framing and overlays still see
// every point.
class PointCloudSceneViewBudget : public QObject {
    Q_OBJECT
public:
    static constexpr int settleMs = 100;
    // The view's share of a 30-frames-a-second window frame.
    static constexpr double targetFrameMs = 16;
    static constexpr qsizetype minimumBudget = 30000;
    // The first moving frame starts low: one frame too light costs nothing, the budget grows
    // eightfold a frame where there is time; one too heavy is a visible stall on a slow renderer.
    static constexpr qsizetype initialBudget = minimumBudget;
    // A part of at least this many points is drawn in whole chunks of the cloud's order.
    static constexpr size_t orderChunk = 4096;

    explicit PointCloudSceneViewBudget(QObject* parent = nullptr);

    // Before each frame, with the camera as it will be drawn on a view `viewportHeight` pixels
    // tall: sets the layers' draw limits.
    void beforeDraw(const scene3d::PerspectiveCamera& camera, const std::vector<scene3d::Drawable*>& layers,
                    double viewportHeight);
    // After the frame: a subset frame's time tunes the budget.
    void afterDraw();
    // New content or a camera placed by the view itself: not a move.
    void forgetCamera();

    // Tests fix the budget; none follows the measured frame time.
    void setFixedBudget(std::optional<qsizetype> points) { _fixed = points; }
    qsizetype budget() const { return _fixed.value_or(qsizetype(_budget)); }
    // The last frame drew a subset.
    bool drawingSubset() const { return _subset; }
    bool cameraSettling() const { return _settle.isActive(); }
    // The last frame's camera step was a visible move: a pixel or more at the clouds' distance.
    bool cameraMoved() const { return _moved; }
    // The camera's step between two frames in pixels at `distance` on a view `viewportHeight`
    // pixels tall: the larger of its shift against a pixel's size at that distance and its
    // turn against a pixel's angle.
    static double stepPixels(const Eigen::Vector3d& shift, double turnRadians, double distance, double fovDegrees,
                             double viewportHeight);
    // The largest move on screen, in pixels, of the box's corners from one camera pose to the
    // next (same field of view, a view `viewportHeight` pixels tall); none where a corner lies
    // behind either camera's near plane.
    static std::optional<double> boxStepPixels(const scene3d::Box3& box, const Eigen::Vector3d& fromPosition,
                                               const Eigen::Quaterniond& fromOrientation,
                                               const scene3d::PerspectiveCamera& to, double viewportHeight);

signals:
    // The camera has been still for `settleMs`: the whole cloud is due once.
    void wholeCloudDue();

private:
    QTimer _settle;
    std::optional<Eigen::Vector3d> _position;
    Eigen::Quaterniond _orientation = Eigen::Quaterniond::Identity();
    std::optional<qsizetype> _fixed;
    double _budget = double(initialBudget);
    bool _subset = false;
    bool _moved = false;
    qsizetype _drawn = 0;
    QElapsedTimer _drawClock;
};
