/*
 * Draws the tool path of the selected trajectory by posing the shared arm model through its frames
 * and reading toolPoint() after each. onSelection() runs once at construction and then on provider
 * changes; alreadyDrawn() filters repeats. draw() runs without a break from savePose() to
 * restorePose(), so the temporary poses are gone before it returns.
 */
#include "screens/arm_view/tool_path_layer.h"

#include "providers/trajectory_provider.h"
#include "utils/guarded_zone.h"

#include <algorithm>
#include <cmath>

using namespace scene3d;

ToolPathLayer::ToolPathLayer(ProviderScope& scope, QObject* context) : _scope(&scope)
{
    _subscription = scope.listen(selectedTrajectoryProvider, context, [this] {
        guarded_zone::run([this] { onSelection(); });
    });
    // Nothing is attached yet, so draw() stops early, but a selection already present is recorded
    // in _lastDrawn.
    onSelection();
}

ToolPathLayer::~ToolPathLayer()
{
    detach();
}

void ToolPathLayer::attach(Viewer& viewer, ArmModel& arm)
{
    _viewer = &viewer;
    _arm = &arm;
}

void ToolPathLayer::detach()
{
    removeLine();
    _viewer = nullptr;
    _arm = nullptr;
}

void ToolPathLayer::onSelection()
{
    const auto& selection = _scope->read(selectedTrajectoryProvider);
    if (!selection || selection->isEmpty()) {
        removeLine();
        // With the record gone, choosing the same trajectory again after clearing the selection
        // draws it again.
        _lastDrawn.reset();
        return;
    }
    if (alreadyDrawn(*selection)) {
        return;
    }
    // The copy shares its buffer with the provider's list. Kept in _lastDrawn, it holds that
    // buffer alive, so an equal data address in alreadyDrawn() does mean the same list.
    const QList<JointFrame> frames = *selection;
    draw(frames);
    _lastDrawn = frames;
}

bool ToolPathLayer::alreadyDrawn(const QList<JointFrame>& frames) const
{
    if (!_lastDrawn) {
        return false;
    }
    const QList<JointFrame>& last = *_lastDrawn;
    if (frames.constData() == last.constData() && frames.size() == last.size()) {
        return true;  // the very list drawn last
    }
    if (frames.size() != last.size()) {
        return false;
    }
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (frames[i].size() != last[i].size()) {
            return false;
        }
        // Joints 1 to 3 place the tool point enough to tell paths apart.
        for (qsizetype j = 0; j < std::min<qsizetype>(frames[i].size(), 3); ++j) {
            // Written as a negated <= so that NaN counts as a difference; a plain > would let it
            // pass as equal.
            if (!(std::abs(frames[i][j] - last[i][j]) <= 1e-6)) {
                return false;
            }
        }
    }
    return true;
}

void ToolPathLayer::draw(const QList<JointFrame>& frames)
{
    ++_draws;
    if (_line) {
        _line->removeFromParent();
        _line.reset();
    }
    if (!_arm || !_arm->endLink() || !_viewer || frames.isEmpty()) {
        return;
    }
    // The live pose comes back before the next frame is drawn.
    const ArmModel::SavedPose live = _arm->savePose();
    // pose() refreshes matrices from the joint downwards, so what lies above has to be current
    // first.
    _arm->root()->updateWorldMatrixFromRoot();
    std::vector<Eigen::Vector3d> points;
    points.reserve(size_t(frames.size()));
    for (const JointFrame& frame : frames) {
        // Only the values pose() will use are tested: a seventh value that is not finite does not
        // drop the frame.
        const qsizetype count = std::min<qsizetype>(frame.size(), 6);
        if (!std::all_of(frame.begin(), frame.begin() + count, [](double v) { return std::isfinite(v); })) {
            continue;  // a broken frame would poison the whole line
        }
        _arm->pose(armJointValues(frame));
        points.push_back(_arm->toolPoint());
    }
    _arm->restorePose(live);
    // One point makes no line, and the colour ramp below would divide by zero.
    if (points.size() < 2) {
        return;
    }
    std::vector<Eigen::Vector3f> colours;
    const double last = double(points.size() - 1);
    for (size_t i = 0; i < points.size(); ++i) {
        // With five points the second has t = 0.25 and the colour (0.25, 0.75, 0).
        const float t = float(double(i) / last);
        colours.emplace_back(t, 1.0f - t, 0.0f);  // green at the start, red at the end
    }
    auto material = std::make_shared<LineMaterial>();
    material->vertexColors = true;
    material->linewidth = 25;
    material->transparent = true;
    material->opacity = 1;
    _line = makeLine(lineGeometry(points, colours), material);
    _line->name = QStringLiteral("trajectory_line");
    _viewer->scene().add(_line);
    _viewer->requestRender();
}

void ToolPathLayer::removeLine()
{
    if (!_line) {
        return;
    }
    _line->removeFromParent();
    _line.reset();
    if (_viewer) {
        _viewer->requestRender();
    }
}
