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
        // Points that cannot be placed are left out.
        for (const float v : g.positions) {
            if (!std::isfinite(v)) {
                std::abort();
            }
        }
    } catch (const PlyFormatError&) {
    }
    return 0;
}
