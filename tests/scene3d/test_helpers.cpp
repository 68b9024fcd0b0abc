// Grid and axes helpers, material overrides and the upload counter on the real EGL context.
#include "scene3d/gltf_loader.h"
#include "scene3d/guide_lines.h"
#include "scene3d/renderer.h"
#include "support/test_class.h"

#include <QTest>

using namespace scene3d;

namespace {
std::shared_ptr<PerspectiveCamera> cameraAt(const Eigen::Vector3d& position)
{
    auto camera = std::make_shared<PerspectiveCamera>(50, 1, 0.1, 100);
    camera->position = position;
    camera->lookAt(Eigen::Vector3d::Zero());
    camera->updateMatrixWorld();
    return camera;
}

bool isColor(const QColor& c, int r, int g, int b)
{
    return std::abs(c.red() - r) <= 40 && std::abs(c.green() - g) <= 40 && std::abs(c.blue() - b) <= 40;
}

// Columns of one row whose pixel has the colour.
QList<int> columnsOf(const QImage& image, int row, int r, int g, int b)
{
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        if (isColor(image.pixelColor(x, row), r, g, b)) {
            columns << x;
        }
    }
    return columns;
}

}  // namespace

class TestSceneHelpers : public QObject {
    Q_OBJECT
private slots:
    // Seen from above: the centre line in its own colour through the middle, the others beside
    // it in theirs, and nothing of the centre colour anywhere else in the row.
    void gridDrawsCentreAndOtherLinesInTheirColours()
    {
        NodePtr root = makeGroup();
        root->add(gridHelper(2.0, 4, 0xFF0000, 0x00FF00));
        auto camera = cameraAt(Eigen::Vector3d(0, 3, 1e-4));
        Renderer r;
        r.setSize(64, 64);
        const QImage image = r.render(*root, *camera, Eigen::Vector3f::Zero());
        const int row = 20;
        const QList<int> red = columnsOf(image, row, 255, 0, 0);
        const QList<int> green = columnsOf(image, row, 0, 255, 0);
        QVERIFY2(!red.isEmpty(), "no centre line");
        for (int x : red) {
            QVERIFY2(std::abs(x - 32) <= 2, qPrintable(QString::number(x)));
        }
        // Lines at ±0.5 m sit about 11 pixels either side of the centre.
        QVERIFY(std::any_of(green.begin(), green.end(), [](int x) { return x > 38 && x < 48; }));
        QVERIFY(std::any_of(green.begin(), green.end(), [](int x) { return x > 16 && x < 26; }));
    }

    void axesRunAlongTheirAxesInRedGreenBlue()
    {
        auto axes = axesHelper(0.12);
        const auto& g = *axes->geometry;
        QCOMPARE(g.vertexCount(), size_t(6));
        QVERIFY(g.hasColors());
        const Eigen::Vector3d ends[3] = {{0.12, 0, 0}, {0, 0.12, 0}, {0, 0, 0.12}};
        for (int axis = 0; axis < 3; ++axis) {
            const size_t end = size_t(axis * 2 + 1) * 3;
            QCOMPARE(Eigen::Vector3d(g.positions[end], g.positions[end + 1], g.positions[end + 2]).isApprox(ends[axis], 1e-6),
                     true);
            for (int c = 0; c < 3; ++c) {
                QCOMPARE(g.colors[end + size_t(c)], c == axis ? 1.0f : 0.0f);
            }
        }
    }

    // Two copies of one loaded model share materials: overriding one copy must leave the other
    // (the arm view's) as it was.
    void overrideLeavesOtherCopiesAlone()
    {
        const GlbLoadResult first = GltfLoader::load(QStringLiteral("assets/models/arm.glb"));
        const GlbLoadResult second = GltfLoader::load(QStringLiteral("assets/models/arm.glb"));
        QVERIFY2(first.root && second.root, qPrintable(first.error));
        std::vector<std::pair<Drawable*, MaterialPtr>> before;
        second.root->traverse([&](Node& n) {
            if (n.kind() == Node::Kind::mesh) {
                before.emplace_back(static_cast<Drawable*>(&n), static_cast<Drawable&>(n).material);
            }
        });
        QVERIFY(!before.empty());
        const Eigen::Vector3f colourBefore = before.front().second->color;
        auto ghost = std::make_shared<BasicMaterial>(0x111827);
        overrideSubtreeMaterial(*first.root, ghost, 2);
        int overridden = 0;
        first.root->traverse([&](Node& n) {
            if (n.kind() == Node::Kind::mesh) {
                QCOMPARE(static_cast<Drawable&>(n).material, MaterialPtr(ghost));
                QCOMPARE(n.renderOrder, 2);
                ++overridden;
            }
        });
        QCOMPARE(size_t(overridden), before.size());
        for (const auto& [mesh, material] : before) {
            QCOMPARE(mesh->material, material);
            QCOMPARE(mesh->renderOrder, 0);
        }
        QCOMPARE(before.front().second->color, colourBefore);
    }

    // The counter moves on a first use and on a changed geometry, not on frames that reuse one.
    void uploadCounterCountsOnlyNewBuffers()
    {
        NodePtr root = makeGroup();
        auto box = makeMesh(boxGeometry(1, 1, 1), std::make_shared<BasicMaterial>(0xFF0000));
        root->add(box);
        auto camera = cameraAt(Eigen::Vector3d(0, 0, 5));
        Renderer r;
        r.setSize(16, 16);
        QCOMPARE(r.uploadCount(), uint64_t(0));
        r.render(*root, *camera, Eigen::Vector3f::Zero());
        QCOMPARE(r.uploadCount(), uint64_t(1));
        box->material = std::make_shared<BasicMaterial>(0x00FF00);
        box->scale = Eigen::Vector3d(2, 2, 2);
        r.render(*root, *camera, Eigen::Vector3f::Zero());
        QCOMPARE(r.uploadCount(), uint64_t(1));
        box->geometry->markChanged();
        r.render(*root, *camera, Eigen::Vector3f::Zero());
        QCOMPARE(r.uploadCount(), uint64_t(2));
        root->add(makeMesh(box->geometry, box->material));  // a second node on the same buffers
        r.render(*root, *camera, Eigen::Vector3f::Zero());
        QCOMPARE(r.uploadCount(), uint64_t(2));
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestSceneHelpers)
#include "test_helpers.moc"
