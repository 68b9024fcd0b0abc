#include "point_cloud_scene_view_budget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// The ten low bits of v, two zero bits after each (one axis of a 30-bit Morton code).
std::uint32_t spreadMortonBits(std::uint32_t v)
{
    v &= 0x3FFu;
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

// Sorts the points of each chunk after the first along a Morton curve over the cloud's box.
void sortChunksAlongCurve(std::vector<float>& positions, std::vector<float>& colors, bool withColors)
{
    const size_t n = positions.size() / 3, chunk = PointCloudSceneViewBudget::orderChunk;
    if (n <= chunk) {
        return;
    }
    std::array<float, 3> low, high;
    low.fill(std::numeric_limits<float>::max());
    high.fill(std::numeric_limits<float>::lowest());
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            const float v = positions[3 * i + k];
            if (std::isfinite(v)) {
                low[k] = std::min(low[k], v);
                high[k] = std::max(high[k], v);
            }
        }
    }
    // In double: a span between finite floats near ±3.4e38 overflows a float to infinity, and
    // infinity times a zero scale is a NaN, whose cast to an integer is undefined.
    std::array<double, 3> scale{};
    for (size_t k = 0; k < 3; ++k) {
        scale[k] = high[k] > low[k] ? 1023.0 / (double(high[k]) - double(low[k])) : 0.0;
    }
    const auto cell = [&](float v, size_t k) {
        // Not finite: the first cell.
        const double c = std::isfinite(v) ? (double(v) - double(low[k])) * scale[k] : 0.0;
        return std::uint32_t(std::clamp(c, 0.0, 1023.0));
    };
    // Curve position above, place in the chunk below: one integer sort key. Sorted by three
    // passes of ten bits (the curve's 30 bits), stable, so equal cells keep the shuffled order.
    std::vector<std::uint64_t> keys(chunk), spare(chunk);
    std::vector<float> sortedPositions(3 * chunk), sortedColors(withColors ? 3 * chunk : 0);
    for (size_t begin = chunk; begin < n; begin += chunk) {
        const size_t count = std::min(n, begin + chunk) - begin;
        keys.resize(count);
        spare.resize(count);
        for (size_t j = 0; j < count; ++j) {
            const float* p = &positions[3 * (begin + j)];
            const std::uint64_t code = spreadMortonBits(cell(p[0], 0)) | spreadMortonBits(cell(p[1], 1)) << 1
                                       | spreadMortonBits(cell(p[2], 2)) << 2;
            keys[j] = code << 32 | j;
        }
        for (int shift = 32; shift < 62; shift += 10) {
            std::array<std::uint32_t, 1025> start{};
            for (const std::uint64_t key : keys) {
                ++start[((key >> shift) & 0x3FF) + 1];
            }
            for (size_t d = 1; d < start.size(); ++d) {
                start[d] += start[d - 1];
            }
            for (const std::uint64_t key : keys) {
                spare[start[(key >> shift) & 0x3FF]++] = key;
            }
            keys.swap(spare);
        }
        for (size_t j = 0; j < count; ++j) {
            const size_t from = 3 * (begin + (keys[j] & 0xFFFFFFFFu));
            std::copy_n(positions.begin() + std::ptrdiff_t(from), 3, sortedPositions.begin() + std::ptrdiff_t(3 * j));
            if (withColors) {
                std::copy_n(colors.begin() + std::ptrdiff_t(from), 3, sortedColors.begin() + std::ptrdiff_t(3 * j));
            }
        }
        const auto floats = std::ptrdiff_t(3 * count);
        std::copy_n(sortedPositions.begin(), floats, positions.begin() + std::ptrdiff_t(3 * begin));
        if (withColors) {
            std::copy_n(sortedColors.begin(), floats, colors.begin() + std::ptrdiff_t(3 * begin));
        }
    }
}

}  // namespace

void shuffleCloudOrder(std::vector<float>& positions, std::vector<float>& colors)
{
    const size_t n = positions.size() / 3;
    const bool withColors = colors.size() == positions.size();
    // A fixed seed: the same file gives the same order, so pictures repeat.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    for (size_t i = n; i > 1; --i) {
        const size_t j = size_t((unsigned __int128)next() * i >> 64);
        const size_t a = 3 * (i - 1), b = 3 * j;
        std::swap_ranges(positions.begin() + std::ptrdiff_t(a), positions.begin() + std::ptrdiff_t(a + 3),
                         positions.begin() + std::ptrdiff_t(b));
        if (withColors) {
            std::swap_ranges(colors.begin() + std::ptrdiff_t(a), colors.begin() + std::ptrdiff_t(a + 3),
                             colors.begin() + std::ptrdiff_t(b));
        }
    }
    // The first chunk stays shuffled: a part smaller than a chunk is drawn from it, point by point.
    sortChunksAlongCurve(positions, colors, withColors);
}

PointCloudSceneViewBudget::PointCloudSceneViewBudget(QObject* parent) : QObject(parent)
{
    _settle.setSingleShot(true);
    _settle.setTimerType(Qt::PreciseTimer);
    _settle.setInterval(settleMs);
    connect(&_settle, &QTimer::timeout, this, &PointCloudSceneViewBudget::wholeCloudDue);
}

void PointCloudSceneViewBudget::forgetCamera()
{
    _position.reset();
}

double PointCloudSceneViewBudget::stepPixels(const Eigen::Vector3d& shift, double turnRadians, double distance,
                                             double fovDegrees, double viewportHeight)
{
    // Height of the view at unit distance, over its pixels: a pixel's angle near the centre.
    const double pixelAngle = 2 * std::tan(fovDegrees * M_PI / 360) / std::max(viewportHeight, 1.0);
    const double shiftPixels = shift.norm() / (std::max(distance, 1e-9) * pixelAngle);
    return std::max(shiftPixels, std::abs(turnRadians) / pixelAngle);
}

std::optional<double> PointCloudSceneViewBudget::boxStepPixels(const scene3d::Box3& box,
                                                               const Eigen::Vector3d& fromPosition,
                                                               const Eigen::Quaterniond& fromOrientation,
                                                               const scene3d::PerspectiveCamera& to,
                                                               double viewportHeight)
{
    if (box.isEmpty()) {
        return std::nullopt;
    }
    const double pixelAngle = 2 * std::tan(to.fov * M_PI / 360) / std::max(viewportHeight, 1.0);
    const Eigen::Quaterniond toOrientation = to.quaternion();
    // Where a point lies on screen, in pixels from the centre, for a camera looking down its -z.
    const auto onScreen = [&](const Eigen::Vector3d& point, const Eigen::Vector3d& position,
                              const Eigen::Quaterniond& orientation) -> std::optional<Eigen::Vector2d> {
        const Eigen::Vector3d local = orientation.conjugate() * (point - position);
        const double depth = -local.z();
        if (!(depth >= to.near)) {
            return std::nullopt;
        }
        return Eigen::Vector2d(local.x(), local.y()) / (depth * pixelAngle);
    };
    double largest = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector3d point(corner & 1 ? box.max.x() : box.min.x(), corner & 2 ? box.max.y() : box.min.y(),
                                    corner & 4 ? box.max.z() : box.min.z());
        const auto before = onScreen(point, fromPosition, fromOrientation);
        const auto after = onScreen(point, to.position, toOrientation);
        if (!before || !after) {
            return std::nullopt;
        }
        largest = std::max(largest, (*after - *before).norm());
    }
    return largest;
}

void PointCloudSceneViewBudget::beforeDraw(const scene3d::PerspectiveCamera& camera,
                                           const std::vector<scene3d::Drawable*>& layers, double viewportHeight)
{
    // The controls place the camera anew every frame, and their damping eases it out in ever
    // smaller steps: one that moves the clouds by less than a pixel is not a move, so the whole
    // cloud follows as soon as the picture stops changing visibly.
    _moved = false;
    if (_position) {
        scene3d::Box3 box;
        for (scene3d::Drawable* layer : layers) {
            if (layer && layer->geometry && layer->geometry->vertexCount() > 0) {
                box.expand(layer->geometry->boundingBox());
            }
        }
        // An orbit turns the camera about the clouds: what moves on screen is the clouds, by
        // less than the turn at the camera itself, the more so the farther the camera stands.
        // Where the camera is among the points, the turn and shift at their distance count.
        const std::optional<double> cornerStep = boxStepPixels(box, *_position, _orientation, camera, viewportHeight);
        const double distance = box.isEmpty() ? 1.0 : (camera.position - box.center()).norm();
        _moved = cornerStep ? *cornerStep >= 1
                            : stepPixels(camera.position - *_position, _orientation.angularDistance(camera.quaternion()),
                                         distance, camera.fov, viewportHeight)
                                  >= 1;
    }
    _position = camera.position;
    _orientation = camera.quaternion();
    if (_moved) {
        _settle.start();
    }
    qsizetype total = 0;
    for (const scene3d::Drawable* layer : layers) {
        total += layer && layer->geometry ? qsizetype(layer->geometry->vertexCount()) : 0;
    }
    const qsizetype allowed = budget();
    _subset = _settle.isActive() && total > allowed;
    _drawn = 0;
    for (scene3d::Drawable* layer : layers) {
        if (!layer || !layer->geometry) {
            continue;
        }
        if (_subset) {
            const size_t all = layer->geometry->vertexCount();
            size_t part = size_t(std::ceil(double(all) * double(allowed) / double(total)));
            if (part >= orderChunk) {
                part -= part % orderChunk;  // whole chunks: a cut one would cover part of the space
            }
            layer->drawLimit = std::clamp<size_t>(part, 1, all);
        } else {
            layer->drawLimit.reset();
        }
        _drawn += qsizetype(layer->drawnVertices());
    }
    if (_subset) {
        _drawClock.start();
    } else {
        _drawClock.invalidate();
    }
}

void PointCloudSceneViewBudget::afterDraw()
{
    if (!_subset || !_drawClock.isValid() || _drawn <= 0) {
        return;
    }
    const double ms = double(_drawClock.nsecsElapsed()) / 1e6;
    _drawClock.invalidate();
    if (ms <= 0) {
        return;
    }
    // Points a frame of the target length holds at the rate just seen, eased to damp jitter.
    const double fits = double(_drawn) * targetFrameMs / ms;
    _budget = std::clamp(0.5 * _budget + 0.5 * fits, double(minimumBudget), 1e9);
}
