/*
 * Condenses one drawable into a value that can be compared with the same item's key from another
 * frame. Node and material go in as addresses, geometry as id and version, and the material's
 * settings as numbers, so a setting changed in place still alters the key.
 */
#include "draw_keys.h"

namespace scene3d {

// The item must have both a geometry and a material; neither pointer is tested.
ItemKey itemKey(const Drawable& item)
{
    ItemKey key;
    key.node = &item;
    key.material = item.material.get();
    key.geometryId = item.geometry->id();
    // Vertices edited in place show up through the version, so whoever edits them has to call
    // markChanged().
    key.geometryVersion = item.geometry->version();
    key.vertices = item.drawnVertices();
    key.world = item.matrixWorld();
    const Material& m = *item.material;
    float extent = 0;
    Eigen::Vector3f emitted = Eigen::Vector3f::Zero();
    switch (m.type) {
    case Material::Type::points:
        extent = static_cast<const PointsMaterial&>(m).size;
        break;
    case Material::Type::line:
        extent = static_cast<const LineMaterial&>(m).linewidth;
        break;
    case Material::Type::standard: {
        const auto& s = static_cast<const StandardMaterial&>(m);
        // The product alone is kept: 0.5 at intensity 2 gives the same key as 1 at intensity 1.
        emitted = s.emissive * s.emissiveIntensity;
        break;
    }
    case Material::Type::basic:
        break;
    }
    key.materialValues = {m.color.x(), m.color.y(), m.color.z(), m.opacity, extent, emitted.x(), emitted.y(), emitted.z()};
    // Kind, type and side get four bits each and the switches one bit each from bit 12. An enum
    // value of 16 or more would spill into its neighbour.
    key.flags = uint32_t(item.kind()) | uint32_t(m.type) << 4 | uint32_t(m.side) << 8 | uint32_t(m.transparent) << 12 |
                uint32_t(m.depthTest) << 13 | uint32_t(m.depthWrite) << 14 | uint32_t(m.vertexColors) << 15 |
                uint32_t(item.geometry->hasColors()) << 16;
    return key;
}

}  // namespace scene3d
