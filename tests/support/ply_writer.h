#pragma once

#include <QString>

#include <array>
#include <vector>

// Writes binary little-endian PLY point clouds (float x, y, z and byte red, green, blue), the
// form the station's point-cloud views read. Returns false when the file cannot be written.
struct PlyPoint {
    std::array<float, 3> position{};
    std::array<unsigned char, 3> color{200, 200, 200};
};

bool writePlyPointCloud(const QString& path, const std::vector<PlyPoint>& points);
