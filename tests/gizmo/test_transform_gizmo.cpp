// The transform gizmo: picking, constant size, dragging, snapping, notifications, and drawing
// over the model on the real EGL context.
#include "scene3d/objects.h"
#include "scene3d/renderer.h"
#include "scene3d/transform_gizmo.h"
#include "support/test_class.h"

#include <QTest>

using namespace scene3d;
using Axis = TransformGizmo::Axis;
using Change = TransformGizmo::Change;
using Mode = TransformGizmo::Mode;

// Checks the gizmo by itself, without the arm view: a rig attaches it to a small box, turns points
// given in handle units into normalised screen coordinates and passes these to pick() or the
// pointer calls. The gizmo moves or turns the box and reports through two callbacks, whose calls
// the rig records in order. Handle scale depends on camera distance, so the camera must be placed
// and the gizmo updated before points are computed. The last test renders the scene and counts
// pixels. These declarations let the types pass through the tests' data tables.
Q_DECLARE_METATYPE(Eigen::Vector3d)
Q_DECLARE_METATYPE(TransformGizmo::Axis)
Q_DECLARE_METATYPE(TransformGizmo::Mode)

namespace {

// A camera on +Z looking at a box at the origin, with the gizmo attached to the box.
struct Rig {
    NodePtr scene = makeGroup();
    std::shared_ptr<PerspectiveCamera> camera = std::make_shared<PerspectiveCamera>(50, 1, 0.01, 100);
    std::shared_ptr<Drawable> box = makeMesh(boxGeometry(0.02, 0.02, 0.02), std::make_shared<StandardMaterial>(0x22C55E));
    // Declared after the camera, since members are initialised in this order and the gizmo is
    // built from it.
    TransformGizmo gizmo{camera};
    std::vector<Change> changes;
    std::vector<bool> draggings;

    explicit Rig(double distance = 2)
    {
        placeCamera(distance);
        scene->add(box);
        scene->add(gizmo.root());
        gizmo.attach(box.get());
        // The callbacks are set after attach(), so the records begin empty. They capture this, so
        // a rig has to stay where it was built and must not be copied or moved.
        gizmo.onChange = [this](Change c) { changes.push_back(c); };
        gizmo.onDraggingChanged = [this](bool d) { draggings.push_back(d); };
    }
    // The camera's matrices have to be current before the gizmo update, which derives the handles'
    // scale from the camera.
    void placeCamera(double distance)
    {
        camera->position = Eigen::Vector3d(0, 0, distance);
        camera->lookAt(Eigen::Vector3d::Zero());
        camera->updateMatrixWorld();
        gizmo.update();
    }
    // Gives coordinates from -1 to 1 with y upwards, the form pick() and the pointer calls take,
    // and not pixels.
    Eigen::Vector2d ndc(const Eigen::Vector3d& world) const
    {
        const Eigen::Vector4d c = camera->projectionMatrix() * camera->viewMatrix() * world.homogeneous();
        return c.head<2>() / c.w();
    }
    // A point given in handle units around the box.
    Eigen::Vector3d handlePoint(const Eigen::Vector3d& units) const
    {
        // Multiplying by the gizmo's scale keeps a point on its handle at every camera distance;
        // (1, 0, 0) stays at the tip of the X arrow.
        return box->worldPosition() + units * gizmo.worldScale();
    }
    Eigen::Vector2d at(const Eigen::Vector3d& units) const { return ndc(handlePoint(units)); }
};

// A point one handle unit from the centre in the XY plane, counted from +X towards +Y. That plane
// faces the rig's camera, so the Z ring is seen as a full circle.
Eigen::Vector3d onRing(double degrees)
{
    const double a = degrees * M_PI / 180;
    return {std::cos(a), std::sin(a), 0};
}

}  // namespace

class TestTransformGizmo : public QObject {
    Q_OBJECT
private slots:
    void pickFindsTheHandleUnderThePointer_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Eigen::Vector3d>("point");
        QTest::addColumn<Axis>("expected");
        QTest::newRow("x arrow") << Mode::translate << Eigen::Vector3d(0.6, 0, 0) << Axis::x;
        QTest::newRow("y arrow tip") << Mode::translate << Eigen::Vector3d(0, 0.95, 0) << Axis::y;
        // The camera looks along Z, so this arrow shrinks to a spot in the middle of the view, and
        // its centre is the place to pick it.
        QTest::newRow("z arrow end-on") << Mode::translate << Eigen::Vector3d(0, 0, 0) << Axis::z;
        QTest::newRow("between arrows") << Mode::translate << Eigen::Vector3d(0.5, 0.5, 0) << Axis::none;
        QTest::newRow("past the x arrow") << Mode::translate << Eigen::Vector3d(1.3, 0, 0) << Axis::none;
        // At 45° the pointer keeps clear of the other two rings, which are seen edge-on as lines
        // along the X and Y axes.
        QTest::newRow("z ring") << Mode::rotate << onRing(45) << Axis::z;
        // This point is about 0.42 units from the centre, well inside the ring's radius of 1.
        QTest::newRow("inside the rings") << Mode::rotate << Eigen::Vector3d(0.3, 0.3, 0) << Axis::none;
        QTest::newRow("scale x") << Mode::scale << Eigen::Vector3d(0.92, 0, 0) << Axis::x;
    }
    void pickFindsTheHandleUnderThePointer()
    {
        QFETCH(Mode, mode);
        QFETCH(Eigen::Vector3d, point);
        QFETCH(Axis, expected);
        Rig rig;
        rig.gizmo.setMode(mode);
        // Brings the handles up to date with the new mode before the ray is tested.
        rig.gizmo.update();
        QCOMPARE(rig.gizmo.pick(rayFromCamera(*rig.camera, rig.at(point))), expected);
    }

    // The arrow tip lands on the same screen point whatever the camera distance.
    void keepsItsSizeOnScreen()
    {
        Rig rig(1);
        const double near = rig.at({1, 0, 0}).x();
        rig.placeCamera(8);
        const double far = rig.at({1, 0, 0}).x();
        QVERIFY2(std::abs(near - far) < 1e-9, qPrintable(QStringLiteral("%1 vs %2").arg(near).arg(far)));
        // Equal values alone would also pass for a tip stuck at 0 or far outside the view, so the
        // size itself is bounded.
        QVERIFY(near > 0.05 && near < 0.6);  // a sensible part of the view
        rig.gizmo.setSize(2);
        // The tip lies in the plane through the box that faces the camera, where the distance from
        // the centre on screen grows in proportion to the size: twice the size, twice the x.
        QVERIFY(std::abs(rig.at({1, 0, 0}).x() - 2 * near) < 0.05);
    }

    // Dragging the X arrow moves the box along X only, by the pointer's travel along X.
    void translateDragFollowsTheAxis()
    {
        Rig rig;
        // Kept as a world point from before the press, so the moves below do not shift along with
        // the box.
        const Eigen::Vector3d grab = rig.handlePoint({0.5, 0, 0});
        QVERIFY(rig.gizmo.pointerDown(rig.ndc(grab)));
        QVERIFY(rig.gizmo.dragging());
        QCOMPARE(rig.gizmo.activeAxis(), Axis::x);
        QVERIFY(rig.gizmo.pointerMove(rig.ndc(grab + Eigen::Vector3d(0.1, 0.04, 0))));
        // Of the travel (0.1, 0.04) only the part along X counts.
        QVERIFY((rig.box->position - Eigen::Vector3d(0.1, 0, 0)).norm() < 1e-9);
        rig.gizmo.pointerMove(rig.ndc(grab + Eigen::Vector3d(-0.05, -0.2, 0)));
        // The travel is measured from the grab point, not from the previous move: the box lands at
        // -0.05, not at 0.1 - 0.05.
        QVERIFY((rig.box->position - Eigen::Vector3d(-0.05, 0, 0)).norm() < 1e-9);
        // The pointer is back at the grab point, but a release only ends the drag. It adds dragEnd
        // and no further dragMove.
        rig.gizmo.pointerUp(rig.ndc(grab));
        QVERIFY(!rig.gizmo.dragging());
        QCOMPARE(rig.changes, (std::vector<Change>{Change::dragStart, Change::dragMove, Change::dragMove, Change::dragEnd}));
        // The dragging callback reports the two changes of state and stays quiet during the moves.
        QCOMPARE(rig.draggings, (std::vector<bool>{true, false}));
        // The handles followed the box.
        QVERIFY((rig.gizmo.root()->position - rig.box->position).norm() < 1e-12);
    }

    void pressOutsideTheHandlesIsNotTaken()
    {
        Rig rig;
        QVERIFY(!rig.gizmo.pointerDown(rig.at({0.5, 0.5, 0})));
        QVERIFY(!rig.gizmo.dragging());
        QVERIFY(rig.changes.empty());
        // Once detached, the gizmo refuses even a press at the middle of the X arrow.
        rig.gizmo.detach();
        QVERIFY(!rig.gizmo.pointerDown(rig.at({0.5, 0, 0})));
    }

    // Snapping rounds to the nearest step, in both directions: 26 is 2.6 steps and becomes 3, -14
    // is -1.4 and becomes -1, and 4 falls back to 0.
    void rotateDragSnaps_data()
    {
        QTest::addColumn<double>("pointerDegrees");
        QTest::addColumn<bool>("snap");
        QTest::addColumn<double>("expectedDegrees");
        QTest::newRow("23 snaps to 20") << 23.0 << true << 20.0;
        QTest::newRow("26 snaps to 30") << 26.0 << true << 30.0;
        QTest::newRow("-14 snaps to -10") << -14.0 << true << -10.0;
        QTest::newRow("4 snaps to 0") << 4.0 << true << 0.0;
        QTest::newRow("23 free") << 23.0 << false << 23.0;
    }
    void rotateDragSnaps()
    {
        QFETCH(double, pointerDegrees);
        QFETCH(bool, snap);
        QFETCH(double, expectedDegrees);
        Rig rig;
        // A box already turned: local rings turn about its own Z.
        const Eigen::Quaterniond start(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
        // The starting angle of 0.3 rad is about 17.2° and no multiple of 10°. It shows that the
        // turn made by the drag is snapped, not the resulting angle: 17.2° + 20° stays 37.2°.
        rig.box->setQuaternion(start);
        rig.gizmo.setMode(Mode::rotate);
        rig.gizmo.setSpace(TransformGizmo::Space::local);
        rig.gizmo.setRotationSnap(snap ? std::optional<double>(M_PI / 18) : std::nullopt);
        rig.gizmo.update();
        // The edge-on rings turn with the box in local space, so the grab point turns too and
        // stays halfway between them, at about 62.2°.
        const double base = 45 + 0.3 * 180 / M_PI;
        QVERIFY(rig.gizmo.pointerDown(rig.at(onRing(base))));
        QCOMPARE(rig.gizmo.activeAxis(), Axis::z);
        rig.gizmo.pointerMove(rig.at(onRing(base + pointerDegrees)));
        rig.gizmo.pointerUp({});
        // Multiplying on the right applies the turn about the box's own axis.
        const Eigen::Quaterniond expected = start * Eigen::Quaterniond(Eigen::AngleAxisd(expectedDegrees * M_PI / 180, Eigen::Vector3d::UnitZ()));
        QVERIFY2(rig.box->quaternion().angularDistance(expected) < 1e-6,
                 qPrintable(QString::number(rig.box->quaternion().angularDistance(expected))));
        // A rotate drag must leave the position alone.
        QVERIFY(rig.box->position.norm() < 1e-12);
    }

    // Hovering lights the handle up and notifies once per change of the hovered handle.
    void hoverHighlightsOnChangeOnly()
    {
        // Works without a press; with no handle held, pointerMove() only updates the hover.
        Rig rig;
        // Handles are built per axis in mode order: the arrows are children 0, 3 and 6.
        auto colourOf = [&rig](Axis axis) {
            const size_t index = axis == Axis::x ? 0 : axis == Axis::y ? 3 : 6;
            // The cast relies on these children being drawables, and the index on the build order:
            // changing the order of the handles breaks this lookup.
            return static_cast<Drawable*>(rig.gizmo.root()->children()[index].get())->material->color;
        };
        QVERIFY(rig.gizmo.pointerMove(rig.at({0.5, 0, 0})));
        // Still on the same arrow, so the return value is false and no second notification
        // follows.
        QVERIFY(!rig.gizmo.pointerMove(rig.at({0.6, 0, 0})));
        QCOMPARE(rig.gizmo.hoveredAxis(), Axis::x);
        QVERIFY((colourOf(Axis::x) - Eigen::Vector3f(1, 1, 0)).norm() < 1e-6);
        QVERIFY((colourOf(Axis::y) - Eigen::Vector3f(0, 1, 0)).norm() < 1e-6);
        // Leaving a handle is a change as well, and the arrow gets its own colour back.
        QVERIFY(rig.gizmo.pointerMove(rig.at({0.5, 0.5, 0})));
        QCOMPARE(rig.gizmo.hoveredAxis(), Axis::none);
        QVERIFY((colourOf(Axis::x) - Eigen::Vector3f(1, 0, 0)).norm() < 1e-6);
        QCOMPARE(rig.changes, (std::vector<Change>{Change::hover, Change::hover}));
    }

    // The first four calls repeat the values a new gizmo starts with: translate, world axes, no
    // snap, size 1. The next four each change one of them and notify once.
    void settersNotifyRealChangesOnly()
    {
        Rig rig;
        rig.gizmo.setMode(Mode::translate);
        rig.gizmo.setSpace(TransformGizmo::Space::world);
        rig.gizmo.setRotationSnap(std::nullopt);
        rig.gizmo.setSize(1);
        QVERIFY(rig.changes.empty());
        rig.gizmo.setMode(Mode::rotate);
        rig.gizmo.setSpace(TransformGizmo::Space::local);
        rig.gizmo.setRotationSnap(M_PI / 18);
        rig.gizmo.setSize(1.5);
        // NaN is unequal to everything, itself included, so a plain comparison would take it for a
        // change. It is ignored and must add no notification.
        rig.gizmo.setSize(std::nan(""));
        QCOMPARE(rig.changes, (std::vector<Change>{Change::mode, Change::space, Change::rotationSnap, Change::size}));
    }

    // Drawn over the model: the X arrow shows inside an opaque cube that hides it in depth,
    // and the hovered arrow turns yellow.
    void drawnOverTheModelOnTheRealContext()
    {
        std::unique_ptr<Renderer> renderer;
        try {
            // Creating the renderer can throw, for instance when no context can be made; the test
            // then fails with that message instead of ending the program.
            renderer = std::make_unique<Renderer>();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        renderer->setSize(200, 200);
        renderer->setViewport(0, 0, 200, 200);
        Rig rig;
        // A grey cube from -0.5 to 0.5 around the small box. Its front face lies between the
        // camera and the arrow, so a normal depth test would hide the arrow.
        auto wall = makeMesh(boxGeometry(1, 1, 1), std::make_shared<BasicMaterial>(0x808080));
        rig.scene->add(wall);
        rig.gizmo.update();
        const Eigen::Vector2d p = rig.at({0.5, 0, 0});
        // Maps -1..1 to the 200 pixels of the frame and flips y, because image rows count from the
        // top.
        const QPoint pixel(int((p.x() + 1) / 2 * 200), int((1 - p.y()) / 2 * 200));
        // Pixels along the shaft's row near the point (the shaft is a few pixels thick).
        auto countAround = [&](auto test) {
            // Each call renders afresh, so a count shows the state of the gizmo at that moment.
            const QImage frame = renderer->render(*rig.scene, *rig.camera, Eigen::Vector3f::Zero());
            int n = 0;
            // Looks at seven pixels in one column across the shaft. One hit is enough for the
            // checks below, so rounding of the pixel position does no harm.
            for (int dy = -3; dy <= 3; ++dy) {
                n += test(frame.pixelColor(pixel + QPoint(0, dy))) ? 1 : 0;
            }
            return n;
        };
        // The limits leave room for shades near the pure colour. Yellow cannot pass as red, since
        // its green is above 200 and red allows less than 60.
        auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
        auto yellow = [](const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() < 60; };
        QVERIFY(countAround(red) > 0);
        rig.gizmo.pointerMove(p);
        // The hovered arrow must have changed colour completely at this spot, so no red is left
        // beside the yellow.
        QCOMPARE(countAround(red), 0);
        QVERIFY(countAround(yellow) > 0);
        rig.gizmo.detach();
        // After detaching only the cube shows here. Its channels are 0x80 = 128, so red values
        // from 118 to 138 pass and all seven pixels must lie in that range.
        QCOMPARE(countAround([](const QColor& c) { return std::abs(c.red() - 0x80) > 10; }), 0);
    }
};

QUILLMOOR_TEST_MAIN(TestTransformGizmo)
#include "test_transform_gizmo.moc"
