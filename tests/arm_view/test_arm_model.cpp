// The arm model's one posing step, used by the live frame and by the tool path alike.
#include "providers/robot_provider.h"
#include "providers/trajectory_provider.h"
#include "screens/arm_3d_view.h"
#include "screens/arm_view/arm_model.h"

#include "scene3d/objects.h"
#include "support/quiet_nan.h"
#include "support/test_class.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace scene3d;

namespace {

// Joint number to value, as a table column.
using Values = QMap<int, double>;

const double kInf = std::numeric_limits<double>::infinity();
// Every joint node starts a case turned by this, so a kept angle shows.
const Eigen::Vector3d kStart(0.1, 0.2, 0.3);

// Loads a fresh arm and turns its six joint nodes directly, not through pose(), so the arm has no
// posed values yet and an angle that pose() leaves alone can be told from zero.
std::unique_ptr<ArmModel> loadedArm()
{
    auto arm = ArmModel::load(kArmModelWithoutGripper, DeviceConfig{});
    for (int n = 1; n <= 6; ++n) {
        arm->jointNode(n)->setRotation(kStart);
    }
    return arm;
}

ArmJointValues valuesOf(const Values& map)
{
    return ArmJointValues(map.toStdMap());
}

}  // namespace

// Checks pose() joint by joint, the comparison made by wouldMove(), saving and restoring a pose,
// the conversion of frames to joint values, and that the trajectory line agrees with the live arm.
class TestArmModel : public QObject {
    Q_OBJECT
private slots:
    // Each joint turns its own Euler angle (3 reversed); a non-finite value, or a joint the
    // model does not have, leaves the nodes as they are.
    void poseTurnsEachJointsOwnAngle_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QList<Eigen::Vector3d>>("angles");  // joints 1..6 afterwards
        const Eigen::Vector3d s = kStart;
        // Each expected vector is kStart with one component replaced: y for joints 1 and 4, z for
        // 2, 3 and 5, x for 6. Joint 3 is given 0.7 and must end at -0.7.
        QTest::newRow("all six") << Values{{1, 0.5}, {2, -0.4}, {3, 0.7}, {4, 1.2}, {5, -0.3}, {6, 2.0}}
                                 << QList<Eigen::Vector3d>{{0.1, 0.5, 0.3}, {0.1, 0.2, -0.4}, {0.1, 0.2, -0.7},
                                                           {0.1, 1.2, 0.3}, {0.1, 0.2, -0.3}, {2.0, 0.2, 0.3}};
        // Joint 3 has a good value in the same table, so this also shows that one NaN does not
        // stop the rest from being posed.
        QTest::newRow("NaN keeps its joint") << Values{{2, kNan}, {3, 0.5}}
                                             << QList<Eigen::Vector3d>{s, s, {0.1, 0.2, -0.5}, s, s, s};
        QTest::newRow("infinite keeps its joint") << Values{{6, kInf}, {1, -kInf}}
                                                  << QList<Eigen::Vector3d>{s, s, s, s, s, s};
        // Numbers on both sides of 1 to 6 must be passed over and not land on a neighbouring
        // joint.
        QTest::newRow("no such joint") << Values{{0, 1.0}, {7, 1.0}, {12, 1.0}}
                                       << QList<Eigen::Vector3d>{s, s, s, s, s, s};
    }
    void poseTurnsEachJointsOwnAngle()
    {
        QFETCH(Values, values);
        QFETCH(QList<Eigen::Vector3d>, angles);
        // A fresh arm for each row, so no angle is carried over from the row before.
        auto arm = loadedArm();
        arm->pose(valuesOf(values));
        for (int n = 1; n <= 6; ++n) {
            const Eigen::Vector3d got = arm->jointNode(n)->rotation();
            // The whole vector is compared, so a turn of the wrong component fails as well. Joints
            // count from 1, the list from 0.
            QVERIFY2((got - angles[n - 1]).norm() < 1e-12,
                     qPrintable(QStringLiteral("joint %1: %2 %3 %4").arg(n).arg(got.x()).arg(got.y()).arg(got.z())));
        }
    }

    // What a live frame would change is judged against what the last pose put on the nodes.
    void wouldMoveComparesWithThePosedValues_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("moves");
        QTest::newRow("same values") << Values{{1, 0.5}, {2, 0.1}} << false;
        // Joint 1 is missing from the table, and a missing joint does not count as moved.
        QTest::newRow("a subset") << Values{{2, 0.1}} << false;
        QTest::newRow("one changed") << Values{{1, 0.5}, {2, 0.2}} << true;
        // This row and the next enclose the tolerance: 9e-7 must pass as noise, 2e-6 must count as
        // a move.
        QTest::newRow("noise below a micro-radian") << Values{{1, 0.5 + 9e-7}, {2, 0.1 - 9e-7}} << false;
        QTest::newRow("two micro-radians") << Values{{1, 0.5 + 2e-6}} << true;
        // Even zero counts as a move here, because joint 3 has no posed value to compare with.
        QTest::newRow("never posed") << Values{{3, 0.0}} << true;
        // pose() would skip such a value, so it cannot change the picture.
        QTest::newRow("NaN") << Values{{1, kNan}} << false;
        QTest::newRow("no such joint") << Values{{9, 1.0}} << false;
    }
    void wouldMoveComparesWithThePosedValues()
    {
        QFETCH(Values, values);
        QFETCH(bool, moves);
        auto arm = loadedArm();
        // The baseline for the rows; joints 3 to 6 are left unposed on purpose.
        arm->pose({{1, 0.5}, {2, 0.1}});
        QCOMPARE(arm->wouldMove(valuesOf(values)), moves);
    }

    // A temporary pose leaves nothing behind: angles, world matrices and the posed record.
    void savedPoseComesBack()
    {
        auto arm = loadedArm();
        // Joints 4 and 6 are left out, so the saved pose has gaps that the temporary pose below
        // fills.
        const ArmJointValues live{{1, 0.3}, {2, 0.6}, {3, 2.1}, {5, 0.2}};
        arm->pose(live);
        const Eigen::Vector3d tool = arm->toolPoint();
        const ArmModel::SavedPose saved = arm->savePose();
        arm->pose({{1, -1.0}, {2, 0.0}, {3, 0.4}, {4, 1.0}, {5, 0.0}, {6, 0.5}});
        // Makes sure the temporary pose really moved the tool; otherwise the checks after the
        // restore could pass without anything being restored.
        QVERIFY((arm->toolPoint() - tool).norm() > 0.01);
        arm->restorePose(saved);
        QVERIFY((arm->toolPoint() - tool).norm() < 1e-12);
        // Joint 4 was turned only by the temporary pose, so it must be back at its starting angle.
        QVERIFY((arm->jointNode(4)->rotation() - kStart).norm() < 1e-12);
        QVERIFY(!arm->wouldMove(live));
        // The temporary pose put exactly 1.0 on joint 4. If that were still on record, this would
        // answer false.
        QVERIFY(arm->wouldMove({{4, 1.0}}));
    }

    void frameValuesAreTheFirstSix()
    {
        const ArmJointValues eight = armJointValues(JointFrame{1, 2, 3, 4, 5, 6, 7, 8});
        // Values 7 and 8 of the frame are dropped, and the value at index 0 belongs to joint 1.
        QCOMPARE(int(eight.size()), 6);
        QCOMPARE(eight.at(1), 1.0);
        QCOMPARE(eight.at(6), 6.0);
        // A short frame gives only the joints it has; the missing ones are not filled with zeros.
        QCOMPARE(armJointValues(JointFrame{0.5, 0.25}), (ArmJointValues{{1, 0.5}, {2, 0.25}}));
    }

    // Both callers pose alike: each tool-path vertex is the tool point that the live frame shows
    // for the same joint values; a frame with a non-finite value draws no vertex.
    void toolPathVerticesAreTheLivePoses()
    {
        // The second frame holds a NaN and must leave no vertex; the fourth has a seventh value,
        // which must not disturb the six joints. That makes three vertices from four frames.
        const QList<JointFrame> frames{{0.0, 0.6, 2.1, 0.0, 0.0, 0.0},
                                       {0.4, kNan, 1.0, 0.0, 0.0, 0.0},
                                       {-0.7, 0.2, 0.9, 1.1, -0.5, 0.3},
                                       {1.3, -0.4, 0.3, -0.8, 1.2, 2.5, 9.0}};
        ProviderScope scope;
        scope.set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>(frames));
        Arm3DViewState::Options options;
        options.showTrajectory = true;
        auto state = std::make_unique<Arm3DViewState>(options, scope);
        state->setLayoutSize(400, 300);
        // Waits up to 10 seconds for the view to become ready, since the poses below need its
        // model.
        QVERIFY(testwait::until([&state] { return state->phase() == "ready"; }, 10000));
        // Cleared and set again, so that the selection also changes while the view is ready.
        scope.set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>());
        scope.set(selectedTrajectoryProvider, std::optional<QList<JointFrame>>(frames));
        Drawable* line = state->trajectoryLine();
        QVERIFY(line);
        QCOMPARE(int(line->geometry->vertexCount()), 3);
        int vertex = 0;
        for (const JointFrame& frame : frames) {
            // Skips the same frames as the line does, so `vertex`, which is advanced only for
            // drawn frames, stays in step with it.
            if (!std::all_of(frame.begin(), frame.end(), [](double v) { return std::isfinite(v); })) {
                continue;
            }
            JointStates states;
            // Feeds the pose in as motor states, the way a live frame gets it; index 0 becomes
            // joint 1.
            for (int j = 0; j < 6; ++j) {
                MotorState m;
                m.position = frame[j];
                states.insert(j + 1, m);
            }
            scope.get(jointStatesProvider).updateAll(states);
            // Run by hand, so the new joint states reach the nodes before the end link is read.
            state->frameStep();
            Node* end = state->endLink();
            end->updateWorldMatrixFromRoot();
            // homogeneous() appends a 1, so the link's translation is applied to the offset as
            // well as its rotation.
            const Eigen::Vector3d live = (end->matrixWorld() * kArmToolPointOffset.homogeneous()).head<3>();
            const auto& p = line->geometry->positions;
            const Eigen::Vector3d drawn(p[size_t(3 * vertex)], p[size_t(3 * vertex + 1)], p[size_t(3 * vertex + 2)]);
            // The tolerance is wider than the 1e-12 used above because the geometry stores its
            // positions as floats.
            QVERIFY2((drawn - live).norm() < 1e-6, qPrintable(QString::number(vertex)));
            ++vertex;
        }
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestArmModel)
#include "test_arm_model.moc"
