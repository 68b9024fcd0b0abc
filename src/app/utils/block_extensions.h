#pragma once

#include "models/block.h"

#include <QColor>

// How a block type and a block are marked on the palette and the block list.
namespace block_extensions {

// The Material Design Icons code point of the type.
int typeIcon(BlockType type);
// The type's colour; the palette always shows this one.
QColor typeColor(BlockType type);

int blockIcon(const Block& block);
// The type's colour, except a pose block planned in Cartesian space, which is deep orange.
QColor blockColor(const Block& block);

}  // namespace block_extensions
