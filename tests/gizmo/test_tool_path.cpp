// The arm view's tool path of the selected taught trajectory on the real renderer.
#include "support/arm_table_pose.h"

#include "providers/device_config_provider.h"
#include "providers/trajectory_provider.h"
#include "screens/arm_3d_view.h"

#include "scene3d/objects.h"
#include "support/test_class.h"

#include <QTest>

#include <memory>

using namespace scene3d;

namespace {

using Frames = QList<JointFrame>;

// Selects taught trajectories through the provider and checks the line the view draws for them:
// one vertex per frame at the tool point, coloured from green to red. PathView owns scope and
// view; ramp() makes the frames, and this function gives the point expected for each of them. The
// view remembers the last selection and skips one that is equal in the first three joints, so the
// tests watch the draw counter as well as the line. Selections made before the model is ready
// follow the same record, which is why the order of select() and ready() matters.
Eigen::Vector3d toolPointOfFrame(const JointFrame& q)
{
    return toolPointFromTable({q[0], q[1], q[2], q[3], q[4], q[5]});
}

// Consecutive frames differ in the first three joints, so the path has a real extent. The offsets
// apply to every frame alike: one shifts only joint 2, the other only the last three joints, which
// lets a test change just one part of the comparison.
Frames ramp(int n, double joint2Offset = 0, double wristOffset = 0)
{
    Frames frames;
    for (int i = 0; i < n; ++i) {
        const double s = 0.1 * i;
        // For i = 2 without offsets the frame is {0.2, 0.6, 0.6, 0, 0.3, 0}.
        frames.append({s, 0.4 + s + joint2Offset, 0.8 - s, wristOffset, 0.3 + wristOffset, -wristOffset});
    }
    return frames;
}

// The scope is declared before the view and so outlives it.
struct PathView {
    ProviderScope scope;
    std::unique_ptr<Arm3DViewState> state;
    // The initial selection is in the scope before the view exists, which is how a test makes a
    // selection that arrives ahead of the model.
    explicit PathView(std::optional<Frames> initial = std::nullopt)
    {
        scope.set(selectedTrajectoryProvider, initial);
        Arm3DViewState::Options options;
        options.showTrajectory = true;
        state = std::make_unique<Arm3DViewState>(options, scope);
        state->setLayoutSize(400, 300);
    }
    // A failed load ends the wait early and gives false, the same as running out of time.
    bool ready()
    {
        return testwait::until([this] { return state->phase() == "ready" || state->phase() == "failed"; }, 10000) &&
               state->phase() == "ready";
    }
    void select(const std::optional<Frames>& frames) { scope.set(selectedTrajectoryProvider, frames); }
    // Colours are packed as three values per vertex: vertex 2 uses entries 6, 7 and 8. The line
    // must exist, as its pointer is not checked here.
    Eigen::Vector3f colour(int vertex) const
    {
        const auto& c = state->trajectoryLine()->geometry->colors;
        return {c[size_t(3 * vertex)], c[size_t(3 * vertex + 1)], c[size_t(3 * vertex + 2)]};
    }
    Eigen::Vector3d point(int vertex) const
    {
        const auto& p = state->trajectoryLine()->geometry->positions;
        return Eigen::Vector3d(p[size_t(3 * vertex)], p[size_t(3 * vertex + 1)], p[size_t(3 * vertex + 2)]);
    }
};

}  // namespace

class TestToolPath : public QObject {
    Q_OBJECT
private slots:
    void coloursRunFromGreenToRed_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<QList<float>>("reds");
        // An empty list stands for no line at all: a single frame has no second point to connect
        // to.
        QTest::newRow("one frame, no line") << 1 << QList<float>{};
        QTest::newRow("two frames") << 2 << QList<float>{0, 1};
        // Red at frame i is i / (n - 1), so five frames go up in steps of 0.25.
        QTest::newRow("five frames") << 5 << QList<float>{0, 0.25f, 0.5f, 0.75f, 1};
    }
    void coloursRunFromGreenToRed()
    {
        QFETCH(int, frames);
        QFETCH(QList<float>, reds);
        PathView v;
        QVERIFY(v.ready());
        // Read before the selection, because computing the path puts the model's joints through
        // each frame.
        const Eigen::Vector3d jointRest = v.state->jointNode(2)->rotation();
        v.select(ramp(frames));
        if (reds.isEmpty()) {
            QVERIFY(!v.state->trajectoryLine());
            return;
        }
        Drawable* line = v.state->trajectoryLine();
        // Stops the test here if no line was drawn; the checks below use the pointer.
        QVERIFY(line);
        QCOMPARE(line->kind(), Node::Kind::line);
        QCOMPARE(int(line->geometry->vertexCount()), frames);
        QVERIFY(line->material->vertexColors);
        // The cast relies on the line's material being a LineMaterial.
        QCOMPARE(static_cast<LineMaterial*>(line->material.get())->linewidth, 25.0f);
        for (int i = 0; i < frames; ++i) {
            // Green is what red leaves over: frame 1 of five is (0.25, 0.75, 0).
            QVERIFY((v.colour(i) - Eigen::Vector3f(reds[i], 1 - reds[i], 0)).norm() < 1e-6);
            // Each vertex is the tool point of its frame's pose.
            QVERIFY2((v.point(i) - toolPointOfFrame(ramp(frames)[i])).norm() < 1e-5, qPrintable(QString::number(i)));
        }
        // The line hangs directly in the scene and not below a joint, so its vertices are scene
        // coordinates and stay put when the arm moves.
        QCOMPARE(line->parent(), &v.state->viewer()->scene());
        // The live pose is put back after the path was computed.
        QVERIFY((v.state->jointNode(2)->rotation() - jointRest).norm() < 1e-12);
    }

    // Frames equal in joints 1 to 3 (within 1e-6) count as the path already drawn.
    void sameTrajectorySkipsTheRedraw()
    {
        PathView v;
        QVERIFY(v.ready());
        v.select(ramp(4));
        Drawable* first = v.state->trajectoryLine();
        QVERIFY(first);
        // Only differences of the counter are compared, so the test does not depend on its value
        // after the first selection.
        const int draws = v.state->trajectoryDrawCount();

        // The wrist values are ignored by the comparison, so even a change of 0.5 in them is no
        // new path.
        v.select(ramp(4, 0, 0.5));  // the wrist differs only
        v.select(ramp(4, 5e-7));    // joint 2 within the tolerance
        QCOMPARE(v.state->trajectoryDrawCount(), draws);
        // The same object is still there: the line was neither replaced nor rebuilt.
        QCOMPARE(v.state->trajectoryLine(), first);

        // 1e-5 is ten times the tolerance, so this counts as another path.
        v.select(ramp(4, 1e-5));  // joint 2 moved
        QCOMPARE(v.state->trajectoryDrawCount(), draws + 1);
        QVERIFY(v.state->trajectoryLine() != first);

        // The four shared frames are equal to the drawn ones; the length alone makes it different.
        v.select(ramp(5, 1e-5));  // one frame more
        QCOMPARE(v.state->trajectoryDrawCount(), draws + 2);
        QCOMPARE(int(v.state->trajectoryLine()->geometry->vertexCount()), 5);
    }

    void emptySelectionAndClearRemoveTheLine()
    {
        PathView v;
        QVERIFY(v.ready());
        v.select(ramp(3));
        QVERIFY(v.state->trajectoryLine());
        // An empty list is a selection without frames, unlike nullopt, which is no selection; here
        // too the line goes away.
        v.select(Frames{});
        QVERIFY(!v.state->trajectoryLine());
        v.select(ramp(3));  // drawn again: the empty selection cleared the record
        QVERIFY(v.state->trajectoryLine());
        // Clearing does more than remove the line: it also resets the provider, so the selection
        // itself is gone for its other readers.
        v.state->clearTrajectory();
        QVERIFY(!v.state->trajectoryLine());
        QVERIFY(!v.scope.read(selectedTrajectoryProvider));
    }

    // A selection that came while no model was there (before the set-up, or drawn before a
    // reload, which removes the line) stays recorded as drawn: it is not drawn when the model
    // arrives, nor when the same trajectory is selected again; another one is drawn.
    void recordedSelectionIsNotDrawnAgain_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::newRow("selected before the set-up") << false;
        QTest::newRow("drawn before a reload") << true;
    }
    void recordedSelectionIsNotDrawnAgain()
    {
        QFETCH(bool, reload);
        // Without the reload the three frames are in the scope before the view is built; with it
        // the view starts with nothing selected and gets them once it is ready.
        PathView v(reload ? std::nullopt : std::optional<Frames>(ramp(3)));
        QVERIFY(v.ready());
        if (reload) {
            v.select(ramp(3));
            QVERIFY(v.state->trajectoryLine());
            DeviceConfig gripper;
            gripper.gripperEnabled = true;
            gripper.gripperModel = GripperModel::standardParallel;
            v.scope.set(deviceConfigProvider, gripper);
            // Waits until the reload is counted, so the missing line below is the reload's doing
            // and ready() then refers to the new model.
            QTRY_COMPARE(v.state->reloadCount(), 1);
            QVERIFY(!v.state->trajectoryLine());
            QVERIFY(v.ready());
        }
        // Taken after the model is there, so a draw caused by the next selection would show as a
        // difference.
        const int draws = v.state->trajectoryDrawCount();
        QVERIFY(!v.state->trajectoryLine());
        v.select(ramp(3));  // an equal copy of the recorded selection
        QVERIFY(!v.state->trajectoryLine());
        QCOMPARE(v.state->trajectoryDrawCount(), draws);
        // One frame more than the record, so the comparison fails and the view draws again.
        v.select(ramp(4));
        QVERIFY(v.state->trajectoryLine());
        QCOMPARE(int(v.state->trajectoryLine()->geometry->vertexCount()), 4);
    }

    // Builds the view by hand, because PathView turns the tool path on. With default options a
    // selection must leave the line pointer null.
    void viewWithoutToolPathIgnoresSelection()
    {
        ProviderScope scope;
        Arm3DViewState state(Arm3DViewState::Options{}, scope);
        state.setLayoutSize(400, 300);
        QVERIFY(testwait::until([&state] { return state.phase() == "ready"; }, 10000));
        scope.set(selectedTrajectoryProvider, std::optional<Frames>(ramp(3)));
        QVERIFY(!state.trajectoryLine());
    }
};

QUILLMOOR_TEST_MAIN(TestToolPath)
#include "test_tool_path.moc"
