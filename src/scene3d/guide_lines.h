#pragma once

#include "objects.h"

namespace scene3d {

// Lines that give a 3D view its bearings.

// A square grid in the XZ plane through the origin, `size` wide with `divisions` cells a side:
// the two centre lines in `centreHex`, all others in `otherHex` (vertex-coloured segments).
std::shared_ptr<Drawable> gridHelper(double size, int divisions, unsigned centreHex, unsigned otherHex);

// Three segments from the origin along +X (red), +Y (green) and +Z (blue), `length` long.
std::shared_ptr<Drawable> axesHelper(double length);

}  // namespace scene3d
