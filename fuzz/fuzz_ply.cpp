// Any byte string must either load or fail with PlyFormatError; a loaded cloud is consistent
// and holds finite points only.
#include "utils/ply_point_cloud_loader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const auto cloud = PlyPointCloudLoader::fromBytes(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        const auto& g = cloud.geometry;
        if (g.positions.size() % 3 != 0 || (cloud.hasColors && g.colors.size() != g.positions.size())
            || (!cloud.hasColors && !g.colors.empty())) {
            std::abort();
        }
        // A record takes at least one byte of the input.
        if (size_t(g.pointCount()) > size) {
            std::abort();
        }
        // Points that cannot be placed are left out; the sphere holds every other one.
        for (const float v : g.positions) {
            if (!std::isfinite(v)) {
                std::abort();
            }
        }
        if (!(g.boundingSphereRadius >= 0) || !std::isfinite(g.boundingSphereRadius)) {
            std::abort();
        }
        for (qsizetype i = 0; i < g.pointCount(); ++i) {
            double sq = 0;
            for (int k = 0; k < 3; ++k) {
                const double d = double(g.positions[size_t(3 * i + k)]) - double(g.boundingSphereCenter[k]);
                sq += d * d;
            }
            if (std::sqrt(sq) > g.boundingSphereRadius) {
                std::abort();
            }
        }
    } catch (const PlyFormatError&) {
    }
    return 0;
}
