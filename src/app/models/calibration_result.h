#pragma once

#include "utils/json_read.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

using Matrix4x4 = std::array<std::array<double, 4>, 4>;

// One hand-eye calibration result as the arm reports it.
struct CalibrationResult {
    QString resultId;
    // Gripper-to-camera transform: rows, translation in the last column, metres.
    std::optional<Matrix4x4> gripperToCameraMatrix;
    std::optional<double> reprojectionRmsPx;
    std::optional<double> consistencyErrorMm;
    std::optional<double> consistencyAngleDeg;
    int sampleCount = 0;

    // Throws JsonFormatError with the message of the first key that fails.
    static CalibrationResult fromJson(const Json& json);

    std::vector<std::vector<double>> matrixRows() const;
};

Q_DECLARE_METATYPE(CalibrationResult)

// The reading rules shared by the calibration records.
namespace calibration_read {
QString requireString(const Json* value, const QString& message);
std::optional<QString> optionalString(const Json* value);
std::optional<int> optionalInt(const Json* value);
int intOrZero(const Json* value);
std::optional<double> optionalDouble(const Json* value);
std::optional<Matrix4x4> optionalMatrix4x4(const Json* value);
std::optional<QDateTime> optionalDateTime(const Json* value);
int requireInt(const Json* value, const QString& message);
double requireDouble(const Json* value, const QString& message);
// Only a JSON boolean; serves the sample's "accepted".
bool requireBool(const Json* value);
// Items as trimmed text (numbers in decimal), empty ones dropped; not a list gives none.
QStringList parseStringList(const Json* value);
std::vector<double> parseDoubleList(const Json* value);
// Checked only: three rows of three numbers.
void parseMatrix3x3(const Json* value);
}  // namespace calibration_read
