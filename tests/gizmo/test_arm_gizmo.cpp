// The arm view's gizmo on the real renderer: what a drag sends to the arm, and what it must not.
#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "screens/arm_3d_view.h"
#include "support/recording_communicator.h"

#include "scene3d/objects.h"
#include "support/test_class.h"

#include <QTest>

#include <memory>

using namespace scene3d;

namespace {

// Drags the gizmo of a built arm view with scripted pointer events and checks the commands that
// reach a recording link. ArmGizmo puts link and pose into a provider scope and builds the view
// from it; ready() then waits for the load and aims the camera at the box, which has to come
// before pixels are computed. Points in the scene become pixels, the viewer hands these to the
// gizmo, and the box's new pose ends up as JSON text in the recorder. Layout, projection and
// pointer calls share this one size, so a computed pixel hits the point it was made from.
const QSize kSize(400, 300);

// The fixed tail of every gizmo command.
const QString kLimits = QStringLiteral(R"("max_vel":10.0,"max_acc":30.0,"max_jerk":50.0})");

// Sets the position and qw = 1 and leaves qx, qy and qz at what Pose itself starts with.
Pose poseAt(double x, double y, double z)
{
    Pose p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.qw = 1;
    return p;
}

// Members are destroyed in reverse order, so the view goes first, while the scope it was built on
// still exists. The recorder is held here as well as in the scope, which lets a test read its
// commands even after the communicator has been replaced.
struct ArmGizmo {
    ProviderScope scope;
    std::shared_ptr<RecordingCommunicator> link = std::make_shared<RecordingCommunicator>();
    std::unique_ptr<Arm3DViewState> state;

    // Link and pose go into the scope before the view is built, so the set-up already finds them.
    // Passing nullopt gives a view whose box has no pose to be placed from.
    explicit ArmGizmo(std::optional<Pose> pose, bool showGizmo = true)
    {
        scope.set(communicatorProvider, RobotCommunicatorPtr(link));
        scope.set(endEffectorPoseProvider, pose);
        Arm3DViewState::Options options;
        options.showGizmo = showGizmo;
        state = std::make_unique<Arm3DViewState>(options, scope);
        state->setLayoutSize(kSize.width(), kSize.height());
    }
    // Waits up to 10 s for the load to end. A failed load also ends the wait, so it is reported at
    // once instead of after the full time. Call it again after a reload or after the box was
    // placed elsewhere, because the camera is aimed only here.
    bool ready()
    {
        if (!testwait::until([this] { return state->phase() == "ready" || state->phase() == "failed"; }, 10000) ||
            state->phase() != "ready") {
            return false;
        }
        // A camera 2 m in front of the box along display +Z, the view's own aspect.
        PerspectiveCamera& camera = state->viewer()->camera();
        // A view built without a gizmo has no box; the camera then looks at the origin.
        const Eigen::Vector3d box = state->gizmoTarget() ? state->gizmoTarget()->worldPosition() : Eigen::Vector3d::Zero();
        camera.position = box + Eigen::Vector3d(0, 0, 2);
        camera.lookAt(box);
        camera.aspect = double(kSize.width()) / kSize.height();
        // A changed aspect has no effect on the projection matrix until it is computed again, and
        // pixelOf() reads that matrix.
        camera.updateProjectionMatrix();
        camera.updateMatrixWorld();
        // The controls get the same target as the camera, so both refer to the box.
        state->viewer()->controls()->target = box;
        if (state->gizmo()) {
            // The handles' scale follows the camera distance. Without this update worldScale()
            // would still belong to the old camera, and pixelAt() would miss the handles.
            state->gizmo()->update();
        }
        return true;
    }
    // Pixel of a point given in gizmo handle units around the box where it is now.
    QPointF pixelAt(const Eigen::Vector3d& units) const
    {
        // The offset is added along the world axes, whatever the box's rotation. It starts from
        // the box's present position, so the same units give another pixel once a drag has moved
        // the box.
        return pixelOf(state->gizmoTarget()->worldPosition() + units * state->gizmo()->worldScale());
    }
    // Projects to clip space, divides by w and maps -1..1 to pixels. Y is flipped because pixel
    // rows count downwards: a point in the middle of the view has x/w = y/w = 0 and gives (200,
    // 150), while y/w = 1 gives row 0.
    QPointF pixelOf(const Eigen::Vector3d& world) const
    {
        PerspectiveCamera& camera = state->viewer()->camera();
        const Eigen::Vector4d c = camera.projectionMatrix() * camera.viewMatrix() * world.homogeneous();
        return {(c.x() / c.w() + 1) / 2 * kSize.width(), (1 - c.y() / c.w()) / 2 * kSize.height()};
    }
    Viewer& viewer() const { return *state->viewer(); }
};

Json parsed(const QString& text)
{
    return Json::parse(text.toStdString());
}

// Lists the keys in the order Json iterates them. Comparing the whole list therefore fails on a
// missing key, an extra key and a changed order alike.
QStringList keysOf(const Json& j)
{
    QStringList keys;
    for (const auto& item : j.items()) {
        keys << QString::fromStdString(item.key());
    }
    return keys;
}

}  // namespace

class TestArmGizmo : public QObject {
    Q_OBJECT
private slots:
    // The box placed from the pose (0.3, 0.1, 0.2) sits at display (0.3, 0.2, -0.1); with no
    // rotation a drag start sends the pose back in the robot frame, the orientation turned by
    // +90° about X. Every move sends one command with the box's new x; the release one more.
    void translateDragSendsOneSetTfPerMove()
    {
        ArmGizmo g(poseAt(0.3, 0.1, 0.2));
        QVERIFY(g.ready());
        QVERIFY(g.state->gizmoTargetPlaced());
        QVERIFY((g.state->gizmoTarget()->position - Eigen::Vector3d(0.3, 0.2, -0.1)).norm() < 1e-12);
        // With the box's own rotation set to identity, the sent orientation is the frame change
        // alone: 90° about X has a half angle of 45°, so qw and qx are both about 0.7071.
        g.state->gizmoTarget()->setQuaternion(Eigen::Quaterniond::Identity());
        // Neither placing the box nor turning it from code counts as a drag.
        QVERIFY(g.link->commands().isEmpty());

        const Eigen::Vector3d start = g.state->gizmoTarget()->worldPosition();
        const double scale = g.state->gizmo()->worldScale();
        // Start and scale are captured before the press, so the pixels stay fixed in the scene.
        // pixelAt() would add the box's own movement to each step.
        auto pixel = [&](double u, double v) { return g.pixelOf(start + Eigen::Vector3d(u, v, 0) * scale); };
        QVERIFY(g.viewer().pointerDown(pixel(0.5, 0), kSize));
        // The camera controls are off while a handle is held, otherwise the same pointer moves
        // would reach them too. The release switches them on again.
        QVERIFY(!g.viewer().controls()->enabled);
        // The whole text is compared, so key order, number format and the limits at the end are
        // all part of the check.
        QCOMPARE(g.link->commands(),
                 QStringList{QStringLiteral(R"({"type":"set_tf","mode":"absolute","x":0.3,"y":0.1,"z":0.2,)"
                                            R"("qw":0.7071067811865476,"qx":0.7071067811865475,"qy":0.0,"qz":0.0,)") +
                             kLimits});

        const double steps[] = {0.1, 0.25, -0.2};
        for (double units : steps) {
            // The 0.05 units across the arrow must not show up in the pose; the checks on y and z
            // below would catch them.
            g.viewer().pointerMove(pixel(0.5 + units, 0.05), kSize);
        }
        // 0.3 is 0.5 - 0.2, the same place along X as the last move, so the release brings no new
        // x.
        g.viewer().pointerUp(pixel(0.3, 0.05), kSize);
        QVERIFY(g.viewer().controls()->enabled);
        const QStringList sent = g.link->commands();
        // One command for the press, three for the moves and one for the release.
        QCOMPARE(int(sent.size()), 1 + 3 + 1);
        const QStringList keys{"type", "mode", "x", "y", "z", "qw", "qx", "qy", "qz", "max_vel", "max_acc", "max_jerk"};
        for (int i = 1; i < sent.size(); ++i) {
            const Json j = parsed(sent[i]);
            QCOMPARE(keysOf(j), keys);
            QVERIFY2(sent[i].endsWith(kLimits), qPrintable(sent[i]));
            // Steps count from the grab point and do not add up: after 0.1 and 0.25 the third move
            // gives 0.3 - 0.2 * scale. Commands 1 to 4 use steps 0, 1, 2 and 2, since the release
            // has no step of its own.
            const double expectedX = 0.3 + steps[std::min(i - 1, 2)] * scale;
            // The pointer position has been through projection and back, so x is compared with a
            // tolerance.
            QVERIFY2(std::abs(j["x"].get<double>() - expectedX) < 1e-6, qPrintable(sent[i]));
            // Robot y is the negated display z and robot z is display y; a drag along X leaves
            // both alone.
            QCOMPARE(j["y"].get<double>(), 0.1);
            QCOMPARE(j["z"].get<double>(), 0.2);
        }
        // The release repeats the last pose.
        QCOMPARE(sent[4], sent[3]);
    }

    // Turning the box by 23° about its Z ring sends the orientation snapped to 20°.
    void rotationDragSnapsToTenDegrees()
    {
        ArmGizmo g(poseAt(0.3, 0.1, 0.2));
        QVERIFY(g.ready());
        g.state->gizmoTarget()->setQuaternion(Eigen::Quaterniond::Identity());
        // Switching to rotate also sets local axes and the 10° snap that this test relies on.
        g.state->switchMode(QStringLiteral("rotate"));
        g.state->gizmo()->update();
        // Points on a circle of one handle unit in the display's XY plane, which faces the camera.
        // The box is unrotated, so this is where its own Z ring lies.
        auto ring = [](double degrees) {
            return Eigen::Vector3d(std::cos(degrees * M_PI / 180), std::sin(degrees * M_PI / 180), 0);
        };
        QVERIFY(g.viewer().pointerDown(g.pixelAt(ring(45)), kSize));
        // From 45° to 68° the pointer turns by 23°; in steps of 10° that is 2.3, rounded to 2,
        // hence 20°.
        g.viewer().pointerMove(g.pixelAt(ring(68)), kSize);
        g.viewer().pointerUp(g.pixelAt(ring(68)), kSize);
        // Press, move and release each send one command; the last one carries the final
        // orientation.
        QCOMPARE(int(g.link->commands().size()), 3);
        const Json j = parsed(g.link->commands().last());
        const Eigen::Quaterniond sent(j["qw"].get<double>(), j["qx"].get<double>(), j["qy"].get<double>(), j["qz"].get<double>());
        // The frame change stands on the left and the box's own turn on the right. Swapping them
        // would turn about another axis, as the two rotations do not commute.
        const Eigen::Quaterniond expected = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX())) *
                                            Eigen::Quaterniond(Eigen::AngleAxisd(20 * M_PI / 180, Eigen::Vector3d::UnitZ()));
        // The angular distance treats q and -q as the same rotation, so the sign chosen for the
        // sent quaternion does not matter.
        QVERIFY2(sent.angularDistance(expected) < 1e-9, qPrintable(g.link->commands().last()));
        QCOMPARE(j["x"].get<double>(), 0.3);
    }

    // Hovering a handle and switching the mode move nothing on the arm.
    void hoverAndModeSwitchesSendNothing()
    {
        ArmGizmo g(poseAt(0.3, 0.1, 0.2));
        QVERIFY(g.ready());
        TransformGizmo& gizmo = *g.state->gizmo();
        // No button was pressed before this move, so it only hovers.
        g.viewer().pointerMove(g.pixelAt({0.5, 0, 0}), kSize);
        QCOMPARE(gizmo.hoveredAxis(), TransformGizmo::Axis::x);
        g.viewer().pointerMove(g.pixelAt({0.5, 0.5, 0}), kSize);
        QCOMPARE(gizmo.hoveredAxis(), TransformGizmo::Axis::none);

        g.state->switchMode(QStringLiteral("rotate"));
        QCOMPARE(gizmo.mode(), TransformGizmo::Mode::rotate);
        QCOMPARE(gizmo.space(), TransformGizmo::Space::local);
        QCOMPARE(gizmo.rotationSnap(), std::optional<double>(M_PI / 18));
        // Choosing the mode that is already set must stay silent as well.
        g.state->switchMode(QStringLiteral("rotate"));
        g.state->switchMode(QStringLiteral("translate"));
        QCOMPARE(gizmo.mode(), TransformGizmo::Mode::translate);
        QCOMPARE(gizmo.space(), TransformGizmo::Space::world);
        // The 10° snap belongs to rotate mode; going back to translate removes it.
        QVERIFY(!gizmo.rotationSnap());
        QVERIFY(g.link->commands().isEmpty());
    }

    // A new gizmo takes the view's mode with a 10° snap and world axes, also when a reload
    // brings back the rotate mode; the next switch sets space and snap for its mode.
    void setUpKeepsTheSnapAndWorldSpace_data()
    {
        QTest::addColumn<bool>("reloadInRotate");
        QTest::newRow("first set-up") << false;
        QTest::newRow("reload in rotate mode") << true;
    }
    void setUpKeepsTheSnapAndWorldSpace()
    {
        QFETCH(bool, reloadInRotate);
        using G = TransformGizmo;
        ArmGizmo g(poseAt(0.3, 0.1, 0.2));
        QVERIFY(g.ready());
        if (reloadInRotate) {
            g.state->switchMode(QStringLiteral("rotate"));
            DeviceConfig gripper;
            gripper.gripperEnabled = true;
            gripper.gripperModel = GripperModel::standardParallel;
            // Another gripper in the device configuration makes the view load its model again.
            g.scope.set(deviceConfigProvider, gripper);
            // Waiting for the reload to be counted comes first; ready() alone could be satisfied
            // by the phase left from the first load.
            QTRY_COMPARE(g.state->reloadCount(), 1);
            QVERIFY(g.ready());
        }
        // Taken only now, because the reload sets up a new gizmo and a reference from before would
        // point to the old one.
        const G& gizmo = *g.state->gizmo();
        QCOMPARE(gizmo.mode(), reloadInRotate ? G::Mode::rotate : G::Mode::translate);
        QCOMPARE(gizmo.space(), G::Space::world);
        QCOMPARE(gizmo.rotationSnap(), std::optional<double>(M_PI / 18));
        // After the reload the mode is rotate already, yet this call still has to change world to
        // local. switchMode() must therefore not return early when the mode is unchanged.
        g.state->switchMode(QStringLiteral("rotate"));
        QCOMPARE(gizmo.space(), G::Space::local);
        g.state->switchMode(QStringLiteral("translate"));
        QCOMPARE(gizmo.space(), G::Space::world);
        QVERIFY(!gizmo.rotationSnap());
        QVERIFY(g.link->commands().isEmpty());
    }

    // Without a live pose the box sits in the arm's base: dragging it must not send it there.
    // The first pose that arrives later places the box, and drags send again.
    void boxNeverPlacedSendsNothing()
    {
        ArmGizmo g(std::nullopt);
        QVERIFY(g.ready());
        QVERIFY(!g.state->gizmoTargetPlaced());
        // The press is accepted although the box was never placed: only sending is held back, not
        // the drag itself.
        QVERIFY(g.viewer().pointerDown(g.pixelAt({0.5, 0, 0}), kSize));
        g.viewer().pointerMove(g.pixelAt({0.8, 0, 0}), kSize);
        g.viewer().pointerUp(g.pixelAt({0.8, 0, 0}), kSize);
        QVERIFY(g.state->gizmoTarget()->position.x() > 0.01);  // the box itself moves
        QVERIFY(g.link->commands().isEmpty());

        // A pose with a NaN in it must not count as the first pose, or the box would be stuck at
        // an unusable position.
        Pose broken = poseAt(std::nan(""), 0, 0);
        g.scope.set(endEffectorPoseProvider, std::optional<Pose>(broken));
        QVERIFY(!g.state->gizmoTargetPlaced());

        g.scope.set(endEffectorPoseProvider, std::optional<Pose>(poseAt(0.25, 0, 0.3)));
        QVERIFY(g.state->gizmoTargetPlaced());
        QVERIFY((g.state->gizmoTarget()->position - Eigen::Vector3d(0.25, 0.3, 0)).norm() < 1e-12);
        // Later poses leave the box where it is, so the arm's own movement does not pull it away
        // from the user.
        g.scope.set(endEffectorPoseProvider, std::optional<Pose>(poseAt(0.1, 0.1, 0.1)));
        QVERIFY((g.state->gizmoTarget()->position - Eigen::Vector3d(0.25, 0.3, 0)).norm() < 1e-12);  // placed once
        // The box has jumped to its place since the first call, so the camera has to be aimed
        // again before pixels are computed.
        QVERIFY(g.ready());
        QVERIFY(g.viewer().pointerDown(g.pixelAt({0.5, 0, 0}), kSize));
        g.viewer().pointerUp(g.pixelAt({0.5, 0, 0}), kSize);
        // A press and a release without a move between them still send one command each.
        QCOMPARE(g.link->commandTypes(), (QStringList{"set_tf", "set_tf"}));
    }

    void withoutLinkTheBoxStillMoves()
    {
        ArmGizmo g(poseAt(0.3, 0.1, 0.2));
        QVERIFY(g.ready());
        // The link is taken away after the set-up. The recorder lives on in the fixture, so its
        // empty list shows that the drag did not use the old link.
        g.scope.set(communicatorProvider, RobotCommunicatorPtr());
        QVERIFY(g.viewer().pointerDown(g.pixelAt({0.5, 0, 0}), kSize));
        g.viewer().pointerMove(g.pixelAt({0.9, 0, 0}), kSize);
        g.viewer().pointerUp(g.pixelAt({0.9, 0, 0}), kSize);
        // The box started at x = 0.3, so a value above 0.31 proves a real movement.
        QVERIFY(g.state->gizmoTarget()->position.x() > 0.31);
        QVERIFY(g.link->commands().isEmpty());
    }

    void viewWithoutGizmoIgnoresSwitchMode()
    {
        ArmGizmo g(poseAt(0.3, 0.1, 0.2), false);
        QVERIFY(g.ready());
        QVERIFY(!g.state->gizmo());
        QVERIFY(!g.state->gizmoTarget());
        g.state->switchMode(QStringLiteral("rotate"));
        // This is the centre of the view, where ready() aimed the camera. With no gizmo there,
        // nobody takes the press.
        QVERIFY(!g.viewer().pointerDown(QPointF(200, 150), kSize));
        QVERIFY(g.link->commands().isEmpty());
    }

    // Calls the command builder directly: a finite pose yields a command, while one bad number in
    // the position or the rotation yields none.
    void nonFiniteBoxPoseIsNotSent()
    {
        QVERIFY(gizmoSetTfCommand({0.1, 0.2, 0.3}, Eigen::Quaterniond::Identity()));
        QVERIFY(!gizmoSetTfCommand({std::nan(""), 0.2, 0.3}, Eigen::Quaterniond::Identity()));
        // Eigen's constructor takes w first, so the infinity is in w.
        QVERIFY(!gizmoSetTfCommand({0.1, 0.2, 0.3}, Eigen::Quaterniond(std::numeric_limits<double>::infinity(), 0, 0, 0)));
    }
};

QUILLMOOR_TEST_MAIN(TestArmGizmo)
#include "test_arm_gizmo.moc"
