#include "point_cloud_scene_view_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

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

void PointCloudSceneViewBudget::beforeDraw(const scene3d::PerspectiveCamera& camera,
                                           const std::vector<scene3d::Drawable*>& layers)
{
    // The controls place the camera anew every frame, and their damping eases it out in ever
    // smaller steps: a step well under a pixel (0.1 mm, 1e-4 rad) is not a move.
    constexpr double kStillMetres = 1e-4, kStillRadians = 1e-4;
    const bool moved = _position
                       && ((*_position - camera.position).norm() > kStillMetres
                           || _orientation.angularDistance(camera.quaternion()) > kStillRadians);
    _position = camera.position;
    _orientation = camera.quaternion();
    if (moved) {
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
            const size_t part = size_t(std::ceil(double(all) * double(allowed) / double(total)));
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
