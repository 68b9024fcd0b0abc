#pragma once

#include "objects.h"

#include <array>
#include <vector>

namespace scene3d {

// Everything that decides how one item is drawn, so that two frames can be compared item by item
// without looking at the pixels: equal keys in the same order draw the same pixels.
struct ItemKey {
    const Drawable* node = nullptr;
    const Material* material = nullptr;
    uint64_t geometryId = 0;
    uint64_t geometryVersion = 0;
    size_t vertices = 0;
    Eigen::Matrix4d world = Eigen::Matrix4d::Zero();
    // Colour, opacity, point size or line width, emitted colour.
    std::array<float, 8> materialValues{};
    // Node kind, material type, side and the material's switches.
    uint32_t flags = 0;
    bool operator==(const ItemKey&) const = default;
};

ItemKey itemKey(const Drawable& item);

// What every item of a frame shares: the camera, the target, the background and the lights.
struct FrameKey {
    Eigen::Matrix4d view = Eigen::Matrix4d::Zero();
    Eigen::Matrix4d projection = Eigen::Matrix4d::Zero();
    std::array<int, 6> target{};  // width, height, viewport
    std::vector<float> values;    // background, quad-line switch, lights
    bool operator==(const FrameKey&) const = default;
};

}  // namespace scene3d
