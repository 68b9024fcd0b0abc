// Any byte string either loads as a model or fails with a message; a loaded model's meshes
// index only their own vertices.
#include "fuzz_support.h"
#include "scene3d/gltf_loader.h"
#include "scene3d/objects.h"

#include <cstdlib>

namespace {
// Walks the tree depth first, calling itself for each child, so a bad mesh aborts the run at
// whatever depth it hangs.
void checkNode(const scene3d::Node& node)
{
    if (const auto* drawable = dynamic_cast<const scene3d::Drawable*>(&node); drawable && drawable->geometry) {
        const auto& g = *drawable->geometry;
        // Positions are a flat list, three values per vertex, so 9 values make 3 vertices. Normals
        // may be absent, but if present must match the positions in length.
        if (g.positions.size() % 3 != 0 || (!g.normals.empty() && g.normals.size() != g.positions.size())) {
            std::abort();
        }
        for (uint32_t i : g.indices) {
            // With 3 vertices, index 2 passes and index 3 aborts.
            if (i >= g.vertexCount()) {
                std::abort();
            }
        }
    }
    for (const auto& child : node.children()) {
        checkNode(*child);
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_support::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const scene3d::GlbLoadResult result =
        scene3d::GltfLoader::loadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // A failed load must say why.
    if (!result.root && result.error.isEmpty()) {
        std::abort();
    }
    if (result.root) {
        checkNode(*result.root);
    }
    return 0;
}
