#pragma once

#include <QColor>

// Material palette colours used for levels and states.
namespace material_colors {
inline const QColor green{0x4C, 0xAF, 0x50};
inline const QColor lightGreen{0x8B, 0xC3, 0x4A};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor grey{0x9E, 0x9E, 0x9E};
}  // namespace material_colors
