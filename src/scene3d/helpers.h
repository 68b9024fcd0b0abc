#pragma once

#include "objects.h"

namespace scene3d {

// A square grid in the XZ plane through the origin, `size` wide with `divisions` cells a side:
// the two centre lines in `centreHex`, all others in `otherHex` (vertex-coloured segments).
std::shared_ptr<Drawable> gridHelper(double size, int divisions, unsigned centreHex, unsigned otherHex);

// Three segments from the origin along +X (red), +Y (green) and +Z (blue), `length` long.
std::shared_ptr<Drawable> axesHelper(double length);

// Points every mesh of the subtree at `material` and gives it `renderOrder`. Only pointers
// change: a material shared with other copies of the model stays as it was.
void overrideSubtreeMaterial(Node& root, const MaterialPtr& material, int renderOrder);

}  // namespace scene3d
