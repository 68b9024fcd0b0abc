/*
 * Presents a contiguous run of the pose axes to QML as list rows, joining a fixed table of labels,
 * limits and colours with the current values. The first axis plus the row number indexes both the
 * table and the value array. The owner hands the whole array to update(), which stores and
 * announces just the rows that differ. describe() yields the same fields as a map for one axis,
 * without needing a model.
 */
#include "screens/pose_axes_model.h"

#include "utils/number_text.h"

#include <QColor>

namespace {

struct PoseAxisInfo {
    const char* label;
    const char* cardTitle;
    double min;
    double max;
    const char* color;
};

// In the order of PoseControlScreenState::Axis.
constexpr std::array<PoseAxisInfo, 6> poseAxisInfo{{
    {"X", "X (mm)", -500, 500, "#F44336"},
    {"Y", "Y (mm)", -500, 500, "#4CAF50"},
    {"Z", "Z (mm)", 0, 700, "#2196F3"},
    {"RX", "RX", -180, 180, "#F44336"},
    {"RY", "RY", -180, 180, "#4CAF50"},
    {"RZ", "RZ", -180, 180, "#2196F3"},
}};

// Axes from this index on are angles in degrees and the lower ones lengths in millimetres; both
// text helpers branch on it.
constexpr int firstAngleAxis = 3;

QString poseCardText(int axis, double value)
{
    return axis >= firstAngleAxis ? number_text::fixed(value, 1) + QStringLiteral("°") : number_text::fixed(value, 0);
}

// On axis 4 a value of 45 reads "45.0°" on card and slider alike; on axis 0 a value of 250 reads
// "250" on the card and "250 mm" here.
QString poseSliderText(int axis, double value)
{
    return axis >= firstAngleAxis ? poseCardText(axis, value) : poseCardText(axis, value) + QStringLiteral(" mm");
}

}  // namespace

PoseAxesModel::PoseAxesModel(int firstAxis, int count, const Values& values, QObject* parent)
    : QAbstractListModel(parent), _first(firstAxis), _count(count), _values(values)
{
}

int PoseAxesModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is one of the rows, and rows of a flat list have no children.
    return parent.isValid() ? 0 : _count;
}

QVariant PoseAxesModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    // With a first axis of 3, row 1 is axis 4 (RY). checkIndex bounds the row only by _count, so
    // the constructor's range must stay within axes 0 to 5.
    const int axis = _first + index.row();
    const PoseAxisInfo& info = poseAxisInfo[size_t(axis)];
    const double value = _values[size_t(axis)];
    switch (role) {
    case AxisRole:
        return axis;
    case LabelRole:
        return QString::fromLatin1(info.label);
    case CardTitleRole:
        return QString::fromLatin1(info.cardTitle);
    case ValueRole:
        return value;
    case CardTextRole:
        return poseCardText(axis, value);
    case SliderTextRole:
        return poseSliderText(axis, value);
    case MinRole:
        return info.min;
    case MaxRole:
        return info.max;
    case ColorRole:
        return QColor(QString::fromLatin1(info.color));
    default:
        return {};
    }
}

QHash<int, QByteArray> PoseAxesModel::roleNames() const
{
    return {
        {AxisRole, "axis"},         {LabelRole, "label"},         {CardTitleRole, "cardTitle"},
        {ValueRole, "value"},       {CardTextRole, "cardText"},   {SliderTextRole, "sliderText"},
        {MinRole, "min"},           {MaxRole, "max"},             {ColorRole, "axisColor"},
    };
}

void PoseAxesModel::update(const Values& values)
{
    for (int row = 0; row < _count; ++row) {
        const size_t axis = size_t(_first + row);
        // The comparison is exact, so even the smallest change is announced.
        if (_values[axis] == values[axis]) {
            continue;
        }
        // Stored before the signal, because a view answers dataChanged by reading data() again.
        _values[axis] = values[axis];
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {ValueRole, CardTextRole, SliderTextRole});
    }
}

QVariantMap PoseAxesModel::describe(int axis, double value)
{
    // The axis indexes the table directly and must be 0 to 5.
    const PoseAxisInfo& info = poseAxisInfo[size_t(axis)];
    return {
        {QStringLiteral("axis"), axis},
        {QStringLiteral("label"), QString::fromLatin1(info.label)},
        {QStringLiteral("cardTitle"), QString::fromLatin1(info.cardTitle)},
        {QStringLiteral("value"), value},
        {QStringLiteral("cardText"), poseCardText(axis, value)},
        {QStringLiteral("sliderText"), poseSliderText(axis, value)},
        {QStringLiteral("min"), info.min},
        {QStringLiteral("max"), info.max},
        {QStringLiteral("axisColor"), QColor(QString::fromLatin1(info.color))},
    };
}
