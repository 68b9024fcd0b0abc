/*
 * Reads calibration values out of JSON under shared rules for missing and malformed input. The
 * readers take a pointer that may be null for an absent key. The optional forms mostly answer with
 * an empty value, and requireString, requireInt and requireDouble turn that into a JsonFormatError
 * carrying the caller's message. CalibrationResult::fromJson passes each key it looks up to the
 * fitting reader and stops at the first throw.
 */
#include "calibration_result.h"

#include <cmath>
#include <limits>

namespace calibration_read {

QString requireString(const Json* value, const QString& message)
{
    if (auto text = optionalString(value)) {
        return *text;
    }
    throw JsonFormatError(message);
}

// Blank counts as missing: text made of spaces trims to nothing and gives nullopt, so
// requireString throws on it too.
std::optional<QString> optionalString(const Json* value)
{
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Accepts a number or text that parseInt can read. The value is held in 64 bits first, so one
// outside int is refused rather than wrapped: 2147483648 gives nullopt, and intOrZero then reports
// 0.
std::optional<int> optionalInt(const Json* value)
{
    if (!value || value->is_boolean()) {
        return std::nullopt;
    }
    std::optional<qint64> v;
    if (value->is_number()) {
        v = json_read::toInt(*value);
    } else if (value->is_string()) {
        v = json_read::parseInt(value->get<std::string>());
    }
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*v);
}

int intOrZero(const Json* value)
{
    return optionalInt(value).value_or(0);
}

std::optional<double> optionalDouble(const Json* value)
{
    return value ? json_read::toDouble(*value) : std::nullopt;
}

// Absent or null simply means no matrix, but a value that is present must be complete: a wrong
// shape or an unreadable entry throws instead of giving nullopt.
std::optional<Matrix4x4> optionalMatrix4x4(const Json* value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    const QString shapeError = QStringLiteral("gripperToCameraMatrix 必须是 4x4");
    if (!value->is_array() || value->size() != 4) {
        throw JsonFormatError(shapeError);
    }
    Matrix4x4 m{};
    for (size_t i = 0; i < 4; ++i) {
        const Json& row = (*value)[i];
        // Checked before indexing, because operator[] on a const JSON array does not check bounds.
        if (!row.is_array() || row.size() != 4) {
            throw JsonFormatError(shapeError);
        }
        for (size_t j = 0; j < 4; ++j) {
            const auto v = optionalDouble(&row[j]);
            if (!v) {
                throw JsonFormatError(QStringLiteral("gripperToCameraMatrix 数值非法"));
            }
            m[i][j] = *v;
        }
    }
    return m;
}

std::optional<QDateTime> optionalDateTime(const Json* value)
{
    return value ? json_read::toDateTime(*value) : std::nullopt;
}

int requireInt(const Json* value, const QString& message)
{
    if (auto v = optionalInt(value)) {
        return *v;
    }
    throw JsonFormatError(message);
}

double requireDouble(const Json* value, const QString& message)
{
    if (auto v = optionalDouble(value)) {
        return *v;
    }
    throw JsonFormatError(message);
}

// The text "true" and the number 1 are refused, although optionalInt does accept numbers written
// as text.
bool requireBool(const Json* value)
{
    if (!value || !value->is_boolean()) {
        throw JsonFormatError(QStringLiteral("sample 缺少 accepted"));
    }
    return value->get<bool>();
}

QStringList parseStringList(const Json* value)
{
    QStringList list;
    if (!value || !value->is_array()) {
        return list;
    }
    for (const Json& item : *value) {
        const QString text = json_read::toAnyText(item).value_or(QString()).trimmed();
        if (!text.isEmpty()) {
            list << text;
        }
    }
    return list;
}

std::vector<double> parseDoubleList(const Json* value)
{
    std::vector<double> list;
    if (!value || !value->is_array()) {
        return list;
    }
    // One unreadable item rejects the whole list; skipping it would shift the later coefficients
    // to other positions. parseStringList drops such items instead.
    for (const Json& item : *value) {
        const auto v = optionalDouble(&item);
        if (!v) {
            throw JsonFormatError(QStringLiteral("distCoeffs 格式错误"));
        }
        list.push_back(*v);
    }
    return list;
}

// Unlike in optionalMatrix4x4, a missing or null value throws here as well.
void parseMatrix3x3(const Json* value)
{
    const QString shapeError = QStringLiteral("cameraMatrix 必须是 3x3");
    if (!value || !value->is_array() || value->size() != 3) {
        throw JsonFormatError(shapeError);
    }
    for (const Json& row : *value) {
        if (!row.is_array() || row.size() != 3) {
            throw JsonFormatError(shapeError);
        }
        for (const Json& entry : row) {
            if (!optionalDouble(&entry)) {
                throw JsonFormatError(QStringLiteral("cameraMatrix 数值非法"));
            }
        }
    }
}

}  // namespace calibration_read

CalibrationResult CalibrationResult::fromJson(const Json& json)
{
    using namespace calibration_read;
    auto at = [&json](const char* key) { return json_read::find(json, key); };
    CalibrationResult r;
    // The one mandatory key, read first so that its message comes before any matrix error.
    r.resultId = requireString(at("resultId"), QStringLiteral("result 缺少 resultId"));
    (void)optionalString(at("sessionId"));
    r.gripperToCameraMatrix = optionalMatrix4x4(at("gripperToCameraMatrix"));
    r.reprojectionRmsPx = optionalDouble(at("reprojectionRmsPx"));
    r.consistencyErrorMm = optionalDouble(at("consistencyErrorMm"));
    r.consistencyAngleDeg = optionalDouble(at("consistencyAngleDeg"));
    r.sampleCount = intOrZero(at("sampleCount"));
    (void)optionalString(at("status"));
    return r;
}

// Gives four rows of four, or an empty list when there is no matrix, so check for empty before
// indexing.
std::vector<std::vector<double>> CalibrationResult::matrixRows() const
{
    std::vector<std::vector<double>> rows;
    if (gripperToCameraMatrix) {
        for (const auto& row : *gripperToCameraMatrix) {
            rows.emplace_back(row.begin(), row.end());
        }
    }
    return rows;
}
