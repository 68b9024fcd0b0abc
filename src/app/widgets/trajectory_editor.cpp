/*
 * Keeps the form's entries as raw text and turns them into a trajectory only when preview() or
 * generate() asks. Both go through generateTrajectory(), which reads the fields of the selected
 * shape, converts units and runs the matching generator with the limits of the speed preset. Bad
 * input travels as a TrajectoryGenerationError from read() or a generator up to one handler, which
 * reports it and yields null; the two buttons then leave their callbacks alone.
 */
#include "widgets/trajectory_editor.h"

#include "trajectory/circle_generator.h"
#include "trajectory/line_generator.h"
#include "trajectory/trajectory_generation_error.h"

#include <array>
#include <cmath>

namespace {

// The operator's degrees become radians with this factor, not π / 180.
constexpr double editorRadiansPerDegree = 3.14159 / 180.0;

struct Field {
    const char* key;
    const char* initial;
};

// The one source of the keys: fieldKeys() takes its order from here, and the constructor its
// starting texts. generateTrajectory() repeats the keys as literals, so a renamed key must change
// there too, or it reads as empty text and is refused.
constexpr std::array<Field, 15> fields{{
    {"centerX", "350"},
    {"centerY", "0"},
    {"centerZ", "250"},
    {"radius", "40"},
    {"normalX", "0"},
    {"normalY", "0"},
    {"normalZ", "1"},
    {"startAngle", "0"},
    {"endAngle", "270"},
    {"lineStartX", "300"},
    {"lineStartY", "0"},
    {"lineStartZ", "200"},
    {"lineEndX", "400"},
    {"lineEndY", "100"},
    {"lineEndZ", "200"},
}};

// The position is the index that selectSpeedMode() takes and speedModeIndex() returns. A name
// added here also needs a case in constraintsFor(), else it gets the limits of "normal".
const QStringList speedModes{QStringLiteral("safe"), QStringLiteral("normal"), QStringLiteral("sport")};

}  // namespace

const QStringList& TrajectoryEditorState::fieldKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const Field& field : fields) {
            list.append(QString::fromLatin1(field.key));
        }
        return list;
    }();
    return keys;
}

VelocityConstraints TrajectoryEditorState::constraintsFor(const QString& speedMode)
{
    if (speedMode == QLatin1String("safe")) {
        // In each of the three presets the second value is twice the first and the fourth twice
        // the third.
        return {0.1, 0.2, 0.5, 1.0};
    }
    if (speedMode == QLatin1String("sport")) {
        return {0.5, 1.0, 1.2, 2.4};
    }
    return {0.3, 0.6, 0.8, 1.6};
}

TrajectoryEditorState::TrajectoryEditorState(Mode initialMode, TrajectoryCallback onGenerate,
                                             TrajectoryCallback onPreview, NoticeCallback onError, QObject* parent)
    : QObject(parent),
      _mode(initialMode),
      _onGenerate(std::move(onGenerate)),
      _onPreview(std::move(onPreview)),
      _onError(std::move(onError))
{
    for (const Field& field : fields) {
        _texts.insert(QString::fromLatin1(field.key), QString::fromLatin1(field.initial));
    }
}

int TrajectoryEditorState::speedModeIndex() const
{
    return int(speedModes.indexOf(_speedMode));
}

void TrajectoryEditorState::selectMode(int mode)
{
    // The number comes from QML as a plain int, so it is checked before the cast; an unknown one
    // leaves the mode as it was.
    if (mode != int(Mode::Circle) && mode != int(Mode::Line)) {
        return;
    }
    _mode = Mode(mode);
    emit changed();
}

void TrajectoryEditorState::selectSpeedMode(int index)
{
    if (index < 0 || index >= speedModes.size()) {
        return;
    }
    _speedMode = speedModes[index];
    emit changed();
}

void TrajectoryEditorState::setText(const QString& key, const QString& text)
{
    // Only keys entered by the constructor are accepted, so the map never grows. No signal is sent
    // for the new text.
    if (_texts.contains(key)) {
        _texts.insert(key, text);
    }
}

void TrajectoryEditorState::preview()
{
    if (auto trajectory = generateTrajectory(); trajectory && _onPreview) {
        _onPreview(std::move(trajectory));
    }
}

void TrajectoryEditorState::generate()
{
    // The trajectory is built before the callback is checked, so bad entries are reported even
    // when no callback is set.
    if (auto trajectory = generateTrajectory(); trajectory && _onGenerate) {
        _onGenerate(std::move(trajectory));
    }
}

double TrajectoryEditorState::read(const QString& key) const
{
    // Decimal with a sign, an exponent or surrounding blanks; toDouble would also take "nan"
    // and "inf", which are no lengths.
    bool ok = false;
    const QString text = this->text(key);
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        // The message quotes the text as typed, before trimming.
        throw TrajectoryGenerationError(QStringLiteral("无效的数字 \"%1\"").arg(text));
    }
    return value;
}

std::shared_ptr<const Trajectory> TrajectoryEditorState::generateTrajectory()
{
    const VelocityConstraints constraints = constraintsFor(_speedMode);
    try {
        // Only the selected shape's fields are read, so a bad entry in the other one does not
        // block this one.
        if (_mode == Mode::Circle) {
            CircleGeneratorConfig config;
            // Millimetres become metres: 350 is passed on as 0.35.
            config.center = {read(QStringLiteral("centerX")) / 1000.0, read(QStringLiteral("centerY")) / 1000.0,
                             read(QStringLiteral("centerZ")) / 1000.0};
            config.radius = read(QStringLiteral("radius")) / 1000.0;
            // The normal is a direction, so it is not scaled like the lengths.
            config.normal = {read(QStringLiteral("normalX")), read(QStringLiteral("normalY")),
                             read(QStringLiteral("normalZ"))};
            config.startAngle = read(QStringLiteral("startAngle")) * editorRadiansPerDegree;
            // The initial 270 degrees become 270 * 3.14159 / 180 = 4.712385 radians.
            config.endAngle = read(QStringLiteral("endAngle")) * editorRadiansPerDegree;
            return std::make_shared<const Trajectory>(CircleGenerator(config).generate(constraints));
        }
        LineGeneratorConfig config;
        config.start = {read(QStringLiteral("lineStartX")) / 1000.0, read(QStringLiteral("lineStartY")) / 1000.0,
                        read(QStringLiteral("lineStartZ")) / 1000.0};
        config.end = {read(QStringLiteral("lineEndX")) / 1000.0, read(QStringLiteral("lineEndY")) / 1000.0,
                      read(QStringLiteral("lineEndZ")) / 1000.0};
        return std::make_shared<const Trajectory>(LineGenerator(config).generate(constraints));
    } catch (const TrajectoryGenerationError& error) {
        // The first bad field ends the reading, so one attempt gives at most one notice.
        // Exceptions of other types are not caught here and reach the caller.
        if (_onError) {
            _onError(error.message());
        }
        return nullptr;
    }
}
