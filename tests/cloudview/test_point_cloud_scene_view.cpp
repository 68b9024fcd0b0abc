// The point-cloud scene view on the real renderer: loading and reloading the layers, framing,
// pose-frame overlays, the ghost arm, and what reaches the screen.
#include "support/ply_writer.h"

#include "providers/device_config_provider.h"
#include "providers/robot_provider.h"
#include "widgets/point_cloud_scene_view.h"

#include "scene3d/objects.h"
#include "scene3d/orbit_controls.h"
#include "support/test_class.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>
#include <memory>

using namespace scene3d;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

const QSize kSize(200, 150);

std::vector<PlyPoint> line(int count, float length, std::array<unsigned char, 3> color = {200, 200, 200})
{
    std::vector<PlyPoint> points;
    for (int i = 0; i < count; ++i) {
        PlyPoint p;
        p.position = {length * float(i) / float(std::max(1, count - 1)), 0, 0};
        p.color = color;
        points.push_back(p);
    }
    return points;
}

// A flat square of points in the robot's XY plane (the display floor), centred on the origin.
std::vector<PlyPoint> square(float side, int perSide, std::array<unsigned char, 3> color, float z = 0)
{
    std::vector<PlyPoint> points;
    for (int i = 0; i < perSide; ++i) {
        for (int j = 0; j < perSide; ++j) {
            PlyPoint p;
            p.position = {side * (float(i) / float(perSide - 1) - 0.5f), side * (float(j) / float(perSide - 1) - 0.5f), z};
            p.color = color;
            points.push_back(p);
        }
    }
    return points;
}

QList<QList<double>> translation(double x, double y, double z)
{
    return {{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}, {0, 0, 0, 1}};
}

SceneFrameOverlay overlay(const QString& label, double axisScale = 1.0, bool gripper = false,
                          std::optional<double> opening = std::nullopt)
{
    SceneFrameOverlay o;
    o.label = label;
    o.matrix = translation(0.1, 0.2, 0.3);
    o.color = 0xFFEF4444;
    o.axisScale = axisScale;
    o.showGhostGripper = gripper;
    o.gripperOpeningMm = opening;
    return o;
}

Node* childNamed(Node& parent, const QString& name, int nth = 0)
{
    for (const auto& child : parent.children()) {
        if (child->name == name && nth-- == 0) {
            return child.get();
        }
    }
    return nullptr;
}

int countNodes(Node& root, const std::function<bool(Node&)>& test)
{
    int n = 0;
    root.traverse([&](Node& node) { n += test(node) ? 1 : 0; });
    return n;
}

struct Fixture {
    QTemporaryDir dir;
    ProviderScope scope;
    std::unique_ptr<PointCloudSceneViewState> view;

    QString write(const QString& name, const std::vector<PlyPoint>& points)
    {
        const QString path = dir.filePath(name);
        if (!writePlyPointCloud(path, points)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    // A view set up with these parameters, its loads finished.
    bool open(const QString& scenePath, bool showArm = false,
              const std::function<void(PointCloudSceneViewState&)>& more = {})
    {
        view = std::make_unique<PointCloudSceneViewState>(scope);
        view->setShowArmModel(showArm);
        view->setScenePath(scenePath);
        if (more) {
            more(*view);
        }
        view->setLayoutSize(kSize.width(), kSize.height());
        return settle() && view->lastAppliedSize() == kSize;
    }
    bool settle()
    {
        return testwait::until([this] { return view->settled() || (view->viewer() && !view->errorText().isEmpty() && !view->loading()); },
                               20000) &&
               testwait::until([this] { return view->settled() || !view->errorText().isEmpty(); }, 20000);
    }
    QImage render() { return view->viewer()->renderNow(); }
    uint64_t uploads() { return view->viewer()->renderer()->uploadCount(); }
};

int countPixels(const QImage& image, const std::function<bool(const QColor&)>& test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return n;
}

}  // namespace

class TestPointCloudSceneView : public QObject {
    Q_OBJECT
private slots:
    void framing_data()
    {
        QTest::addColumn<double>("extent");
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("far");
        QTest::newRow("0.5 m") << 0.5 << 0.5 / (2 * std::tan(25 * M_PI / 180)) * 1.15 << 24.66;
        QTest::newRow("single point") << 0.0 << 0.2 / (2 * std::tan(25 * M_PI / 180)) * 1.15 << 10.0;
        QTest::newRow("not a number") << std::nan("") << 0.2 / (2 * std::tan(25 * M_PI / 180)) * 1.15 << 10.0;
        QTest::newRow("tiny") << 1e-7 << 0.4 << 16.0;
        QTest::newRow("3 m") << 3.0 << 2.4 << 96.0;
        QTest::newRow("small, clamped up") << 0.05 << 0.22 << 10.0;
    }
    void framing()
    {
        QFETCH(double, extent);
        QFETCH(double, distance);
        QFETCH(double, far);
        const PointCloudFraming f = PointCloudSceneViewState::framingFor(extent);
        QVERIFY2(std::abs(f.distance - distance) < 1e-3, qPrintable(QString::number(f.distance)));
        QVERIFY2(std::abs(f.far - far) < 0.05, qPrintable(QString::number(f.far)));
        QCOMPARE(f.near, std::max(f.distance / 200, 0.01));
    }

    // The camera of a loaded 0.5 m cloud stands where the table says, looking at its centre.
    void loadedSceneIsFramed()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(11, 0.5f))));
        QVERIFY(f.view->sceneLayer());
        const PerspectiveCamera& camera = f.view->viewer()->camera();
        const Eigen::Vector3d centre(0.25, 0, 0);
        QVERIFY(std::abs((camera.position - centre).norm() - std::sqrt(2 * 0.95 * 0.95 + 0.72 * 0.72) * 0.6166) < 2e-3);
        QVERIFY(std::abs(camera.far - 24.66) < 0.05);
        QCOMPARE(f.view->viewer()->controls()->target, centre);
    }

    void blankPathShowsThePlaceholderWithoutAViewer()
    {
        Fixture f;
        f.view = std::make_unique<PointCloudSceneViewState>(f.scope);
        f.view->setScenePath(QStringLiteral("   "));
        f.view->setLayoutSize(kSize.width(), kSize.height());
        QTest::qWait(50);
        QVERIFY(!f.view->hasScene());
        QVERIFY(!f.view->viewer());
    }

    // A reload overtaken by another drops its own result: only the newer cloud is in the scene.
    void secondQuickChangeWins()
    {
        Fixture f;
        const QString first = f.write("first.ply", square(0.4f, 500, {255, 0, 0}));
        const QString second = f.write("second.ply", line(7, 0.3f));
        QVERIFY(f.open(f.write("start.ply", line(3, 0.1f))));
        f.view->setScenePath(first);
        bool switched = false;
        connect(f.view.get(), &PointCloudSceneViewState::viewChanged, f.view.get(), [&] {
            if (!switched && f.view->loading() && f.view->generation() > 0) {
                switched = true;
                f.view->setScenePath(second);  // while the first file is still being read
            }
        });
        QVERIFY(testwait::until([&] { return switched; }, 5000));
        const int startedBefore = f.view->reloadsStarted();
        QVERIFY(f.settle());
        QCOMPARE(f.view->reloadsStarted(), startedBefore + 1);
        QCOMPARE(f.view->sceneLayer()->geometry->vertexCount(), size_t(7));
        QCOMPARE(countNodes(f.view->viewer()->scene(), [](Node& n) { return n.kind() == Node::Kind::points; }), 1);
    }

    void missingClusterFailsTheWholeReload()
    {
        Fixture f;
        const QString missing = f.dir.filePath(QStringLiteral("gone.ply"));
        QVERIFY(f.open(f.write("s.ply", line(5, 0.2f))));
        f.view->setHighlightedClusterPath(missing);
        QVERIFY(testwait::until([&] { return !f.view->errorText().isEmpty(); }, 10000));
        QCOMPARE(f.view->errorText(), QStringLiteral("点云加载失败: 点云文件不存在: ") + missing);
        QVERIFY(!f.view->loading());
        // The next reload starts clean.
        f.view->setHighlightedClusterPath(QString());
        QVERIFY(testwait::until([&] { return f.view->errorText().isEmpty() && f.view->settled(); }, 10000));
    }

    void deviceNamedAsSceneGivesTheReadableError()
    {
        Fixture f;
        f.open(QStringLiteral("/dev/zero"));
        QCOMPARE(f.view->errorText(), QStringLiteral("点云加载失败: 不是可读取的点云文件"));
    }

    // Layer styles: the cluster over the scene, translucent, without depth write; the scene in
    // the file's own colours.
    void layersTakeTheirStyles()
    {
        Fixture f;
        const QString cluster = f.write("c.ply", line(4, 0.1f));
        const QString fitted = f.write("m.ply", line(4, 0.1f));
        QVERIFY(f.open(f.write("s.ply", line(5, 0.2f)), false, [&](PointCloudSceneViewState& v) {
            v.setHighlightedClusterPath(QStringLiteral("  ") + cluster);
            v.setFittedModelPath(fitted);
        }));
        struct Expected {
            Drawable* layer;
            float size, opacity;
            bool transparent, depthWrite, vertexColors;
            int order;
        };
        for (const Expected& e : {Expected{f.view->sceneLayer(), 0.0045f, 1.0f, false, true, true, 1},
                                  Expected{f.view->clusterLayer(), 0.0065f, 0.95f, true, false, false, 3},
                                  Expected{f.view->fittedLayer(), 0.0045f, 0.92f, true, false, false, 2}}) {
            QVERIFY(e.layer);
            const auto& m = static_cast<const PointsMaterial&>(*e.layer->material);
            QCOMPARE(m.size, e.size);
            QCOMPARE(m.opacity, e.opacity);
            QCOMPARE(m.transparent, e.transparent);
            QCOMPARE(m.depthWrite, e.depthWrite);
            QCOMPARE(m.vertexColors, e.vertexColors);
            QCOMPARE(e.layer->renderOrder, e.order);
        }
        // Robot (x, y, z) is drawn at (x, z, -y).
        const QString tilted = f.write("t.ply", {PlyPoint{{0.1f, 0.2f, 0.3f}, {1, 2, 3}}});
        const int finished = f.view->reloadsFinished();
        f.view->setScenePath(tilted);
        // A one-point file loads within one turn of the event loop: wait for the reload itself,
        // not for a glimpse of the loading state.
        QVERIFY(testwait::until([&] { return f.view->reloadsFinished() > finished; }, 20000));
        QVERIFY(f.settle());
        const auto& p = f.view->sceneLayer()->geometry->positions;
        QCOMPARE((std::vector<float>(p.begin(), p.end())), (std::vector<float>{0.1f, 0.3f, -0.2f}));
    }

    void overlaySizes_data()
    {
        QTest::addColumn<float>("extent");
        QTest::addColumn<double>("axisScale");
        QTest::addColumn<double>("axes");
        QTest::addColumn<double>("sphere");
        QTest::newRow("0.5 m") << 0.5f << 1.0 << 0.11 << 0.0099;
        QTest::newRow("0.5 m, scale 0.1") << 0.5f << 0.1 << 0.011 << 0.005;
        QTest::newRow("1 m") << 1.0f << 1.0 << 0.18 << 0.0162;
        QTest::newRow("2 m") << 2.0f << 1.0 << 0.18 << 0.0162;
        QTest::newRow("tiny scene") << 0.01f << 1.0 << 0.03 << 0.005;
    }
    void overlaySizes()
    {
        QFETCH(float, extent);
        QFETCH(double, axisScale);
        QFETCH(double, axes);
        QFETCH(double, sphere);
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(3, extent)), false,
                       [&](PointCloudSceneViewState& v) { v.setOverlayFrames({overlay("a", axisScale)}); }));
        QCOMPARE(f.view->overlayGroups().size(), size_t(1));
        Node& group = *f.view->overlayGroups().front();
        QVERIFY((group.position - Eigen::Vector3d(0.1, 0.3, -0.2)).norm() < 1e-9);
        QVERIFY(std::abs(childNamed(group, "axes")->scale.x() - axes) < 1e-6);
        QVERIFY(std::abs(childNamed(group, "sphere")->scale.x() - sphere) < 1e-6);
        QCOMPARE(group.renderOrder, 8);
        QVERIFY(!static_cast<Drawable*>(childNamed(group, "axes"))->material->depthTest);
    }

    void ghostGripperOpening_data()
    {
        QTest::addColumn<std::optional<double>>("opening");
        QTest::addColumn<double>("fingerCentre");
        QTest::newRow("none") << std::optional<double>() << 0.024;
        QTest::newRow("40 mm") << std::optional<double>(40) << 0.024;
        QTest::newRow("10 mm: the minimum gap") << std::optional<double>(10) << 0.014;
        QTest::newRow("100 mm: the maximum gap") << std::optional<double>(100) << 0.044;
    }
    void ghostGripperOpening()
    {
        QFETCH(std::optional<double>, opening);
        QFETCH(double, fingerCentre);
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(3, 0.5f)), false,
                       [&](PointCloudSceneViewState& v) { v.setOverlayFrames({overlay("g", 1.0, true, opening)}); }));
        Node* gripper = childNamed(*f.view->overlayGroups().front(), "ghost_gripper");
        QVERIFY(gripper);
        Node* a = childNamed(*gripper, "finger", 0);
        Node* b = childNamed(*gripper, "finger", 1);
        QVERIFY(std::abs(a->position.y() - fingerCentre) < 1e-9);
        QVERIFY(std::abs(b->position.y() + fingerCentre) < 1e-9);
        // Inner faces: the gap is the opening, clamped.
        const double gap = (a->position.y() - a->scale.y() / 2) - (b->position.y() + b->scale.y() / 2);
        QVERIFY(std::abs(gap - std::clamp(opening.value_or(40) / 1000, 0.02, 0.08)) < 1e-9);
        QCOMPARE(a->position.x(), 0.046);
    }

    void fittedPoseNeedsFourRowsOfFour()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(3, 0.5f)), false, [&](PointCloudSceneViewState& v) {
            v.setFittedPoseMatrix(QList<QList<double>>{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
        }));
        QVERIFY(f.view->effectiveOverlayFrames().isEmpty());
        QVERIFY(f.view->overlayGroups().empty());
        for (const QVariant& entry : f.view->legendEntries()) {
            QVERIFY(entry.toMap().value("label").toString() != QStringLiteral("拟合坐标系"));
        }
        f.view->setFittedPoseMatrix(translation(0, 0, 0));
        QVERIFY(testwait::until([&] { return f.view->overlayGroups().size() == 1; }, 5000));
        const QVariantMap last = f.view->legendEntries().last().toMap();
        QCOMPARE(last.value("label").toString(), QStringLiteral("拟合坐标系"));
        QCOMPARE(last.value("color").value<QColor>().rgba(), 0xFF22C55Eu);
    }

    // Same overlays again: nothing rebuilt; a new label: the overlays only, no new buffers.
    void overlayOnlyChangeKeepsTheClouds()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(50, 0.5f)), false,
                       [&](PointCloudSceneViewState& v) { v.setOverlayFrames({overlay("a", 1.0, true)}); }));
        f.render();
        const uint64_t uploads = f.uploads();
        const int reloads = f.view->reloadsStarted();
        Node* group = f.view->overlayGroups().front().get();
        f.view->setOverlayFrames({overlay("a", 1.0, true)});
        QTest::qWait(20);
        QCOMPARE(f.view->overlayGroups().front().get(), group);
        f.view->setOverlayFrames({overlay("b", 1.0, true)});
        QVERIFY(testwait::until([&] { return f.view->overlayGroups().front()->name == QStringLiteral("overlay:b"); }, 5000));
        f.render();
        QCOMPARE(f.view->reloadsStarted(), reloads);
        QCOMPARE(f.uploads(), uploads);
        // A new version key reloads every layer.
        f.view->setSceneVersionKey(QStringLiteral("v2"));
        QVERIFY(testwait::until([&] { return f.view->reloadsStarted() == reloads + 1; }, 5000));
    }

    void overlayKeyCoversEveryDrawnField()
    {
        const SceneFrameOverlay base = overlay("a", 1.0, true, 40);
        const auto key = [](const SceneFrameOverlay& o) { return PointCloudSceneViewState::overlayFramesKey({o}); };
        QCOMPARE(*key(base), QStringLiteral("a|4293870660|1|true|40|1,0,0,0.1,0,1,0,0.2,0,0,1,0.3,0,0,0,1"));
        SceneFrameOverlay changed = base;
        changed.color = 0xFF000000;
        QVERIFY(key(changed) != key(base));
        changed = base;
        changed.matrix[0][3] = 0.10000000001;  // beyond 10 significant digits: same key
        QCOMPARE(key(changed), key(base));
        changed.matrix[0][3] = 0.100001;
        QVERIFY(key(changed) != key(base));
        changed = base;
        changed.matrix.removeLast();
        QCOMPARE(*key(changed), QString());
        QCOMPARE(PointCloudSceneViewState::overlayFramesKey({}), std::nullopt);
    }

    void ghostArmFollowsJointsAndSwapsAssets()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(3, 0.5f)), true));
        QVERIFY(f.view->armModel());
        QCOMPARE(f.view->armModelAssetPath(), QStringLiteral("assets/models/arm.glb"));
        // Its own material: the cached asset keeps its colours for the arm view.
        f.view->armModel()->traverse([](Node& n) {
            if (n.kind() == Node::Kind::mesh) {
                const auto& m = *static_cast<Drawable&>(n).material;
                QVERIFY(m.transparent && !m.depthWrite && std::abs(m.opacity - 0.38f) < 1e-6);
                QCOMPARE(n.renderOrder, 2);
            }
        });
        JointStates joints;
        MotorState m;
        m.position = 0.5;
        joints.insert(3, m);
        f.scope.get(jointStatesProvider).updateAll(joints);
        f.render();
        QVERIFY(std::abs(f.view->jointNode(3)->rotation().z() + 0.5) < 1e-9);

        DeviceConfig config;
        config.gripperEnabled = true;
        config.gripperModel = GripperModel::standardParallel;
        f.scope.set(deviceConfigProvider, config);
        QVERIFY(testwait::until([&] { return f.view->armModelAssetPath() == QStringLiteral("assets/models/arm_T3.glb"); }, 5000));
        QVERIFY(f.settle());
        QVERIFY(f.view->leftJaw() && f.view->rightJaw());
        QCOMPARE(countNodes(f.view->viewer()->scene(), [](Node& n) { return n.name.compare("joint1", Qt::CaseInsensitive) == 0; }), 1);

        f.view->setShowArmModel(false);
        QVERIFY(testwait::until([&] { return !f.view->armModel(); }, 5000));
        QCOMPARE(countNodes(f.view->viewer()->scene(), [](Node& n) { return n.name.compare("joint1", Qt::CaseInsensitive) == 0; }), 0);
    }

    // The set-up's forced load and the builds' loads overlap; quick configuration changes add
    // more: one model stays.
    void overlappingArmLoadsLeaveOneModel()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", line(3, 0.5f)), true));
        for (auto model : {GripperModel::standardParallel, GripperModel::compactParallel, GripperModel::standardParallel}) {
            DeviceConfig config;
            config.gripperEnabled = true;
            config.gripperModel = model;
            f.scope.set(deviceConfigProvider, config);
            QCoreApplication::processEvents();
        }
        QVERIFY(f.settle());
        QCOMPARE(f.view->armModelAssetPath(), QStringLiteral("assets/models/arm_T3.glb"));
        QCOMPARE(countNodes(f.view->viewer()->scene(), [](Node& n) { return n.name.compare("joint1", Qt::CaseInsensitive) == 0; }), 1);
    }

    // --- pixels ---

    void grid()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", {PlyPoint{{5, 5, 5}, {0, 0, 0}}})));
        f.view->viewer()->camera().position = Eigen::Vector3d(0.01, 0.8, 0.01);
        f.view->viewer()->camera().lookAt(Eigen::Vector3d::Zero());
        f.view->viewer()->setControls(nullptr);
        const QImage image = f.render();
        const auto near = [](const QColor& c, int r, int g, int b) {
            return std::abs(c.red() - r) <= 3 && std::abs(c.green() - g) <= 3 && std::abs(c.blue() - b) <= 3;
        };
        QVERIFY(countPixels(image, [&](const QColor& c) { return near(c, 0x1E, 0x29, 0x3B); }) > 20);
        QVERIFY(countPixels(image, [&](const QColor& c) { return near(c, 0x0F, 0x17, 0x2A); }) > 100);
    }

    // A coloured scene is drawn in the file's colours; its legend dot stays blue.
    void colouredCloudInItsOwnColours()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", square(0.3f, 120, {255, 0, 255}))));
        const QImage image = f.render();
        QVERIFY(countPixels(image, [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() > 200; }) > 500);
        QVERIFY(countPixels(image, [](const QColor& c) { return c.blue() > 200 && c.green() > 180 && c.red() < 160; }) == 0);
        const QVariantMap first = f.view->legendEntries().first().toMap();
        QCOMPARE(first.value("label").toString(), QStringLiteral("Base 点云"));
        QCOMPARE(first.value("color").value<QColor>().rgba(), 0xFF7DD3FCu);
    }

    // The overlay axes show through the cloud they sit under.
    void overlayAxesDrawOverTheCloud()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", square(0.4f, 150, {255, 255, 255}, 0.0f))));
        const auto pure = [](int channel) {
            return [channel](const QColor& c) {
                const int v[3] = {c.red(), c.green(), c.blue()};
                return v[channel] > 200 && v[(channel + 1) % 3] < 60 && v[(channel + 2) % 3] < 60;
            };
        };
        const QImage without = f.render();
        f.view->setFittedPoseMatrix(translation(0.1, 0.1, -0.05));
        QVERIFY(testwait::until([&] { return f.view->overlayGroups().size() == 1; }, 5000));
        const QImage with = f.render();
        QVERIFY2(countPixels(with, pure(0)) > countPixels(without, pure(0)) + 5,
                 qPrintable(QString::number(countPixels(with, pure(0)))));
        QVERIFY(countPixels(with, pure(1)) > countPixels(without, pure(1)) + 5);
    }

    // --- the point budget while the camera moves ---

    // While the camera moves the cloud draws an even part of itself and the overlays stay
    // whole; once the camera has been still for the settle time the whole cloud is drawn again.
    // The bounds (framing) still cover every point.
    void movingCameraDrawsAnEvenPartThenTheWhole()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", square(0.4f, 200, {255, 255, 255}, 0.0f)), false,
                       [](PointCloudSceneViewState& v) { v.setFittedPoseMatrix(translation(0.1, 0.1, -0.05)); }));
        QVERIFY(testwait::until([&] { return f.view->overlayGroups().size() == 1; }, 5000));
        f.view->viewer()->controls()->enableDamping = false;
        PointCloudSceneViewBudget& budget = f.view->pointBudget();
        budget.setFixedBudget(200);
        const auto white = [](const QColor& c) { return c.red() > 150 && c.green() > 150 && c.blue() > 150; };
        const auto red = [](const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
        const auto half = [](const QImage& image) { return image.copy(0, 0, image.width() / 2, image.height()); };

        const QImage still = f.render();
        QVERIFY(!budget.drawingSubset());
        f.view->viewer()->pointerRotate(0.5, 0);
        const QImage moving = f.render();
        QVERIFY(budget.drawingSubset());
        QCOMPARE(f.view->sceneLayer()->drawnVertices(), size_t(200));
        QCOMPARE(f.view->sceneLayer()->geometry->vertexCount(), size_t(40000));
        // An even part: fewer lit pixels, spread over both halves of the square.
        const int wholeLit = countPixels(still, white), movingLit = countPixels(moving, white);
        QVERIFY2(movingLit > 50 && movingLit < wholeLit / 2, qPrintable(QStringLiteral("%1 of %2").arg(movingLit).arg(wholeLit)));
        QVERIFY(countPixels(half(moving), white) > movingLit / 5);
        QVERIFY(countPixels(half(moving), white) < movingLit * 4 / 5);
        QVERIFY(countPixels(moving, red) > 5);
        const Box3 box = f.view->sceneLayer()->geometry->boundingBox();
        QVERIFY(std::abs(box.size().x() - 0.4) < 1e-4 && std::abs(box.size().z() - 0.4) < 1e-4);

        // A frame for another reason before the camera has settled keeps the part.
        f.render();
        QVERIFY(budget.drawingSubset());
        QVERIFY(testwait::until([&] { return !budget.cameraSettling(); }, 5000));
        const QImage settled = f.render();
        QVERIFY(!budget.drawingSubset());
        QCOMPARE(f.view->sceneLayer()->drawnVertices(), size_t(40000));
        QVERIFY(countPixels(settled, white) > wholeLit * 9 / 10);
    }

    // The settle time runs out on its own and asks for the whole frame.
    void stoppedCameraAsksForTheWholeFrame()
    {
        Fixture f;
        QVERIFY(f.open(f.write("s.ply", square(0.4f, 100, {255, 255, 255}))));
        f.view->viewer()->controls()->enableDamping = false;
        f.view->pointBudget().setFixedBudget(100);
        f.render();
        f.view->viewer()->pointerRotate(0.5, 0);
        f.render();
        QVERIFY(f.view->pointBudget().drawingSubset());
        QSignalSpy due(&f.view->pointBudget(), &PointCloudSceneViewBudget::wholeCloudDue);
        f.view->viewer()->setMounted(true);
        QVERIFY(testwait::until([&] { return !f.view->pointBudget().drawingSubset(); }, 5000));
        QCOMPARE(due.count(), 1);
        QCOMPARE(f.view->sceneLayer()->drawnVertices(), size_t(10000));
    }

    // The shuffled order keeps every point with its own colour.
    void shuffledOrderKeepsEveryPoint()
    {
        std::vector<float> positions, colors;
        for (int i = 0; i < 1000; ++i) {
            positions.insert(positions.end(), {float(i), float(2 * i), float(-i)});
            colors.insert(colors.end(), {float(i) / 1000, 0.5f, 0.25f});
        }
        const std::vector<float> before = positions;
        shuffleCloudOrder(positions, colors);
        QVERIFY(positions != before);
        std::vector<bool> seen(1000, false);
        for (size_t p = 0; p < 1000; ++p) {
            const int i = int(positions[3 * p]);
            QVERIFY(i >= 0 && i < 1000 && !seen[size_t(i)]);
            seen[size_t(i)] = true;
            QCOMPARE(positions[3 * p + 1], float(2 * i));
            QCOMPARE(colors[3 * p], float(i) / 1000);
        }
        // The leading tenth reaches across the whole range, not one end of it.
        float low = 1e9f, high = -1e9f;
        for (size_t p = 0; p < 100; ++p) {
            low = std::min(low, positions[3 * p]);
            high = std::max(high, positions[3 * p]);
        }
        QVERIFY(low < 100 && high > 900);
    }

    // Past the first chunk the order is sorted chunk by chunk along the space: every point keeps
    // its colour, a leading part of whole chunks is still even, and within a sorted chunk one
    // point lies near the next (what spares a software rasteriser its memory stalls).
    void chunkedOrderStaysEvenAndLocal()
    {
        constexpr size_t chunk = PointCloudSceneViewBudget::orderChunk;
        const size_t n = 6 * chunk + 500;
        std::vector<float> positions, colors;
        // A scan-like order: row by row over a unit square.
        const size_t perSide = size_t(std::ceil(std::sqrt(double(n))));
        for (size_t i = 0; i < n; ++i) {
            positions.insert(positions.end(), {float(i % perSide) / float(perSide), 0.0f, float(i / perSide) / float(perSide)});
            colors.insert(colors.end(), {float(i), 0.5f, 0.25f});
        }
        const std::vector<float> before = positions;
        shuffleCloudOrder(positions, colors);

        std::vector<bool> seen(n, false);
        for (size_t p = 0; p < n; ++p) {
            const size_t i = size_t(colors[3 * p]);
            QVERIFY(i < n && !seen[i]);
            seen[i] = true;
            QCOMPARE(positions[3 * p], before[3 * i]);
            QCOMPARE(positions[3 * p + 2], before[3 * i + 2]);
        }
        // Whole-chunk parts, and a small part of the first chunk, spread over all four quarters.
        for (const size_t part : {size_t(400), chunk, 2 * chunk, 5 * chunk}) {
            std::array<size_t, 4> quarters{};
            for (size_t p = 0; p < part; ++p) {
                ++quarters[(positions[3 * p] < 0.5f ? 0 : 1) + (positions[3 * p + 2] < 0.5f ? 0 : 2)];
            }
            for (const size_t q : quarters) {
                QVERIFY2(q > part * 3 / 20 && q < part * 7 / 20, qPrintable(QStringLiteral("%1 of %2").arg(q).arg(part)));
            }
        }
        // Mean step from one point to the next: the shuffled first chunk jumps across the square,
        // a sorted chunk moves to a neighbour.
        const auto meanStep = [&](size_t begin, size_t end) {
            double sum = 0;
            for (size_t p = begin + 1; p < end; ++p) {
                sum += std::hypot(positions[3 * p] - positions[3 * p - 3], positions[3 * p + 2] - positions[3 * p - 1]);
            }
            return sum / double(end - begin - 1);
        };
        const double shuffled = meanStep(0, chunk);
        QVERIFY2(shuffled > 0.3, qPrintable(QString::number(shuffled)));
        for (size_t begin = chunk; begin + chunk <= n; begin += chunk) {
            const double sorted = meanStep(begin, begin + chunk);
            QVERIFY2(sorted < shuffled / 8, qPrintable(QStringLiteral("chunk at %1: %2").arg(begin).arg(sorted)));
        }
    }

    // Finite coordinates at the ends of the float range: their span overflows a float, and the
    // sorted chunks must still group the points by place (two clusters, never interleaved).
    void chunkedOrderAtTheFloatRange()
    {
        constexpr size_t chunk = PointCloudSceneViewBudget::orderChunk;
        const size_t n = 3 * chunk;
        const float far = 3.0e38f;
        std::vector<float> positions, colors;
        for (size_t i = 0; i < n; ++i) {
            positions.insert(positions.end(), {i % 2 == 0 ? -far : far, 0.0f, 0.0f});
            colors.insert(colors.end(), {0.5f, 0.5f, 0.5f});
        }
        shuffleCloudOrder(positions, colors);
        for (size_t begin = chunk; begin < n; begin += chunk) {
            int switches = 0;
            for (size_t p = begin + 1; p < begin + chunk; ++p) {
                switches += positions[3 * p] != positions[3 * p - 3] ? 1 : 0;
            }
            QVERIFY2(switches == 1, qPrintable(QStringLiteral("chunk at %1: %2 switches").arg(begin).arg(switches)));
        }
    }

    // While the camera moves a part of at least one chunk is drawn in whole chunks (a cut chunk
    // would cover part of the space only); a smaller one point by point; a budget that holds
    // every point draws them all.
    void budgetDrawsWholeChunks_data()
    {
        QTest::addColumn<QList<int>>("layers");
        QTest::addColumn<int>("budget");
        QTest::addColumn<QList<int>>("drawn");  // -1: no limit
        constexpr int c = int(PointCloudSceneViewBudget::orderChunk);
        QTest::newRow("under a chunk") << QList<int>{40000} << 200 << QList<int>{200};
        QTest::newRow("one chunk") << QList<int>{40000} << c << QList<int>{c};
        QTest::newRow("rounded down") << QList<int>{40000} << 2 * c + c / 2 << QList<int>{2 * c};
        QTest::newRow("shared by layers") << QList<int>{40000, 2000} << 21000 << QList<int>{4 * c, 1000};
        QTest::newRow("whole cloud fits") << QList<int>{40000, 2000} << 42000 << QList<int>{-1, -1};
    }
    void budgetDrawsWholeChunks()
    {
        QFETCH(QList<int>, layers);
        QFETCH(int, budget);
        QFETCH(QList<int>, drawn);
        std::vector<std::shared_ptr<Drawable>> clouds;
        std::vector<Drawable*> pointers;
        for (const int count : layers) {
            auto geometry = std::make_shared<Geometry>();
            geometry->positions.assign(3 * size_t(count), 0.0f);
            clouds.push_back(makePoints(geometry, std::make_shared<PointsMaterial>(0xFFFFFF)));
            pointers.push_back(clouds.back().get());
        }
        PointCloudSceneViewBudget points;
        points.setFixedBudget(budget);
        PerspectiveCamera camera;
        camera.position = {0, 0, 1};
        points.beforeDraw(camera, pointers, 800);
        camera.position = {0, 0.1, 1};
        points.beforeDraw(camera, pointers, 800);
        QVERIFY(points.cameraSettling());
        for (qsizetype i = 0; i < layers.size(); ++i) {
            const std::optional<size_t> limit = clouds[size_t(i)]->drawLimit;
            QCOMPARE(limit ? int(*limit) : -1, drawn[i]);
        }
    }

    // The first moving frame of a large cloud on an unmeasured renderer is a light one: a heavy
    // one is a visible stall where points are drawn on the CPU.
    void firstMovingFrameStartsLight()
    {
        auto geometry = std::make_shared<Geometry>();
        geometry->positions.assign(3 * 1'000'000, 0.0f);
        auto cloud = makePoints(geometry, std::make_shared<PointsMaterial>(0xFFFFFF));
        PointCloudSceneViewBudget points;
        PerspectiveCamera camera;
        points.beforeDraw(camera, {cloud.get()}, 800);
        camera.position = {0, 0.1, 1};
        points.beforeDraw(camera, {cloud.get()}, 800);
        QVERIFY(points.drawingSubset());
        QVERIFY2(cloud->drawnVertices() <= size_t(PointCloudSceneViewBudget::minimumBudget),
                 qPrintable(QString::number(cloud->drawnVertices())));
    }

    // A camera step is a move when it shifts the clouds by a pixel or more at their distance, or
    // turns the camera by a pixel's angle or more (800 pixels tall, 50 degrees).
    void visibleStepIsAMove_data()
    {
        // The shift in pixels of a cloud 1 m away.
        QTest::addColumn<double>("shiftPixels");
        QTest::addColumn<double>("turnPixels");
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("moved");
        QTest::newRow("shift of 1.5 pixels") << 1.5 << 0.0 << 1.0 << true;
        QTest::newRow("shift of 0.5 pixels") << 0.5 << 0.0 << 1.0 << false;
        QTest::newRow("the same shift at twice the distance") << 1.5 << 0.0 << 2.0 << false;
        QTest::newRow("turn of 1.5 pixels") << 0.0 << 1.5 << 1.0 << true;
        QTest::newRow("turn of 0.5 pixels") << 0.0 << 0.5 << 1.0 << false;
        QTest::newRow("turn of 1.5 pixels, far cloud") << 0.0 << 1.5 << 50.0 << true;
        QTest::newRow("the same shift, cloud 1 mm away") << 1.5 << 0.0 << 0.001 << true;
    }
    void visibleStepIsAMove()
    {
        QFETCH(double, shiftPixels);
        QFETCH(double, turnPixels);
        QFETCH(double, distance);
        QFETCH(bool, moved);
        // A pixel's angle near the centre of the view.
        const double pixel = 2 * std::tan(25 * M_PI / 180) / 800;
        auto geometry = std::make_shared<Geometry>();
        geometry->positions = {0, 0, float(-distance)};
        auto cloud = makePoints(geometry, std::make_shared<PointsMaterial>(0xFFFFFF));
        PointCloudSceneViewBudget points;
        PerspectiveCamera camera;
        camera.fov = 50;
        camera.lookAt({0, 0, -distance});
        points.beforeDraw(camera, {cloud.get()}, 800);
        QVERIFY(!points.cameraMoved());
        camera.position = {shiftPixels * pixel, 0, 0};
        const double turn = turnPixels * pixel;
        camera.lookAt(camera.position + Eigen::Vector3d(std::sin(turn), 0, -std::cos(turn)));
        points.beforeDraw(camera, {cloud.get()}, 800);
        QCOMPARE(points.cameraMoved(), moved);
        QCOMPARE(points.cameraSettling(), moved);
    }

    // An orbit about the cloud moves the cloud on screen by less than it turns the camera: what
    // counts is how far the cloud's box moves on screen. With the camera among the points, the
    // turn at the camera counts.
    void orbitCountsWhatTheCloudMoves_data()
    {
        QTest::addColumn<double>("halfSize");
        QTest::addColumn<double>("turnPixels");  // the orbit's angle in pixels' angles
        QTest::addColumn<bool>("moved");
        QTest::newRow("turn of 3 pixels, cloud 1 m across, 10 m away") << 0.5 << 3.0 << false;
        QTest::newRow("turn of 30 pixels, cloud 1 m across, 10 m away") << 0.5 << 30.0 << true;
        QTest::newRow("turn of 3 pixels, cloud 8 m across, 10 m away") << 4.0 << 3.0 << true;
        QTest::newRow("turn of 3 pixels, camera among the points") << 20.0 << 3.0 << true;
        QTest::newRow("turn of 0.5 pixels, camera among the points") << 20.0 << 0.5 << false;
    }
    void orbitCountsWhatTheCloudMoves()
    {
        QFETCH(double, halfSize);
        QFETCH(double, turnPixels);
        QFETCH(bool, moved);
        const double pixel = 2 * std::tan(25 * M_PI / 180) / 800;
        const float h = float(halfSize);
        auto geometry = std::make_shared<Geometry>();
        geometry->positions = {-h, -h, -h, h, h, h};
        auto cloud = makePoints(geometry, std::make_shared<PointsMaterial>(0xFFFFFF));
        PointCloudSceneViewBudget points;
        PerspectiveCamera camera;
        camera.fov = 50;
        camera.aspect = 1.5;
        camera.position = {0, 0, 10};
        camera.lookAt({0, 0, 0});
        points.beforeDraw(camera, {cloud.get()}, 800);
        const double turn = turnPixels * pixel;
        camera.position = {10 * std::sin(turn), 0, 10 * std::cos(turn)};
        camera.lookAt({0, 0, 0});
        points.beforeDraw(camera, {cloud.get()}, 800);
        QCOMPARE(points.cameraMoved(), moved);
    }

    // A drag's damped ease-out is still once its steps fall under a pixel: at 60 frames a second
    // the whole cloud is due within a second of the last pointer event, and the ease-out's
    // later steps stay still.
    void easeOutUnderAPixelIsStill()
    {
        auto geometry = std::make_shared<Geometry>();
        geometry->positions = {0.1f, -0.05f, -0.3f, 0.7f, 0.0f, 0.4f};  // a 0.6 x 0.7 m patch, as scanned
        auto cloud = makePoints(geometry, std::make_shared<PointsMaterial>(0xFFFFFF));
        const Eigen::Vector3d centre = geometry->boundingBox().center();
        auto camera = std::make_shared<PerspectiveCamera>();
        camera->fov = 50;
        camera->aspect = 1.5;
        const double d = PointCloudSceneViewState::framingFor(geometry->boundingBox().size().maxCoeff()).distance;
        camera->position = centre + Eigen::Vector3d(-0.95 * d, 0.72 * d, -0.95 * d);
        camera->lookAt(centre);
        OrbitControls controls(camera);
        controls.enableDamping = true;
        controls.dampingFactor = 0.08;
        controls.target = centre;
        controls.update();
        PointCloudSceneViewBudget points;
        const auto frame = [&] {
            controls.update();
            points.beforeDraw(*camera, {cloud.get()}, 800);
        };
        frame();
        for (int i = 0; i < 5; ++i) {
            controls.rotate(4, 1, 800);  // the drag, a pointer event a frame
            frame();
            QVERIFY(points.cameraMoved());
        }
        int movingFrames = 0;
        for (frame(); points.cameraMoved() && movingFrames < 1000; frame()) {
            ++movingFrames;
        }
        constexpr double frameMs = 1000.0 / 60;
        const double wholeAfterPointerMs = (movingFrames + 1) * frameMs + PointCloudSceneViewBudget::settleMs;
        QVERIFY2(wholeAfterPointerMs <= 1000, qPrintable(QStringLiteral("%1 moving frames").arg(movingFrames)));
        for (int i = 0; i < 200; ++i) {
            frame();
            QVERIFY(!points.cameraMoved());
        }
    }

    // The ghost arm darkens the white cloud behind it without hiding it.
    void ghostArmBlends()
    {
        Fixture f;
        const QString scene = f.write("s.ply", square(1.2f, 260, {255, 255, 255}, -0.05f));
        QVERIFY(f.open(scene, false));
        const QImage without = f.render();
        f.view->setShowArmModel(true);
        QVERIFY(testwait::until([&] { return f.view->armModel() && f.view->settled(); }, 10000));
        const QImage with = f.render();
        QCOMPARE(with.size(), without.size());
        int blended = 0;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                const QColor a = without.pixelColor(x, y), b = with.pixelColor(x, y);
                // Darker than the cloud, yet not the ghost's own colour: the cloud shows through.
                if (a.red() > 240 && a.green() > 240 && b.red() < a.red() - 40 && b.red() > 25 && b.blue() >= b.red()) {
                    ++blended;
                }
            }
        }
        QVERIFY2(blended > 20, qPrintable(QString::number(blended)));
    }
};

QUILLMOOR_TEST_MAIN(TestPointCloudSceneView)
#include "test_point_cloud_scene_view.moc"
