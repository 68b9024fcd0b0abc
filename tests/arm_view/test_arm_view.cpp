// The arm view on the real renderer: the generated models' node contract, posing, jaws, the
// VR marker, the camera frame, reloads and failures.
#include "support/arm_table_pose.h"

#include "providers/device_config_provider.h"
#include "providers/hand_eye_provider.h"
#include "providers/highlight_provider.h"
#include "providers/robot_provider.h"
#include "providers/vr_provider.h"
#include "screens/arm_3d_view.h"

#include "scene3d/gltf_loader.h"
#include "scene3d/objects.h"
#include "support/test_class.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace scene3d;

namespace {

// Layout size used wherever a test gives no other. The expected aspect 400.0 / 300.0 in
// replacedOptionsFitTheCameraAspect is written out as literals, so a change here has to be made
// there too.
const QSize kSize(400, 300);

// Keeps the two gripper fields in agreement: an empty model also switches the gripper off, and a
// given model switches it on.
DeviceConfig gripperConfig(std::optional<GripperModel> model)
{
    DeviceConfig c;
    c.gripperEnabled = model.has_value();
    c.gripperModel = model;
    return c;
}

// Turns a zero-based array into the provider's map, whose keys are the joint numbers 1 to 6: q[0]
// becomes the entry for joint 1. The other motor fields keep their defaults.
JointStates jointsFrom(const std::array<double, 6>& q)
{
    JointStates states;
    for (int i = 0; i < 6; ++i) {
        MotorState m;
        m.position = q[size_t(i)];
        states.insert(i + 1, m);
    }
    return states;
}

// Tool point in display coordinates, taken from the posed scene graph so that it can be compared
// with toolPointFromTable.
Eigen::Vector3d toolPointOf(Arm3DViewState& state)
{
    Node* end = state.endLink();
    // Posing changes local rotations, and no frame has been drawn since, so the matrices from the
    // root down are brought up to date before one is read.
    end->updateWorldMatrixFromRoot();
    const auto& p = arm_model::kToolPoint;
    // The trailing 1 makes the point homogeneous, so the translation of the end link counts as
    // well as its rotation.
    return (end->matrixWorld() * Eigen::Vector4d(p.x, p.y, p.z, 1)).head<3>();
}

// Owns one view state on a scope that the caller keeps alive. The constructor's layout size starts
// the set-up: with a large enough size the viewer exists at once, while the model load runs later
// from the event loop.
struct View {
    std::unique_ptr<Arm3DViewState> state;
    explicit View(ProviderScope& scope, Arm3DViewState::Options options = {}, QSize size = kSize)
        : state(std::make_unique<Arm3DViewState>(options, scope))
    {
        state->setLayoutSize(size.width(), size.height());
    }
    // True for "failed" as well as "ready", so it only says that loading is over. A test that
    // needs the model checks the phase or the bound nodes afterwards; false means that ten seconds
    // passed.
    bool waitSettled()
    {
        return testwait::until([this] { return state->phase() == "ready" || state->phase() == "failed"; }, 10000);
    }
    // Set up, shown, and the renderer at this size.
    bool shownAt(QSize size)
    {
        if (!waitSettled()) {
            return false;
        }
        // Mounting comes before the size because the renderer takes a size only once the view is
        // shown. The wait below then ends when exactly this size is recorded as applied.
        state->viewer()->setMounted(true);
        state->setLayoutSize(size.width(), size.height());
        return testwait::until([this, size] { return state->appliedRendererSize() == size; }, 5000);
    }
};

// Hands back the same scope so that a base-class initialiser can call it: the gripper is
// configured before the view is built, and the first load already picks the gripper model without
// a reload.
ProviderScope& withGripper(ProviderScope& scope)
{
    scope.set(deviceConfigProvider, gripperConfig(GripperModel::standardParallel));
    return scope;
}

// A shown view with a gripper configured, for counting the frames it renders.
struct ShownGripperView : View {
    explicit ShownGripperView(ProviderScope& scope) : View(withGripper(scope)) {}
    // Stricter than waitSettled: a failed load gives false here, since frame counts without a
    // model would prove nothing.
    bool readyAndShown()
    {
        if (!waitSettled() || state->phase() != "ready") {
            return false;
        }
        state->viewer()->setMounted(true);
        state->setLayoutSize(kSize.width(), kSize.height());  // the renderer takes the size once shown
        return true;
    }
    // Bounded wait until no frame is asked for.
    bool settled()
    {
        return testwait::until([this] { return !state->viewer()->renderPending(); }, 5000);
    }
    // A running total, not a count since some event. Tests read it once as a baseline and compare
    // later readings with it.
    int frames() const { return state->viewer()->framesRendered(); }
};

// The live cells as an idle arm streams them: positions unchanged, torque flickering.
void streamIdleState(ProviderScope& scope, int tick)
{
    JointStates joints = jointsFrom({0.1, 0.6, 2.1, 0, 0.2, 0});
    for (auto& m : joints) {
        m.torque = 0.01 * (tick % 3);
    }
    scope.get(jointStatesProvider).updateAll(joints);
    MotorState gripper;
    gripper.position = 1.0;
    gripper.torque = 0.02 * (tick % 2);
    scope.set(gripperStateProvider, std::optional<MotorState>(gripper));
    Pose pose;
    pose.x = 0.2 + 0.001 * tick;  // the camera frame is off: nothing shows the pose
    scope.set(endEffectorPoseProvider, std::optional<Pose>(pose));
}

// Selects which single change a row of visibleChangeDrawsThenIdles makes; a new value needs both a
// data row and a case in the switch there.
enum class VisibleChange { joint, gripper, highlight, cameraFrameSwitch, options };

}  // namespace

// Qt Test runs the private slots one by one and feeds each test from the _data slot of the same
// name, if there is one. The view tests build their own ProviderScope, so provider values do not
// carry over; the loader's search roots are static and do, which is why cleanup resets them.
class TestArmView : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test and data row, also when a check has failed and returned early. Without
    // it the temporary directory set by corruptModelShowsTheError would stay the search root for
    // the tests after it.
    void cleanup() { GltfLoader::setSearchRoots({QStringLiteral(":/")}); }

    void eachModelKeepsTheNodeContract_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("jaws");
        QTest::newRow("arm") << "assets/models/arm.glb" << false;
        QTest::newRow("T3") << "assets/models/arm_T3.glb" << true;
        QTest::newRow("T3S") << "assets/models/arm_T3S.glb" << true;
    }
    // Loads the files directly, without a view, so a broken model shows up here as a contract
    // failure and not as a posing error further down.
    void eachModelKeepsTheNodeContract()
    {
        QFETCH(QString, path);
        QFETCH(bool, jaws);
        const GlbLoadResult loaded = GltfLoader::load(path);
        QVERIFY2(loaded.root, qPrintable(loaded.error));
        // joint1 .. joint6 nested in a chain, each at rest with the identity rotation.
        Node* parent = nullptr;
        // The parent is null in the first round, so joint1 may hang anywhere below the root. After
        // the loop it holds joint6, which the jaw checks below rely on.
        for (int n = 1; n <= 6; ++n) {
            Node* joint = findByName(*loaded.root, QStringLiteral("joint%1").arg(n));
            QVERIFY(joint);
            QCOMPARE(joint->kind(), Node::Kind::mesh);
            // The angular distance treats q and -q as the same rotation, so the sign the file
            // stores does not matter. Identity at rest matters because posing writes absolute
            // Euler angles and would wipe out a rest rotation.
            QVERIFY(joint->quaternion().angularDistance(Eigen::Quaterniond::Identity()) < 1e-12);
            if (parent) {
                QCOMPARE(joint->parent(), parent);
            }
            parent = joint;
        }
        Node* left = findByName(*loaded.root, QStringLiteral("G_L"));
        Node* right = findByName(*loaded.root, QStringLiteral("G_R"));
        // The jaws come as a pair or not at all: the plain arm must have neither node, the gripper
        // models both.
        QCOMPARE(left != nullptr, jaws);
        QCOMPARE(right != nullptr, jaws);
        if (jaws) {
            QCOMPARE(left->parent(), parent);
            QCOMPARE(right->parent(), parent);
            // Closed at rest: the jaws sit on either side of the tool point, left towards -Z.
            QVERIFY(left->position.z() < 0 && right->position.z() > 0);
            // Together with the sign check this puts the left jaw between -0.01 and 0 on Z, almost
            // at the tool point. A model exported with open jaws would fail here.
            QVERIFY(std::abs(left->position.z()) < 0.01);
        }
    }

    void bindsJointsEndLinkAndJaws_data()
    {
        QTest::addColumn<int>("model");  // -1 none
        QTest::addColumn<QString>("asset");
        QTest::newRow("no gripper") << -1 << "assets/models/arm.glb";
        QTest::newRow("T3") << int(GripperModel::standardParallel) << "assets/models/arm_T3.glb";
        QTest::newRow("T3S") << int(GripperModel::compactParallel) << "assets/models/arm_T3S.glb";
    }
    void bindsJointsEndLinkAndJaws()
    {
        QFETCH(int, model);
        QFETCH(QString, asset);
        ProviderScope scope;
        // The row value -1 turns into an empty model, which gripperConfig reads as no gripper;
        // other values are cast back to the enum.
        scope.set(deviceConfigProvider,
                  gripperConfig(model < 0 ? std::nullopt : std::optional<GripperModel>(GripperModel(model))));
        View view(scope);
        QVERIFY(view.waitSettled());
        QCOMPARE(view.state->phase(), QStringLiteral("ready"));
        QCOMPARE(view.state->assetPath(), asset);
        for (int n = 1; n <= 6; ++n) {
            QVERIFY(view.state->jointNode(n));
            QVERIFY(view.state->halo(n));
        }
        // The end link is the joint 6 node itself, not a node below it, so toolPointOf measures in
        // the frame of joint 6.
        QCOMPARE(view.state->endLink(), view.state->jointNode(6));
        QCOMPARE(view.state->leftJaw() != nullptr, model >= 0);
    }

    // The initial joint target [0, 0.6, 2.1, 0, 0, 0] moves the tool point to where the
    // dimension table puts it, well away from the rest pose.
    void initialTargetMovesTheToolPoint()
    {
        ProviderScope scope;
        scope.set(deviceConfigProvider, gripperConfig(GripperModel::standardParallel));
        View view(scope);
        QVERIFY(view.waitSettled());
        const std::array<double, 6> rest{0, 0, 0, 0, 0, 0};
        const std::array<double, 6> initial{0.0, 0.6, 2.1, 0.0, 0.0, 0.0};
        // No joint state has arrived yet, so this step must leave the model at rest. It checks the
        // table at zero angles before the posed comparison relies on it.
        view.state->frameStep();
        QVERIFY((toolPointOf(*view.state) - toolPointFromTable(rest)).norm() < 1e-6);
        scope.get(jointStatesProvider).updateAll(jointsFrom(initial));
        view.state->frameStep();
        const Eigen::Vector3d posed = toolPointOf(*view.state);
        QVERIFY2((posed - toolPointFromTable(initial)).norm() < 1e-6,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(posed.x()).arg(posed.y()).arg(posed.z())));
        // Guards against a comparison that proves little: if the two poses lay close together, a
        // view that ignored the joint values could nearly match both.
        QVERIFY((posed - toolPointFromTable(rest)).norm() > 0.1);
        // Folded forward and down: the tool ends ahead of (display +X) and far below its rest place.
        QVERIFY(posed.x() > toolPointFromTable(rest).x() + 0.03);
        QVERIFY(posed.y() < toolPointFromTable(rest).y() - 0.2);
    }

    // Only the joint's own Euler angle is set; the other two stay.
    void jointTable_data()
    {
        QTest::addColumn<int>("joint");
        QTest::addColumn<int>("axis");
        QTest::addColumn<double>("expected");
        QTest::newRow("1 Y") << 1 << 1 << 0.5;
        QTest::newRow("2 Z") << 2 << 2 << 0.5;
        // Joint 3 turns against its display axis, so a motor position of 0.5 must appear as -0.5
        // about Z. The axis column counts 0 for X, 1 for Y and 2 for Z.
        QTest::newRow("3 Z reversed") << 3 << 2 << -0.5;
        QTest::newRow("4 Y") << 4 << 1 << 0.5;
        QTest::newRow("5 Z") << 5 << 2 << 0.5;
        QTest::newRow("6 X") << 6 << 0 << 0.5;
    }
    void jointTable()
    {
        QFETCH(int, joint);
        QFETCH(int, axis);
        QFETCH(double, expected);
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        Node* node = view.state->jointNode(joint);
        // Three different non-zero angles make an overwritten axis visible. For joint 3 at
        // position 0.5 the expected result is (0.1, 0.2, -0.5); a view that rebuilt the whole
        // rotation would lose the 0.1 and 0.2.
        node->setRotation({0.1, 0.2, 0.3});
        JointStates states;
        MotorState m;
        m.position = 0.5;
        // Only the joint under test is in the map, so the update also shows that a partial set of
        // joint states is accepted.
        states.insert(joint, m);
        scope.get(jointStatesProvider).updateAll(states);
        view.state->frameStep();
        Eigen::Vector3d want(0.1, 0.2, 0.3);
        want[axis] = expected;
        QVERIFY2((node->rotation() - want).norm() < 1e-9,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(node->rotation().x()).arg(node->rotation().y()).arg(node->rotation().z())));
    }

    void jawTravelFromGripperPosition_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("travel");
        // Stroke (2.2 closed, 0.01 open): position = 2.2 − 2.19·fraction.
        QTest::newRow("closed") << int(GripperModel::standardParallel) << 2.2 << 0.0;
        // The fraction is (2.2 - 1.105) / 2.19 = 0.5, and half of the full travel of 0.04 is 0.02
        // for each jaw.
        QTest::newRow("half") << int(GripperModel::standardParallel) << 1.105 << 0.02;
        QTest::newRow("open") << int(GripperModel::compactParallel) << 0.01 << 0.04;
        // Unclamped, the fraction would be 5.2 / 2.19, about 2.37, and would drive the jaws far
        // past their stroke. It is held at 1, which gives 0.04.
        QTest::newRow("beyond open clamps") << int(GripperModel::standardParallel) << -3.0 << 0.04;
        QTest::newRow("beyond closed clamps") << int(GripperModel::standardParallel) << 9.0 << 0.0;
    }
    void jawTravelFromGripperPosition()
    {
        QFETCH(int, model);
        QFETCH(double, position);
        QFETCH(double, travel);
        ProviderScope scope;
        scope.set(deviceConfigProvider, gripperConfig(GripperModel(model)));
        View view(scope);
        QVERIFY(view.waitSettled());
        // Copied by value before the gripper state is set, because travel is measured from the
        // closed rest position in the file and the node's own position is about to change.
        const Eigen::Vector3d leftRest = view.state->leftJaw()->position;
        const Eigen::Vector3d rightRest = view.state->rightJaw()->position;
        MotorState g;
        g.position = position;
        scope.set(gripperStateProvider, std::optional<MotorState>(g));  // the listener moves the jaws
        // The left jaw moves towards -Z and the right one by the same amount towards +Z, so the
        // gap grows by twice the travel. No frame step comes before this check: the listener must
        // have acted by the time set returns.
        QVERIFY((view.state->leftJaw()->position - (leftRest + Eigen::Vector3d(0, 0, -travel))).norm() < 1e-9);
        QVERIFY((view.state->rightJaw()->position - (rightRest + Eigen::Vector3d(0, 0, travel))).norm() < 1e-9);
    }

    void vrMarkerFollowsTheActiveSide()
    {
        ProviderScope scope;
        // The marker node is created only with this option; noVrMarkerWithoutTheOption checks the
        // opposite case.
        View view(scope, {.showVrTarget = true});
        QVERIFY(view.waitSettled());
        Node* marker = view.state->vrMarker();
        QVERIFY(marker);
        view.state->frameStep();
        QVERIFY(!marker->visible);
        const VrPoseMap pose{{"x", 0.3}, {"y", 0.1}, {"z", 0.2}, {"qw", 1}, {"qx", 0}, {"qy", 0}, {"qz", 0}};
        scope.set(vrLastSentPoseProvider(QStringLiteral("left")), std::optional<VrPoseMap>(pose));
        view.state->frameStep();
        QVERIFY(!marker->visible);  // "right" is active
        scope.set(vrActiveControllerProvider, QStringLiteral("left"));
        view.state->frameStep();
        QVERIFY(marker->visible);
        // Robot coordinates have Z up and the display has Y up, so (x, y, z) becomes (x, z, -y):
        // (0.3, 0.1, 0.2) lands at (0.3, 0.2, -0.1).
        QVERIFY((marker->position - Eigen::Vector3d(0.3, 0.2, -0.1)).norm() < 1e-12);
        // The sent orientation is the identity, so what remains is the turn of -90 degrees about X
        // that takes robot axes to display axes.
        const Eigen::Quaterniond want(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()));
        QVERIFY(marker->quaternion().angularDistance(want) < 1e-9);
        // The marker is visible at this point, so an incomplete pose must actively hide it;
        // leaving it at its last place would show an outdated target.
        scope.set(vrLastSentPoseProvider(QStringLiteral("left")), std::optional<VrPoseMap>(VrPoseMap{{"y", 1}, {"qw", 1}}));
        view.state->frameStep();
        QVERIFY(!marker->visible);  // no "x"
    }

    void noVrMarkerWithoutTheOption()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        QVERIFY(!view.state->vrMarker());
        QVERIFY(view.state->cameraFrameGroup());
    }

    // The camera frame shows only with the switch on, a result with a matrix, a pose, and a
    // finite outcome.
    void cameraFrameConditions_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("withMatrix");
        QTest::addColumn<bool>("withPose");
        QTest::addColumn<double>("entry");
        QTest::addColumn<double>("poseX");
        QTest::addColumn<bool>("shown");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("all there") << true << true << true << 0.05 << 0.3 << true;
        QTest::newRow("switch off") << false << true << true << 0.05 << 0.3 << false;
        QTest::newRow("no matrix") << true << false << true << 0.05 << 0.3 << false;
        QTest::newRow("no pose") << true << true << false << 0.05 << 0.3 << false;
        // A matrix or pose can be present and still hold a value that is not finite. Such a result
        // hides the frame, so NaN and infinity do not reach a node's position.
        QTest::newRow("NaN in matrix") << true << true << true << nan << 0.3 << false;
        QTest::newRow("infinite pose") << true << true << true << 0.05 << inf << false;
    }
    void cameraFrameConditions()
    {
        QFETCH(bool, switchOn);
        QFETCH(bool, withMatrix);
        QFETCH(bool, withPose);
        QFETCH(double, entry);
        QFETCH(double, poseX);
        QFETCH(bool, shown);
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        CalibrationResult result;
        result.resultId = QStringLiteral("r1");
        if (withMatrix) {
            // The entry is the Z translation in the last column; the rotation part is the
            // identity, which keeps the expected position easy to work out by hand.
            result.gripperToCameraMatrix = Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, entry}, {0, 0, 0, 1}}};
        }
        // The first field marks a result that is still being read. It is false here so that only
        // the conditions named in the row decide the outcome; cameraFrameButton covers the true
        // case.
        scope.get(activeHandEyeResultProvider).set(HandEyeResultState{false, result});
        scope.set(showCalibrationCameraFrameProvider, switchOn);
        if (withPose) {
            Pose pose;
            pose.x = poseX;
            pose.y = 0.1;
            pose.z = 0.4;
            scope.set(endEffectorPoseProvider, std::optional<Pose>(pose));
        }
        view.state->frameStep();
        QCOMPARE(view.state->cameraFrameGroup()->visible, shown);
        if (shown) {
            // The 0.05 is taken off, not added, as it is when the gripper-to-camera matrix is
            // inverted to place the camera: robot (0.3, 0.1, 0.4 - 0.05) becomes display (0.3,
            // 0.35, -0.1).
            QVERIFY((view.state->cameraFrameGroup()->position - Eigen::Vector3d(0.3, 0.35, -0.1)).norm() < 1e-9);
        }
    }

    void cameraFrameButton()
    {
        ProviderScope scope;
        // No layout size is given, so no viewer or model is needed: the button depends on the
        // providers alone.
        Arm3DViewState state({}, scope);
        QVERIFY(!state.cameraFrameAvailable());
        QCOMPARE(state.cameraFrameTooltip(), QStringLiteral("当前没有已应用标定结果，请先在手眼标定页点击“应用结果”"));
        state.toggleCameraFrame();
        QVERIFY(!scope.read(showCalibrationCameraFrameProvider));  // disabled: nothing flips
        CalibrationResult withoutMatrix;
        withoutMatrix.resultId = QStringLiteral("r0");
        // A result without a matrix counts as none, because there would be nothing to place the
        // frame with.
        scope.get(activeHandEyeResultProvider).set(HandEyeResultState{false, withoutMatrix});
        QVERIFY(!state.cameraFrameAvailable());
        CalibrationResult result;
        result.resultId = QStringLiteral("r1");
        result.gripperToCameraMatrix = Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        // The result is complete, but the loading flag wins: the button stays unavailable until
        // the same result arrives with the flag off.
        scope.get(activeHandEyeResultProvider).set(HandEyeResultState{true, result});
        QCOMPARE(state.cameraFrameTooltip(), QStringLiteral("正在读取已应用标定结果"));
        QVERIFY(!state.cameraFrameAvailable());
        scope.get(activeHandEyeResultProvider).set(HandEyeResultState{false, result});
        QCOMPARE(state.cameraFrameTooltip(), QStringLiteral("显示标定相机坐标系"));
        Arm3DViewState other({}, scope);  // every view shares the switch
        other.toggleCameraFrame();
        QVERIFY(state.cameraFrameShown());
        QCOMPARE(state.cameraFrameTooltip(), QStringLiteral("隐藏标定相机坐标系"));
    }

    // The halos follow the provider at once, without a frame step. Moving from joint 2 to 5 must
    // hide the old halo as well as show the new one, and an empty value hides the last.
    void highlightShowsOneHalo()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        scope.set(currentHighlightedJointProvider, std::optional<int>(2));
        QVERIFY(view.state->halo(2)->visible);
        scope.set(currentHighlightedJointProvider, std::optional<int>(5));
        QVERIFY(!view.state->halo(2)->visible);
        QVERIFY(view.state->halo(5)->visible);
        scope.set(currentHighlightedJointProvider, std::optional<int>());
        QVERIFY(!view.state->halo(5)->visible);
    }

    void jointNodeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("joint");  // 0 none
        QTest::newRow("joint3") << "joint3" << 3;
        QTest::newRow("JOINT2") << "JOINT2" << 2;
        QTest::newRow("Joint6") << "Joint6" << 6;
        QTest::newRow("joint7") << "joint7" << 0;
        QTest::newRow("joint0") << "joint0" << 0;
        // The whole name has to match: taking just the first digit would read joint12 as joint 1.
        // Case is ignored, and the digit must lie between 1 and 6.
        QTest::newRow("joint12") << "joint12" << 0;
        QTest::newRow("joint1_link") << "joint1_link" << 0;
    }
    void jointNodeNames()
    {
        QFETCH(QString, name);
        QFETCH(int, joint);
        // An empty result is mapped to 0, which is free to mean "none" because joint numbers start
        // at 1.
        QCOMPARE(armJointNumberFromNodeName(name).value_or(0), joint);
    }

    void tooSmallLayoutWaits_data()
    {
        QTest::addColumn<QSize>("size");
        // One short side is enough to hold the set-up back, even when the other is large.
        QTest::newRow("narrow") << QSize(50, 400);
        QTest::newRow("flat") << QSize(400, 50);
    }
    void tooSmallLayoutWaits()
    {
        QFETCH(QSize, size);
        ProviderScope scope;
        View view(scope, {}, size);
        QCOMPARE(view.state->phase(), QStringLiteral("waiting"));
        QCOMPARE(view.state->statusText(), QStringLiteral("等待 3D 视图尺寸就绪..."));
        QVERIFY(!view.state->viewer());
        // The limit lies between 50 and 51 for each side. Crossing it creates the viewer within
        // this call, while the model load is still to come, hence the loading text.
        view.state->setLayoutSize(51, 51);
        QVERIFY(view.state->viewer());
        QCOMPARE(view.state->statusText(), QStringLiteral("3D 视图加载中..."));
    }

    // Framing: camera at centre + (−0.9, 0.75, −0.9)·d with d from the box and 75°, then 50°.
    void framesTheModel()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        PerspectiveCamera& camera = view.state->viewer()->camera();
        QCOMPARE(camera.fov, 50.0);
        const Box3 box = view.state->modelRoot()->worldBoundingBox();
        // 75 * pi / 360 is half of 75 degrees in radians, so the box just fits that field of view
        // at the distance before the factor 1.35 adds a margin. For a largest side of 1 this gives
        // d of about 0.88.
        const double d = box.size().maxCoeff() / (2 * std::tan(75 * M_PI / 360)) * 1.35;
        const Eigen::Vector3d offset = camera.position - view.state->viewer()->controls()->target;
        // The orbit target also counts the halos, so the centre moves a little from the framed one.
        QVERIFY((offset.normalized() - Eigen::Vector3d(-0.9, 0.75, -0.9).normalized()).norm() < 0.05);
        QVERIFY(std::abs(offset.norm() - Eigen::Vector3d(-0.9 * d, 0.75 * d, -0.9 * d).norm()) < 0.05 * d);
        // The far plane has a floor of 100: with d = 1 the product is only 20 and the floor
        // applies, and the product takes over once d exceeds 5.
        QCOMPARE(camera.far, std::max(20 * d, 100.0));
        // The rendered frame shows the model on the background.
        const QImage frame = view.state->viewer()->renderNow();
        int modelPixels = 0;
        // Samples one pixel in sixteen, 7500 for a frame of 400 by 300. More than 100 of them must
        // differ from the background, which an empty scene would not reach.
        for (int y = 0; y < frame.height(); y += 4) {
            for (int x = 0; x < frame.width(); x += 4) {
                modelPixels += frame.pixelColor(x, y) != QColor(0x02, 0x06, 0x17) ? 1 : 0;
            }
        }
        QVERIFY2(modelPixels > 100, qPrintable(QString::number(modelPixels)));
    }

    void corruptModelShowsTheError()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("assets/models")));
        QFile file(dir.filePath(QStringLiteral("assets/models/arm.glb")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is passed explicitly because the text contains zero bytes, at which a plain C
        // string would end. The file starts with the glTF magic but no valid model follows.
        file.write("glTF\x02\0\0\0 this is not a model", 29);
        file.close();
        // Must come before the view is built, so that the usual relative path resolves to the
        // corrupt file.
        GltfLoader::setSearchRoots({dir.path()});
        ProviderScope scope;
        View view(scope);
        // Has to be registered before the load runs. It also acts as a check: Qt Test fails the
        // test if this exact message never arrives.
        QTest::ignoreMessage(QtDebugMsg, "[Arm3DView] setupScene failed: 模型加载失败: assets/models/arm.glb");
        QVERIFY(view.waitSettled());
        QCOMPARE(view.state->phase(), QStringLiteral("failed"));
        QCOMPARE(view.state->statusText(), QStringLiteral("3D 视图初始化失败"));
        QCOMPARE(view.state->errorText(), QStringLiteral("模型加载失败: assets/models/arm.glb"));
        QVERIFY(!view.state->modelRoot());
    }

    // Two switches before the next frame reload once, with the last path; the scene then holds
    // exactly one model.
    void gripperSwitchesCoalesceIntoOneReload()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        scope.set(deviceConfigProvider, gripperConfig(GripperModel::standardParallel));
        scope.set(deviceConfigProvider, gripperConfig(GripperModel::compactParallel));
        // The first load is not counted as a reload, so the two switches together must bring the
        // counter from 0 to 1, not 2.
        QTRY_COMPARE(view.state->reloadCount(), 1);
        QVERIFY(view.waitSettled());
        // Gives the event loop time to run a second reload if one were still queued; without the
        // wait the repeated check could pass too early.
        QTest::qWait(20);
        QCOMPARE(view.state->reloadCount(), 1);
        QCOMPARE(view.state->assetPath(), QStringLiteral("assets/models/arm_T3S.glb"));
        int models = 0;
        // Counts the nodes named "arm" in the whole scene. An old model left behind by the reload
        // would make it 2.
        view.state->viewer()->scene().traverse([&models](Node& n) { models += n.name == QLatin1String("arm") ? 1 : 0; });
        QCOMPARE(models, 1);
    }

    // A reload while the first load is still pending leaves exactly one model.
    void overlappingLoadsLeaveOneModel()
    {
        ProviderScope scope;
        View view(scope);  // the first load is scheduled, not run yet
        QVERIFY(view.state->viewer());
        scope.set(deviceConfigProvider, gripperConfig(GripperModel::standardParallel));
        QVERIFY(view.waitSettled());
        // The view may settle on one load while the other is still queued, so the late one gets a
        // chance to add its model before the count.
        QTest::qWait(30);
        QCOMPARE(view.state->assetPath(), QStringLiteral("assets/models/arm_T3.glb"));
        int models = 0;
        view.state->viewer()->scene().traverse([&models](Node& n) { models += n.name == QLatin1String("arm") ? 1 : 0; });
        QCOMPARE(models, 1);
        // The bound nodes must come from the gripper model as well: a plain arm bound last would
        // leave the jaw null.
        QVERIFY(view.state->leftJaw());
    }

    void viewDisposedDuringLoadIsSafe()
    {
        ProviderScope scope;
        {
            View view(scope);
            QVERIFY(view.state->viewer());
        }  // gone before its set-up runs
        // Lets the work queued by the destroyed view come due while the scope is still alive. A
        // callback that still used the view state would act on freed memory here.
        QTest::qWait(30);
        View again(scope);
        QVERIFY(again.waitSettled());
        QCOMPARE(again.state->phase(), QStringLiteral("ready"));
    }

    void severalViewsAtOnce()
    {
        ProviderScope scope;
        View a(scope);
        View b(scope, {.showVrTarget = true});
        QVERIFY(a.waitSettled());
        QVERIFY(b.waitSettled());
        // Set once on the shared scope; both views must pick it up when they render, without a
        // frame step of their own.
        scope.get(jointStatesProvider).updateAll(jointsFrom({0.3, 0, 0, 0, 0, 0}));
        const QImage fa = a.state->viewer()->renderNow();
        const QImage fb = b.state->viewer()->renderNow();
        QCOMPARE(fa.size(), kSize);
        // View b has a VR marker in its scene, but no pose was sent, so it stays hidden and the
        // images can match pixel for pixel.
        QCOMPARE(fa, fb);  // same scene, same camera
    }

    // Once its first frames are drawn a view whose live values do not move renders nothing,
    // also with the gripper bound and the arm streaming unchanged positions.
    void idleViewRendersNothing_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::newRow("quiet") << false;
        QTest::newRow("unchanged positions streamed") << true;
    }
    void idleViewRendersNothing()
    {
        QFETCH(bool, stream);
        ProviderScope scope;
        // Sent before the view exists, so the first pose belongs to the opening frames and the
        // later ticks repeat its positions.
        streamIdleState(scope, 0);
        ShownGripperView view(scope);
        QVERIFY(view.readyAndShown());
        QVERIFY(view.state->leftJaw());
        // At least one frame must have been drawn first; otherwise a view that never renders would
        // pass as idle.
        QTRY_VERIFY(view.frames() > 0);
        QVERIFY(view.settled());
        const int settled = view.frames();
        // Ten waits of 20 ms give at least 200 ms in both rows, so the quiet row is watched as
        // long as the streamed one.
        for (int tick = 1; tick <= 10; ++tick) {
            if (stream) {
                streamIdleState(scope, tick);
            }
            QTest::qWait(20);
        }
        QCOMPARE(view.frames(), settled);
        QVERIFY(!view.state->viewer()->renderPending());
    }

    // Each change that shows asks for a frame, after which the view is idle again.
    void visibleChangeDrawsThenIdles_data()
    {
        QTest::addColumn<VisibleChange>("change");
        QTest::newRow("joint moved") << VisibleChange::joint;
        QTest::newRow("gripper moved") << VisibleChange::gripper;
        QTest::newRow("joint highlighted") << VisibleChange::highlight;
        QTest::newRow("camera frame switched on") << VisibleChange::cameraFrameSwitch;
        QTest::newRow("options replaced") << VisibleChange::options;
    }
    void visibleChangeDrawsThenIdles()
    {
        QFETCH(VisibleChange, change);
        ProviderScope scope;
        streamIdleState(scope, 0);
        CalibrationResult result;
        result.resultId = QStringLiteral("r1");
        result.gripperToCameraMatrix = Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0.05}, {0, 0, 0, 1}}};
        // Result and pose are in place before the view is built, so in the camera frame row the
        // switch is the only missing condition and turning it on is enough to show the frame.
        scope.get(activeHandEyeResultProvider).set(HandEyeResultState{false, result});
        ShownGripperView view(scope);
        QVERIFY(view.readyAndShown());
        QVERIFY(view.settled());
        const int before = view.frames();
        switch (change) {
        case VisibleChange::joint:
            // Only joint 1 differs from the streamed idle pose, 0.4 instead of 0.1, so one moved
            // joint must be enough to ask for a frame.
            scope.get(jointStatesProvider).updateAll(jointsFrom({0.4, 0.6, 2.1, 0, 0.2, 0}));
            break;
        case VisibleChange::gripper: {
            MotorState gripper;
            // The idle state left the gripper at 1.0. Both values lie inside the stroke, so the
            // jaws really move; two positions clamped to the same end would show no change.
            gripper.position = 0.5;
            scope.set(gripperStateProvider, std::optional<MotorState>(gripper));
            break;
        }
        case VisibleChange::highlight:
            scope.set(currentHighlightedJointProvider, std::optional<int>(3));
            break;
        case VisibleChange::cameraFrameSwitch:
            scope.set(showCalibrationCameraFrameProvider, true);
            break;
        case VisibleChange::options:
            view.state->setProperty("showGizmo", true);
            break;
        }
        QTRY_VERIFY(view.frames() > before);
        QVERIFY(view.settled());
        const int after = view.frames();
        // Watches for frames that a change keeps asking for: the counter must stand still for
        // another 100 ms after the view has settled.
        QTest::qWait(100);
        QCOMPARE(view.frames(), after);
        if (change == VisibleChange::cameraFrameSwitch) {
            QVERIFY(view.state->cameraFrameGroup()->visible);
        }
    }

    // A page that replaces the options brings the camera back to the surface's aspect.
    void replacedOptionsFitTheCameraAspect()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.waitSettled());
        PerspectiveCamera& camera = view.state->viewer()->camera();
        QCOMPARE(camera.aspect, 400.0 / 300.0);
        // Puts in a wrong aspect by hand, so the check after the option change can pass only if
        // the view sets it again.
        camera.aspect = 1.0;
        camera.updateProjectionMatrix();
        view.state->setProperty("showVrTarget", true);
        QCOMPARE(camera.aspect, 400.0 / 300.0);
        // The horizontal scale is the vertical one divided by the aspect. This shows that the
        // projection matrix was rebuilt too, not just the aspect field.
        QCOMPARE(camera.projectionMatrix()(0, 0), camera.projectionMatrix()(1, 1) * 300.0 / 400.0);
    }

    void smallResizesAreIgnored()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.shownAt(QSize(500, 400)));
        // Rounds to 500 by 400, the size already applied, so there is nothing to do.
        view.state->setLayoutSize(500.4, 400.3);
        QTest::qWait(20);
        QCOMPARE(view.state->viewer()->renderer()->size(), QSize(500, 400));
        // Less than a pixel from the applied size, though it rounds to another whole pixel.
        view.state->setLayoutSize(500.6, 400.7);
        QTest::qWait(20);
        QCOMPARE(view.state->viewer()->renderer()->size(), QSize(500, 400));
        view.state->setLayoutSize(640, 480);
        // Follows the previous size before the event loop runs, so the two requests end in the
        // later one. The camera aspect must then match 600 by 450.
        view.state->setLayoutSize(600, 450);
        QTRY_COMPARE(view.state->appliedRendererSize(), QSize(600, 450));
        QCOMPARE(view.state->viewer()->camera().aspect, 600.0 / 450.0);
    }

    // The settle step after a window-metrics change goes the one resize way: it brings the
    // renderer to the layout size inside the hysteresis and records that size as applied.
    void metricsSettleResizesTheOneWay()
    {
        ProviderScope scope;
        View view(scope);
        QVERIFY(view.shownAt(QSize(500, 400)));
        // The same size that smallResizesAreIgnored shows to be skipped: 0.6 and 0.7 are under one
        // pixel. Only the metrics change that follows makes the renderer take it, rounded to 501
        // by 401.
        view.state->setLayoutSize(500.6, 400.7);
        view.state->windowMetricsChanged();
        QTRY_COMPARE(view.state->viewer()->renderer()->size(), QSize(501, 401));
        // The recorded size must move along with the renderer, since later layout sizes are
        // compared with it; a stale 500 by 400 would shift which resizes count as small.
        QCOMPARE(view.state->appliedRendererSize(), QSize(501, 401));
        QCOMPARE(view.state->viewer()->camera().aspect, 501.0 / 401.0);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestArmView)
#include "test_arm_view.moc"
