/*
 * Gives block types and blocks their icon and colour from one table. The block functions defer to
 * the type functions, except that a pose block may get a colour of its own from its parameters.
 */
#include "utils/block_extensions.h"

#include <array>

namespace {

// `icon` is a code point and `color` is ARGB, with the alpha in the top byte.
struct TypeMark {
    int icon;
    QRgb color;
};

// Material colours (500 shades).
constexpr std::array<TypeMark, kBlockTypeCount> kMarks{{
    {0xF04FE, 0xFF2196F3},  // target, blue
    {0xF034E, 0xFF9C27B0},  // map-marker, purple
    {0xF0E47, 0xFF4CAF50},  // hand-back-right, green
    {0xF051B, 0xFFFF9800},  // timer-outline, orange
    {0xF07CB, 0xFF009688},  // gesture, teal
    {0xF02DC, 0xFF00BCD4},  // home, cyan
    {0xF0463, 0xFF3F51B5},  // rocket, indigo
    {0xF140B, 0xFFFFC107},  // lightning-bolt, amber
    {0xF040A, 0xFFF44336},  // play, red
}};

constexpr QRgb kDeepOrange = 0xFFFF5722;

const TypeMark& mark(BlockType type)
{
    // The enum value is the row number, so the table must keep the order of BlockType, and a new
    // type needs its row at the matching place.
    return kMarks[size_t(type)];
}

}  // namespace

namespace block_extensions {

int typeIcon(BlockType type)
{
    return mark(type).icon;
}

QColor typeColor(BlockType type)
{
    return QColor::fromRgba(mark(type).color);
}

int blockIcon(const Block& block)
{
    return typeIcon(block.type());
}

QColor blockColor(const Block& block)
{
    if (block.type() == BlockType::moveToPose) {
        // A missing "planMode" or one that is not a string keeps the type's colour; the is_string
        // test comes first because get would throw on another type.
        const Json* mode = json_read::find(block.params(), "planMode");
        if (mode && mode->is_string() && mode->get<std::string>() == "cartesian") {
            return QColor::fromRgba(kDeepOrange);
        }
    }
    return typeColor(block.type());
}

}  // namespace block_extensions
