/*
 * Gives points and vectors their length, normalization and text form, with one helper writing
 * three decimals for both types.
 */
#include "points.h"

#include "utils/number_text.h"

#include <cmath>

namespace {
QString triple(const char* name, double x, double y, double z)
{
    return QStringLiteral("%1(%2, %3, %4)")
        .arg(QLatin1String(name), number_text::fixed(x, 3), number_text::fixed(y, 3), number_text::fixed(z, 3));
}
}  // namespace

QString Point3D::toString() const
{
    return triple("Point3D", x, y, z);
}

double Vector3D::length() const
{
    return std::sqrt(x * x + y * y + z * z);
}

Vector3D Vector3D::normalized() const
{
    const double len = length();
    // Dividing by a length this small would blow up rounding noise or give NaN, so callers must
    // expect a zero vector.
    if (len < 1e-10) {
        return {};
    }
    return {x / len, y / len, z / len};
}

QString Vector3D::toString() const
{
    return triple("Vector3D", x, y, z);
}
