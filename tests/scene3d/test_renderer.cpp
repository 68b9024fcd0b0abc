// The renderer on the real EGL surfaceless context: every case reads pixels back.
#include "scene3d/gltf_loader.h"
#include "scene3d/objects.h"
#include "scene3d/renderer.h"
#include "scene3d/viewer.h"
#include "support/test_class.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <set>

using namespace scene3d;

namespace {

const Eigen::Vector3f kBlack(0, 0, 0);

struct Scene {
    NodePtr root = makeGroup();
    std::shared_ptr<PerspectiveCamera> camera = std::make_shared<PerspectiveCamera>(50, 1, 0.1, 100);
    Scene()
    {
        camera->position = Eigen::Vector3d(0, 0, 5);
        camera->lookAt(Eigen::Vector3d::Zero());
        camera->updateMatrixWorld();
    }
};

QColor centre(const QImage& img)
{
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

bool near(const QColor& c, int r, int g, int b, int tolerance = 8)
{
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance && std::abs(c.blue() - b) <= tolerance;
}

QString describe(const QColor& c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}


// 400 coloured points on a wavy 2 x 2 sheet at the origin, drawn with `material` (vertex colours on).
std::shared_ptr<Drawable> colouredCloud(const std::shared_ptr<PointsMaterial>& material)
{
    std::vector<Eigen::Vector3d> positions;
    std::vector<Eigen::Vector3f> colors;
    for (int i = 0; i < 400; ++i) {
        positions.emplace_back((i % 20) * 0.1 - 1.0, (i / 20) * 0.1 - 1.0, 0.3 * std::sin(i * 0.7));
        colors.emplace_back((i % 7) / 7.0f, (i % 5) / 5.0f, (i % 3) / 3.0f);
    }
    material->vertexColors = true;
    return makePoints(lineGeometry(positions, colors), material);
}

// A floor, a point cloud big enough to be kept as a picture, three boxes that move and a
// see-through shell, as a view with a moving arm over a scanned scene holds them.
struct MovingScene : Scene {
    std::vector<std::shared_ptr<Drawable>> movers;
    Renderer wholeFrames;

    MovingScene()
    {
        auto light = makeDirectionalLight(0xFFFFFF, 2.0f);
        light->position = Eigen::Vector3d(1, 2, 3);
        root->add(makeAmbientLight(0xFFFFFF, 0.4f));
        root->add(light);
        auto floor = makeMesh(boxGeometry(4, 0.1, 2), std::make_shared<StandardMaterial>(0x3366AA));
        floor->position = Eigen::Vector3d(0, -1.2, -0.5);
        root->add(floor);
        auto cloudMaterial = std::make_shared<PointsMaterial>();
        cloudMaterial->size = 0.1f;
        root->add(colouredCloud(cloudMaterial));
        const unsigned colours[] = {0xCC6633, 0x33AA66, 0xDDDD33};
        for (int i = 0; i < 3; ++i) {
            auto box = makeMesh(boxGeometry(0.3, 0.5, 0.3), std::make_shared<StandardMaterial>(colours[i]));
            box->position = Eigen::Vector3d(-1.0 + i, 0.2 * i, 0);
            box->renderOrder = 1;
            root->add(box);
            movers.push_back(box);
        }
        auto glass = std::make_shared<BasicMaterial>(0x8888FF);
        glass->transparent = true;
        glass->opacity = 0.4f;
        glass->depthWrite = false;
        auto shell = makeMesh(sphereGeometry(0.35), glass);
        shell->renderOrder = 2;
        root->add(shell);
        movers.push_back(shell);
        // Every frame drawn whole from glClear: what any picture must equal.
        wholeFrames.setPartialFrames(false);
        wholeFrames.setClearByFilling(false);
        wholeFrames.setKeepAfterVertices(std::numeric_limits<size_t>::max());
    }

    void resize(Renderer& r, QSize size)
    {
        r.setSize(size.width(), size.height());
        camera->aspect = double(size.width()) / size.height();
        camera->updateProjectionMatrix();
    }

    QImage wholeFrame(const Renderer& r, const Eigen::Vector3f& background)
    {
        wholeFrames.setSize(r.size().width(), r.size().height());
        return wholeFrames.render(*root, *camera, background);
    }
};

// What holds a renderer's pictures: the last few frames (as a view and the window's scene graph
// do) and a copy brought up to date only by the rectangles the renderer says changed (as the
// window's texture is), whose size it keeps until a picture of another size comes.
struct PictureHolders {
    std::deque<std::pair<QImage, QImage>> held;  // picture and what it showed when made
    QImage copy;
    uint64_t copyPicture = 0;

    // Empty when all is well, else what went wrong.
    QString take(const Renderer& r, const QImage& picture, size_t keep)
    {
        held.emplace_back(picture, picture.copy());
        while (held.size() > keep) {
            if (held.front().first != held.front().second) {
                return QStringLiteral("a held picture changed");
            }
            held.pop_front();
        }
        const std::optional<PixelRect> changed =
            copyPicture != 0 && copy.size() == picture.size() ? r.changedBetween(copyPicture, r.pictureSerial())
                                                               : std::nullopt;
        if (!changed) {
            copy = picture.copy();
        } else {
            const PixelRect inside = changed->intersected({0, 0, copy.width(), copy.height()});
            if (inside != *changed) {
                return QStringLiteral("a changed rectangle reaches beyond its picture");
            }
            for (int y = inside.y0; y < inside.y1; ++y) {
                std::memcpy(copy.scanLine(y) + inside.x0 * 4, picture.constScanLine(y) + inside.x0 * 4,
                            size_t(inside.x1 - inside.x0) * 4);
            }
        }
        copyPicture = r.pictureSerial();
        return copy == picture ? QString() : QStringLiteral("the copy kept by changed rectangles differs");
    }
};

}  // namespace

class TestRenderer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        try {
            Renderer probe;
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // A standard material is lit: the face towards the light is brighter than the base colour
    // scaled by ambient alone, and a face away from the directional light is darker.
    void litMeshFacingTheLightIsBrighter()
    {
        Scene s;
        auto material = std::make_shared<StandardMaterial>(0x808080);
        auto box = makeMesh(boxGeometry(1, 1, 1), material);
        s.root->add(box);
        s.root->add(makeAmbientLight(0xFFFFFF, 0.5));
        auto sun = makeDirectionalLight(0xFFFFFF, 2.0);
        sun->position = Eigen::Vector3d(0, 0, 10);
        s.root->add(sun);
        Renderer r;
        r.setSize(64, 64);
        const QColor lit = centre(r.render(*s.root, *s.camera, kBlack));
        sun->position = Eigen::Vector3d(0, 0, -10);
        const QColor unlit = centre(r.render(*s.root, *s.camera, kBlack));
        QVERIFY2(lit.red() > unlit.red() + 40, qPrintable(describe(lit) + describe(unlit)));
        QVERIFY(unlit.red() > 0);
        QCOMPARE(lit.red(), lit.blue());  // white lights keep grey grey
    }

    // The face towards the camera is lit by the ambient light and every directional light shining
    // straight at it: each channel is base x (ambient + lights) / pi. The same renderer drew the
    // scene before with another number of lights and without vertex colours, so what it chose or
    // set for that frame must not stay behind.
    void lightsAddUpAsLambert_data()
    {
        QTest::addColumn<int>("lights");
        QTest::addColumn<bool>("vertexColors");
        for (int lights = 0; lights <= 4; ++lights) {
            QTest::addRow("%d lights", lights) << lights << false;
            QTest::addRow("%d lights, vertex colours", lights) << lights << true;
        }
    }

    void lightsAddUpAsLambert()
    {
        QFETCH(int, lights);
        QFETCH(bool, vertexColors);
        Scene s;
        auto material = std::make_shared<StandardMaterial>(0x808080);
        auto geometry = boxGeometry(1, 1, 1);
        const Eigen::Vector3f tint = vertexColors ? Eigen::Vector3f(1.0f, 0.5f, 0.25f) : Eigen::Vector3f::Ones();
        if (vertexColors) {
            material->vertexColors = true;
            for (size_t i = 0; i < geometry->vertexCount(); ++i) {
                geometry->colors.insert(geometry->colors.end(), tint.data(), tint.data() + 3);
            }
            geometry->markChanged();
        }
        s.root->add(makeMesh(geometry, material));
        s.root->add(makeAmbientLight(0xFFFFFF, 0.5));
        std::vector<NodePtr> suns;
        for (int i = 0; i < 4; ++i) {
            auto sun = makeDirectionalLight(0xFFFFFF, 1.0);
            sun->position = Eigen::Vector3d(0, 0, 10);
            sun->visible = i >= lights;  // the first frame has the other lights
            suns.push_back(sun);
            s.root->add(sun);
        }
        Renderer r;
        r.setSize(32, 32);
        r.render(*s.root, *s.camera, kBlack);
        material->vertexColors = false;
        r.render(*s.root, *s.camera, kBlack);
        material->vertexColors = vertexColors;
        for (int i = 0; i < 4; ++i) {
            suns[size_t(i)]->visible = i < lights;
        }
        const QColor c = centre(r.render(*s.root, *s.camera, kBlack));
        const float irradiance = 0.5f + float(lights);
        auto expected = [&](int channel) {
            return int(std::lround(std::clamp(128 / 255.0f * tint[channel] * irradiance / float(M_PI), 0.0f, 1.0f) * 255));
        };
        QVERIFY2(near(c, expected(0), expected(1), expected(2), 1),
                 qPrintable(describe(c) + QStringLiteral(" expected (%1, %2, %3)").arg(expected(0)).arg(expected(1)).arg(expected(2))));
    }

    void emissiveAddsToTheColour()
    {
        Scene s;
        auto material = std::make_shared<StandardMaterial>(0x000000);
        material->emissive = Eigen::Vector3f(0, 1, 0);
        material->emissiveIntensity = 0.5f;
        s.root->add(makeMesh(boxGeometry(1, 1, 1), material));
        Renderer r;
        r.setSize(32, 32);
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 0, 128, 0, 3));
    }

    // Read-back pictures are reused only once nobody holds them: frames kept by the caller
    // (the view's last frame, the one the scene graph uploads) never change under it, and a
    // dropped one is drawn into again rather than a new one made.
    void heldFramesKeepTheirPixels()
    {
        Scene s;
        auto material = std::make_shared<BasicMaterial>(0xFF0000);
        s.root->add(makeMesh(boxGeometry(1, 1, 1), material));
        Renderer r;
        r.setSize(64, 64);
        const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0),
                                  QColor(0, 255, 255)};
        std::vector<QImage> held;
        for (const QColor& c : colours) {
            material->color = Eigen::Vector3f(c.redF(), c.greenF(), c.blueF());
            held.push_back(r.render(*s.root, *s.camera, kBlack));
        }
        for (size_t i = 0; i < held.size(); ++i) {
            QVERIFY2(near(centre(held[i]), colours[i].red(), colours[i].green(), colours[i].blue()),
                     qPrintable(describe(centre(held[i]))));
        }
        // The last frames made are still in the renderer's hands, so no new picture can land
        // at their addresses: finding one of them again means it was reused.
        const std::set<const uchar*> dropped{held[2].constBits(), held[3].constBits(), held[4].constBits()};
        held.clear();
        material->color = Eigen::Vector3f(1, 0, 1);
        const QImage again = r.render(*s.root, *s.camera, kBlack);
        QVERIFY(near(centre(again), 255, 0, 255));
        QVERIFY(dropped.count(again.constBits()));
        material->color = Eigen::Vector3f(1, 1, 1);
        const QImage next = r.render(*s.root, *s.camera, kBlack);
        QVERIFY(next.constBits() != again.constBits());
        QVERIFY(near(centre(again), 255, 0, 255));
    }

    // A basic material without depth test shows through a nearer opaque mesh; with depth
    // test on, the nearer mesh hides it.
    void depthTestOffDrawsOverTheMesh()
    {
        Scene s;
        s.root->add(makeMesh(boxGeometry(1, 1, 1), std::make_shared<BasicMaterial>(0xFF0000)));
        auto behind = std::make_shared<BasicMaterial>(0x0000FF);
        auto small = makeMesh(boxGeometry(0.2, 0.2, 0.2), behind);
        small->position = Eigen::Vector3d(0, 0, -2);
        s.root->add(small);
        Renderer r;
        r.setSize(64, 64);
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 255, 0, 0));
        behind->depthTest = false;
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 0, 0, 255));
    }

    void backFacesOnly()
    {
        Scene s;
        auto material = std::make_shared<BasicMaterial>(0x00FF00);
        s.root->add(makeMesh(boxGeometry(1, 1, 1), material));
        Renderer r;
        r.setSize(32, 32);
        material->side = Side::back;
        // The far inside face of the box is what shows.
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 0, 255, 0));
        s.camera->position = Eigen::Vector3d(0, 0, 0);  // inside: back faces everywhere
        s.camera->updateMatrixWorld();
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 0, 255, 0));
    }

    void lineVertexColoursAndWidth_data()
    {
        QTest::addColumn<bool>("forceQuads");
        QTest::newRow("driver lines") << false;
        QTest::newRow("quads") << true;
    }
    void lineVertexColoursAndWidth()
    {
        QFETCH(bool, forceQuads);
        Scene s;
        auto material = std::make_shared<LineMaterial>();
        material->vertexColors = true;
        material->linewidth = 9;
        auto line = makeLine(lineGeometry({{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}},
                                          {{0, 1, 0}, {0, 1, 0}, {1, 0, 0}}),
                             material);
        s.root->add(line);
        Renderer r;
        r.setForceQuadLines(forceQuads);
        r.setSize(100, 100);
        const QImage img = r.render(*s.root, *s.camera, kBlack);
        const QColor left = img.pixelColor(20, 50);
        const QColor right = img.pixelColor(80, 50);
        QVERIFY2(left.green() > 200 && left.red() < 60, qPrintable(describe(left)));
        QVERIFY2(right.red() > 120 && right.green() < 130, qPrintable(describe(right)));
        // Width: 9 px wide, so 3 px off the centre line is still coloured, 8 px off is not.
        QVERIFY(img.pixelColor(20, 53).green() > 150);
        QVERIFY(img.pixelColor(20, 58).green() < 20);
    }

    // Points keep their colour and shrink with distance (size in world units).
    void pointColoursAndSizeInWorldUnits()
    {
        Scene s;
        auto material = std::make_shared<PointsMaterial>();
        material->vertexColors = true;
        material->size = 0.5f;
        auto geometry = lineGeometry({{0, 0, 0}}, {{1, 1, 0}});
        auto points = makePoints(geometry, material);
        s.root->add(points);
        Renderer r;
        r.setSize(100, 100);
        auto widthAt = [&](double z) {
            points->position = Eigen::Vector3d(0, 0, z);
            const QImage img = r.render(*s.root, *s.camera, kBlack);
            int w = 0;
            for (int x = 0; x < 100; ++x) {
                w += img.pixelColor(x, 50).red() > 128 ? 1 : 0;
            }
            if (w > 0) {
                const QColor c = centre(img);
                if (!near(c, 255, 255, 0)) {
                    return -1;
                }
            }
            return w;
        };
        const int nearWidth = widthAt(2);   // 3 units from the camera
        const int farWidth = widthAt(-1);   // 6 units
        // size · proj[1][1] · H/2 / dist: 0.5 · 2.1445 · 50 / 3 ≈ 17.9 px, half that at 6.
        QVERIFY2(nearWidth >= 15 && nearWidth <= 20, qPrintable(QString::number(nearWidth)));
        QVERIFY2(farWidth >= 7 && farWidth <= 11, qPrintable(QString::number(farWidth)));
    }

    // Among transparent items the render order decides over distance; among opaque items
    // without depth test the higher order is drawn last.
    void renderOrderDecides()
    {
        Scene s;
        auto red = std::make_shared<BasicMaterial>(0xFF0000);
        auto blue = std::make_shared<BasicMaterial>(0x0000FF);
        red->depthTest = blue->depthTest = false;
        auto a = makeMesh(boxGeometry(1, 1, 1), red);
        auto b = makeMesh(boxGeometry(1, 1, 1), blue);
        b->position = Eigen::Vector3d(0, 0, -1);  // farther
        s.root->add(a);
        s.root->add(b);
        Renderer r;
        r.setSize(32, 32);
        a->renderOrder = 2;
        b->renderOrder = 1;
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 255, 0, 0));
        a->renderOrder = 1;
        b->renderOrder = 2;
        QVERIFY(near(centre(r.render(*s.root, *s.camera, kBlack)), 0, 0, 255));
    }

    // The transparent pass blends over the opaque one, far to near.
    void transparentPassBlends()
    {
        Scene s;
        s.root->add(makeMesh(boxGeometry(2, 2, 0.1), std::make_shared<BasicMaterial>(0xFF0000)));
        auto glassMaterial = std::make_shared<BasicMaterial>(0x0000FF);
        glassMaterial->transparent = true;
        glassMaterial->opacity = 0.5f;
        glassMaterial->depthWrite = false;
        auto glass = makeMesh(boxGeometry(1, 1, 0.1), glassMaterial);
        glass->position = Eigen::Vector3d(0, 0, 1);
        // Listed first, drawn after the opaque box anyway.
        auto root = makeGroup();
        root->add(glass);
        root->add(s.root);
        Renderer r;
        r.setSize(32, 32);
        QVERIFY2(near(centre(r.render(*root, *s.camera, kBlack)), 128, 0, 128, 4),
                 qPrintable(describe(centre(r.render(*root, *s.camera, kBlack)))));
        glass->visible = false;
        QVERIFY(near(centre(r.render(*root, *s.camera, kBlack)), 255, 0, 0));
    }

    void multisamplingRendersTheSameScene()
    {
        Scene s;
        s.root->add(makeMesh(boxGeometry(1, 1, 1), std::make_shared<BasicMaterial>(0x00FF00)));
        Renderer r(4);
        r.setSize(40, 30);
        const QImage img = r.render(*s.root, *s.camera, Eigen::Vector3f(0, 0, 1));
        QCOMPARE(img.size(), QSize(40, 30));
        QVERIFY(near(centre(img), 0, 255, 0));
        QVERIFY(near(img.pixelColor(0, 0), 0, 0, 255));
    }

    // World bounding box of a subtree counts hidden nodes and the node transforms.
    void boundingBoxOfSubtree()
    {
        auto root = makeGroup();
        auto child = makeMesh(boxGeometry(2, 2, 2), std::make_shared<BasicMaterial>());
        child->position = Eigen::Vector3d(5, 0, 0);
        child->visible = false;
        root->add(child);
        root->scale = Eigen::Vector3d(2, 2, 2);
        const Box3 box = root->worldBoundingBox();
        QVERIFY((box.min - Eigen::Vector3d(8, -2, -2)).norm() < 1e-9);
        QVERIFY((box.max - Eigen::Vector3d(12, 2, 2)).norm() < 1e-9);
    }

    void eulerAndQuaternionStayInSync()
    {
        Node n;
        n.setRotation(Eigen::Vector3d(0.1, 0.2, 0.3));
        n.setRotationAxis(2, -0.5);
        QVERIFY((n.rotation() - Eigen::Vector3d(0.1, 0.2, -0.5)).norm() < 1e-12);
        const Eigen::Quaterniond expected = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()) *
                                            Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()) *
                                            Eigen::AngleAxisd(-0.5, Eigen::Vector3d::UnitZ());
        QVERIFY(n.quaternion().angularDistance(expected) < 1e-12);
        n.setQuaternion(expected);
        QVERIFY((n.rotation() - Eigen::Vector3d(0.1, 0.2, -0.5)).norm() < 1e-9);
        const Decomposed d = decompose(compose({1, 2, 3}, expected, {2, 3, 4}));
        QVERIFY((d.position - Eigen::Vector3d(1, 2, 3)).norm() < 1e-12);
        QVERIFY((d.scale - Eigen::Vector3d(2, 3, 4)).norm() < 1e-12);
        QVERIFY(d.quaternion.angularDistance(expected) < 1e-9);
    }

    // Framing a bounding box: a camera placed from the box's largest side sees the whole
    // box inside the frame and some background around it.
    void framingKeepsTheBoxInView()
    {
        Scene s;
        auto box = makeMesh(boxGeometry(3, 1, 1), std::make_shared<BasicMaterial>(0xFFFFFF));
        box->position = Eigen::Vector3d(10, 0, 0);
        s.root->add(box);
        const Box3 b = s.root->worldBoundingBox();
        const double m = b.size().maxCoeff();
        const double d = m / (2 * std::tan(75 * M_PI / 360)) * 1.35;
        s.camera->fov = 75;
        s.camera->position = b.center() + Eigen::Vector3d(-0.9 * d, 0.75 * d, -0.9 * d);
        s.camera->lookAt(b.center());
        s.camera->updateProjectionMatrix();
        s.camera->updateMatrixWorld();
        Renderer r;
        r.setSize(80, 80);
        const QImage img = r.render(*s.root, *s.camera, kBlack);
        QVERIFY(near(centre(img), 255, 255, 255));
        for (int i = 0; i < 80; ++i) {
            for (const QPoint p : {QPoint(i, 0), QPoint(i, 79), QPoint(0, i), QPoint(79, i)}) {
                QVERIFY2(img.pixelColor(p).red() < 10, "the box touches the frame edge");
            }
        }
    }

    void corruptGlbIsAnError()
    {
        const GlbLoadResult bad = GltfLoader::loadFromBytes(QByteArray("glTF\x02\0\0\0garbage", 15));
        QVERIFY(!bad.root);
        QVERIFY(!bad.error.isEmpty());
        QVERIFY(!GltfLoader::load(QStringLiteral("/nonexistent/model.glb")).root);
    }

    // The model reader copies "extras" level by level: deep nesting is refused before it.
    void glbExtrasNesting_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("loads");
        QTest::newRow("shallow") << 3 << true;
        QTest::newRow("deeply nested") << 100000 << false;
    }
    void glbExtrasNesting()
    {
        QFETCH(int, levels);
        QFETCH(bool, loads);
        QByteArray json = R"({"asset":{"version":"2.0","extras":)" + QByteArray(levels, '[') + QByteArray(levels, ']')
                          + R"(},"scenes":[{"nodes":[0]}],"nodes":[{"name":"base"}]})";
        json.append(QByteArray((4 - json.size() % 4) % 4, ' '));
        QByteArray glb("glTF");
        const auto appendWord = [&glb](quint32 v) {
            char le[4];
            qToLittleEndian(v, le);
            glb.append(le, 4);
        };
        appendWord(2);
        appendWord(quint32(12 + 8 + json.size()));
        appendWord(quint32(json.size()));
        glb.append("JSON");
        glb.append(json);

        const GlbLoadResult result = GltfLoader::loadFromBytes(glb);
        QCOMPARE(bool(result.root), loads);
        QCOMPARE(result.error.isEmpty(), loads);
    }

    // A frame that starts from the kept picture of its unchanged leading items must read back
    // exactly as a frame drawn from scratch, whatever changed; a change to a kept item draws it
    // again.
    void keptPictureDrawsLikeAFullFrame_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reused");
        // Partial frames on: a changed rectangle over the kept cloud goes the kept way too.
        QTest::addColumn<bool>("partialFrames");
        // Only part of the picture is read back.
        QTest::addColumn<bool>("readsPart");
        QTest::newRow("moving arm over the cloud") << "arm" << true << false << false;
        QTest::newRow("cloud colour changed in place") << "cloudColour" << false << false << false;
        QTest::newRow("cloud points moved") << "cloudPoints" << false << false << false;
        QTest::newRow("point size") << "pointSize" << false << false << false;
        QTest::newRow("cloud hidden") << "cloudHidden" << false << false << false;
        QTest::newRow("cloud node moved") << "cloudMoved" << false << false << false;
        QTest::newRow("camera") << "camera" << false << false << false;
        QTest::newRow("light") << "light" << false << false << false;
        QTest::newRow("background") << "background" << false << false << false;
        QTest::newRow("new item in front of the cloud") << "inserted" << false << false << false;
        QTest::newRow("target resized") << "resized" << false << false << false;
        QTest::newRow("partial: moving arm over the cloud") << "arm" << true << true << true;
        QTest::newRow("partial: cloud colour changed in place") << "cloudColour" << false << true << true;
        QTest::newRow("partial: cloud hidden") << "cloudHidden" << false << true << true;
        QTest::newRow("partial: camera") << "camera" << false << true << false;
    }

    void keptPictureDrawsLikeAFullFrame()
    {
        QFETCH(QString, change);
        QFETCH(bool, reused);
        QFETCH(bool, partialFrames);
        QFETCH(bool, readsPart);
        Scene s;
        auto light = makeDirectionalLight(0xFFFFFF, 2.0f);
        light->position = Eigen::Vector3d(0, 0, 1);
        s.root->add(makeAmbientLight(0xFFFFFF, 0.5f));
        s.root->add(light);
        auto floor = makeMesh(boxGeometry(3, 3, 0.1), std::make_shared<StandardMaterial>(0x3366AA));
        floor->position = Eigen::Vector3d(0, 0, -1);
        s.root->add(floor);
        auto cloudMaterial = std::make_shared<PointsMaterial>();
        cloudMaterial->size = 0.12f;
        auto cloud = colouredCloud(cloudMaterial);
        cloud->renderOrder = 1;
        s.root->add(cloud);
        auto ghost = std::make_shared<BasicMaterial>(0x111827);
        ghost->transparent = true;
        ghost->opacity = 0.38f;
        ghost->depthWrite = false;
        auto arm = makeMesh(boxGeometry(0.4, 1.2, 0.4), ghost);
        arm->renderOrder = 2;
        s.root->add(arm);

        Renderer r;
        r.setPartialFrames(partialFrames);
        r.setKeepAfterVertices(300);
        r.setSize(96, 64);
        s.camera->aspect = 1.5;
        s.camera->updateProjectionMatrix();
        Eigen::Vector3f background(0.1f, 0.1f, 0.1f);
        auto fromScratch = [&] {
            Renderer fresh;
            fresh.setClearByFilling(false);
            fresh.setSize(r.size().width(), r.size().height());
            return fresh.render(*s.root, *s.camera, background);
        };
        for (int i = 0; i < 3; ++i) {
            arm->position.x() = 0.1 * i;
            QCOMPARE(r.render(*s.root, *s.camera, background), fromScratch());
        }
        QCOMPARE(r.reusedFrames(), uint64_t(1));
        const QImage before = r.render(*s.root, *s.camera, background);

        if (change == "arm") {
            arm->position.y() = 0.3;
        } else if (change == "cloudColour") {
            cloudMaterial->color = Eigen::Vector3f(1, 0.2f, 0.2f);
        } else if (change == "cloudPoints") {
            for (size_t i = 0; i < cloud->geometry->positions.size(); i += 3) {
                cloud->geometry->positions[i] += 0.05f;
            }
            cloud->geometry->markChanged();
        } else if (change == "pointSize") {
            cloudMaterial->size = 0.2f;
        } else if (change == "cloudHidden") {
            cloud->visible = false;
        } else if (change == "cloudMoved") {
            cloud->position.x() = 0.25;
        } else if (change == "camera") {
            s.camera->position = Eigen::Vector3d(0.4, 0, 5);
            s.camera->updateMatrixWorld();
        } else if (change == "light") {
            light->intensity = 0.5f;
        } else if (change == "background") {
            background = Eigen::Vector3f(0.6f, 0.1f, 0.1f);
        } else if (change == "inserted") {
            auto patch = makeMesh(boxGeometry(0.5, 0.5, 0.1), std::make_shared<BasicMaterial>(0x00FF00));
            patch->position = Eigen::Vector3d(-0.5, -0.5, 0.5);
            s.root->add(patch);
        } else if (change == "resized") {
            r.setSize(80, 64);
        }
        const uint64_t reusedBefore = r.reusedFrames();
        const uint64_t pictureBefore = r.pictureSerial();
        const QImage after = r.render(*s.root, *s.camera, background);
        QVERIFY(after != before);
        QCOMPARE(after, fromScratch());
        QCOMPARE(r.reusedFrames() > reusedBefore, reused);
        // A frame from the kept picture over a small change still reads back only that change;
        // whatever changed lies within what the renderer says changed.
        const std::optional<PixelRect> read = r.changedBetween(pictureBefore, r.pictureSerial());
        if (readsPart) {
            QVERIFY(read && read->area() < qint64(after.width()) * after.height());
        }
        if (after.size() == before.size()) {
            QVERIFY(read);
            for (int y = 0; y < after.height(); ++y) {
                for (int x = 0; x < after.width(); ++x) {
                    if (after.pixel(x, y) != before.pixel(x, y)) {
                        QVERIFY2(read->intersects(PixelRect{x, y, x + 1, y + 1}), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                    }
                }
            }
        }
        // Settles again on the changed scene.
        for (int i = 0; i < 3; ++i) {
            arm->position.x() = -0.1 * i;
            QCOMPARE(r.render(*s.root, *s.camera, background), fromScratch());
        }
    }

    // The view hands its frames to the window as opaque pictures: see-through items, overlays
    // and points must leave every pixel's alpha at full.
    void framesAreOpaque()
    {
        Scene s;
        s.root->add(makeMesh(boxGeometry(1, 1, 1), std::make_shared<StandardMaterial>(0x808080)));
        auto glass = std::make_shared<BasicMaterial>(0x0000FF);
        glass->transparent = true;
        glass->opacity = 0.3f;
        auto shell = makeMesh(sphereGeometry(1.2), glass);
        shell->position.x() = 0.8;
        s.root->add(shell);
        auto onTop = std::make_shared<BasicMaterial>(0xFF0000);
        onTop->transparent = true;
        onTop->opacity = 0.5f;
        onTop->depthTest = false;
        s.root->add(makeMesh(boxGeometry(0.5, 3, 0.5), onTop));
        auto points = std::make_shared<PointsMaterial>();
        points->size = 0.3f;
        s.root->add(makePoints(lineGeometry({{-1.5, 1, 0}, {-1.5, -1, 0}}), points));
        Renderer r;
        r.setSize(64, 48);
        const QImage frame = r.render(*s.root, *s.camera, Eigen::Vector3f(0.1f, 0.2f, 0.3f));
        // Labelled so that the window uploads the bytes without converting them.
        QCOMPARE(frame.format(), QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                QVERIFY2(qAlpha(frame.pixel(x, y)) == 255, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            }
        }
    }

    // Frames that redraw only where drawables changed come out exactly as whole frames of the
    // same state, whoever still holds earlier pictures: none (drawn in place), the last one (as a
    // view does while the scene graph uploads it) or all of them.
    void partialFramesDrawLikeWholeFrames_data()
    {
        QTest::addColumn<QString>("motion");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("filling");
        for (const char* motion : {"joints", "offScreen", "farToNear", "hiddenShown", "linesAndPoints", "camera", "orbit"}) {
            for (int held : {0, 1, 2}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, holding %2").arg(QLatin1String(motion)).arg(held)))
                    << QString::fromLatin1(motion) << held << true;
            }
        }
        // Where the driver cannot clear by filling, targets are cleared with glClear under a scissor.
        for (const char* motion : {"joints", "orbit"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, holding 2, by glClear").arg(QLatin1String(motion))))
                << QString::fromLatin1(motion) << 2 << false;
        }
    }

    void partialFramesDrawLikeWholeFrames()
    {
        QFETCH(QString, motion);
        QFETCH(int, held);
        QFETCH(bool, filling);
        Scene s;
        s.camera->aspect = 1.5;
        s.camera->updateProjectionMatrix();
        auto light = makeDirectionalLight(0xFFFFFF, 2.0f);
        light->position = Eigen::Vector3d(1, 2, 3);
        s.root->add(makeAmbientLight(0xFFFFFF, 0.4f));
        s.root->add(makeHemisphereLight(0xFFFFFF, 0x444466, 0.8f));
        s.root->add(light);
        auto floor = makeMesh(boxGeometry(4, 0.1, 2), std::make_shared<StandardMaterial>(0x3366AA));
        floor->position = Eigen::Vector3d(0, -1.2, -0.5);
        s.root->add(floor);
        // A small arm: a base, two links hinged on it, and a see-through shell on the last link.
        auto base = makeMesh(cylinderGeometry(0.3, 0.4, 0.4), std::make_shared<StandardMaterial>(0xDDDDDD));
        base->position = Eigen::Vector3d(0.8, -1.0, 0);
        s.root->add(base);
        auto lower = makeMesh(boxGeometry(0.2, 1.0, 0.2), std::make_shared<StandardMaterial>(0xCC6633));
        lower->position = Eigen::Vector3d(0, 0.5, 0);
        base->add(lower);
        auto upper = makeMesh(boxGeometry(0.15, 0.8, 0.15), std::make_shared<StandardMaterial>(0x33AA66));
        upper->position = Eigen::Vector3d(0, 0.5, 0);
        lower->add(upper);
        auto glass = std::make_shared<BasicMaterial>(0x8888FF);
        glass->transparent = true;
        glass->opacity = 0.4f;
        glass->depthWrite = false;
        auto shell = makeMesh(sphereGeometry(0.25), glass);
        shell->position = Eigen::Vector3d(0, 0.4, 0);
        upper->add(shell);
        // A wide line and round points, whose pixels reach beyond their geometry's box.
        auto lineMaterial = std::make_shared<LineMaterial>();
        lineMaterial->color = Eigen::Vector3f(1, 1, 0);
        lineMaterial->linewidth = 7;
        auto path = makeLine(lineGeometry({{-1.5, 0.5, 0}, {-1.0, 0.9, 0.2}, {-0.6, 0.4, 0}}), lineMaterial);
        s.root->add(path);
        auto pointsMaterial = std::make_shared<PointsMaterial>();
        pointsMaterial->size = 0.15f;
        pointsMaterial->color = Eigen::Vector3f(1, 0.3f, 0.3f);
        auto marks = makePoints(lineGeometry({{-1.2, -0.6, 0.3}, {-0.9, -0.4, 0.1}}), pointsMaterial);
        s.root->add(marks);

        // Orbiting over a scene that fills part of the view: every frame is drawn whole, and
        // cleared and read back only where its items and the last frame's reached.
        floor->visible = motion != "orbit";

        Renderer r;
        r.setClearByFilling(filling);
        r.setSize(120, 80);
        // A channel halfway between two byte values (0.3 * 255 = 76.5): filling must round it as glClear does.
        const Eigen::Vector3f background(0.15f, 0.3f, 0.2f);
        auto wholeFrame = [&] {
            Renderer fresh;
            fresh.setPartialFrames(false);
            fresh.setClearByFilling(false);
            fresh.setSize(r.size().width(), r.size().height());
            return fresh.render(*s.root, *s.camera, background);
        };
        std::vector<QImage> pictures, expected;
        QImage last;
        // Copies of the pictures kept up to date only by the pixels the renderer says changed,
        // as a view's texture is: one every frame, one every third (missing two between), one
        // only at the start and the end (more frames missed than are on record).
        struct Copy {
            int every;
            QImage image;
            uint64_t picture = 0;
        };
        std::vector<Copy> copies{{1, {}}, {3, {}}, {1000, {}}};
        auto bringUp = [&](Copy& copy, const QImage& picture) {
            const std::optional<PixelRect> changed =
                copy.picture ? r.changedBetween(copy.picture, r.pictureSerial()) : std::nullopt;
            if (!changed) {
                copy.image = picture.copy();
            } else {
                for (int y = changed->y0; y < changed->y1; ++y) {
                    std::memcpy(copy.image.scanLine(y) + changed->x0 * 4, picture.constScanLine(y) + changed->x0 * 4,
                                size_t(changed->x1 - changed->x0) * 4);
                }
            }
            copy.picture = r.pictureSerial();
        };
        auto step = [&](int i) {
            QImage picture = r.render(*s.root, *s.camera, background);
            const QImage whole = wholeFrame();
            QVERIFY2(picture == whole, qPrintable(QStringLiteral("step %1").arg(i)));
            for (Copy& copy : copies) {
                if (i % copy.every == 0) {
                    bringUp(copy, picture);
                    QVERIFY2(copy.image == picture, qPrintable(QStringLiteral("step %1, copy every %2 frames")
                                                                   .arg(i)
                                                                   .arg(copy.every)));
                }
            }
            if (held == 1) {
                last = picture;
            } else if (held == 2) {
                pictures.push_back(picture);
                expected.push_back(whole);
            }
        };
        step(0);
        const uint64_t partialBefore = r.partialFrames();
        constexpr int kSteps = 12;
        for (int i = 1; i <= kSteps; ++i) {
            if (motion == "joints") {
                lower->setRotationAxis(2, 0.15 * i);
                upper->setRotationAxis(0, -0.2 * i);
            } else if (motion == "offScreen") {
                // The base and its links leave the view to the right, then stay gone.
                base->position.x() = 0.8 + 0.5 * i;
            } else if (motion == "farToNear") {
                // The upper link swings from far behind towards the camera.
                base->position.z() = -6.0 + 0.6 * i;
            } else if (motion == "hiddenShown") {
                upper->visible = i % 3 != 0;
                lower->setRotationAxis(2, 0.1 * i);
            } else if (motion == "linesAndPoints") {
                path->position.y() = 0.05 * i;
                marks->position.x() = 0.07 * i;
                pointsMaterial->size = 0.15f + 0.01f * float(i);
            } else if (motion == "camera") {
                lower->setRotationAxis(2, 0.1 * i);
                if (i % 4 == 0) {
                    s.camera->position.x() += 0.2;
                    s.camera->lookAt(Eigen::Vector3d::Zero());
                    s.camera->updateMatrixWorld();
                }
            } else if (motion == "orbit") {
                // The scene slides across the view; for two frames only the line and points are
                // left, then all of it is gone for one.
                s.camera->position.x() = 0.25 * i - 1.0;
                s.camera->position.y() = 0.1 * i;
                s.camera->lookAt(Eigen::Vector3d::Zero());
                s.camera->updateMatrixWorld();
                base->visible = (i < 6 || i > 7) && i != 9;
                path->visible = marks->visible = i != 9;
            }
            const uint64_t serial = r.pictureSerial();
            step(i);
            if (QTest::currentTestFailed()) {
                return;
            }
            if (motion == "orbit" && i < 9) {
                const std::optional<PixelRect> read = r.changedBetween(serial, r.pictureSerial());
                QVERIFY2(read && read->area() < 120 * 80, qPrintable(QStringLiteral("step %1").arg(i)));
            }
        }
        // Most steps went the partial way (a camera move cannot).
        const uint64_t partialSteps = motion == "camera" ? kSteps - 4 : motion == "orbit" ? 0 : kSteps / 2;
        QVERIFY2(r.partialFrames() - partialBefore >= partialSteps,
                 qPrintable(QString::number(r.partialFrames() - partialBefore)));
        for (size_t i = 0; i < pictures.size(); ++i) {
            QVERIFY2(pictures[i] == expected[i], qPrintable(QStringLiteral("held picture %1 changed").arg(i)));
        }
        // Nothing moved: the frame is the last picture again.
        const uint64_t unchangedBefore = r.unchangedFrames();
        const uint64_t serialBefore = r.pictureSerial();
        QCOMPARE(r.render(*s.root, *s.camera, background), wholeFrame());
        QCOMPARE(r.unchangedFrames(), unchangedBefore + 1);
        QCOMPARE(r.pictureSerial(), serialBefore);
        const QImage final = r.render(*s.root, *s.camera, background);
        for (Copy& copy : copies) {
            bringUp(copy, final);
            QVERIFY2(copy.image == final, qPrintable(QStringLiteral("at the end, copy every %1 frames").arg(copy.every)));
        }
    }

    // The view's size changes while earlier pictures are still held (a page whose cards change
    // height with its state): every picture equals a whole frame, and no picture of another size
    // is patched from, or into, this one.
    void partialFramesAcrossSizeChanges_data()
    {
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("second");
        QTest::addColumn<int>("held");
        const struct {
            const char* name;
            QSize first, second;
        } changes[] = {{"shrink height", {120, 80}, {120, 50}},
                       {"shrink width", {120, 80}, {70, 80}},
                       {"grow", {70, 50}, {120, 80}}};
        for (const auto& change : changes) {
            for (int held : {1, 2}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, holding %2").arg(QLatin1String(change.name)).arg(held)))
                    << change.first << change.second << held;
            }
        }
    }

    void partialFramesAcrossSizeChanges()
    {
        QFETCH(QSize, first);
        QFETCH(QSize, second);
        QFETCH(int, held);
        MovingScene s;
        Renderer r;
        const Eigen::Vector3f background(0.15f, 0.15f, 0.2f);
        PictureHolders holders;
        // Frames at each size in turn: a size shown for one frame only between two longer stays
        // leaves the pictures of the other size in the renderer's hands.
        const std::pair<QSize, int> stays[] = {{first, 2}, {second, 1}, {first, 3}, {second, 2},
                                               {first, 1}, {second, 3}, {first, 2}};
        int frame = 0;
        for (const auto& [size, frames] : stays) {
            s.resize(r, size);
            for (int i = 0; i < frames; ++i, ++frame) {
                s.movers[size_t(frame % 3)]->position.y() += 0.05;
                const QImage picture = r.render(*s.root, *s.camera, background);
                QVERIFY2(picture == s.wholeFrame(r, background), qPrintable(QStringLiteral("frame %1").arg(frame)));
                const QString fault = holders.take(r, picture, size_t(held));
                QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(fault)));
            }
        }
        QVERIFY(r.partialFrames() > 0);
    }

    // A seeded run of size changes, moves, hidden items, camera steps and holders that keep
    // pictures for a while: every picture equals a whole frame drawn from a clear.
    void randomSizesAndChangesDrawLikeWholeFrames_data()
    {
        QTest::addColumn<quint32>("seed");
        // With it, the cloud is kept as a picture once it stays put and frames over it start there.
        QTest::addColumn<bool>("keptPicture");
        for (quint32 seed : {1u, 7u, 2024u}) {
            for (bool kept : {false, true}) {
                QTest::newRow(qPrintable(QStringLiteral("seed %1%2").arg(seed).arg(kept ? ", kept picture" : "")))
                    << seed << kept;
            }
        }
    }

    void randomSizesAndChangesDrawLikeWholeFrames()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, keptPicture);
        QRandomGenerator random(seed);
        MovingScene s;
        Renderer r;
        if (keptPicture) {
            r.setKeepAfterVertices(300);
        }
        const Eigen::Vector3f background(0.1f, 0.12f, 0.18f);
        const QSize sizes[] = {{120, 80}, {120, 50}, {70, 80}, {96, 64}, {60, 40}};
        s.resize(r, sizes[0]);
        PictureHolders holders;
        size_t keep = 1;
        for (int frame = 0; frame < 60; ++frame) {
            const int roll = random.bounded(100);
            if (roll < 15) {
                s.resize(r, sizes[random.bounded(int(std::size(sizes)))]);
            } else if (roll < 20) {
                s.camera->position.x() += random.bounded(2) ? 0.2 : -0.2;
                s.camera->lookAt(Eigen::Vector3d::Zero());
                s.camera->updateMatrixWorld();
            } else if (roll < 25) {
                keep = size_t(random.bounded(3));
            }
            for (int moves = 1 + random.bounded(2); moves > 0; --moves) {
                Drawable& mover = *s.movers[size_t(random.bounded(int(s.movers.size())))];
                if (random.bounded(8) == 0) {
                    mover.visible = !mover.visible;
                } else {
                    mover.position += Eigen::Vector3d(random.bounded(1.0) - 0.5, random.bounded(1.0) - 0.5, 0) * 0.6;
                    mover.position = mover.position.cwiseMax(Eigen::Vector3d(-3, -2, -1)).cwiseMin(Eigen::Vector3d(3, 2, 1));
                }
            }
            const QImage picture = r.render(*s.root, *s.camera, background);
            QVERIFY2(picture == s.wholeFrame(r, background), qPrintable(QStringLiteral("frame %1").arg(frame)));
            const QString fault = holders.take(r, picture, keep);
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(fault)));
        }
        // Both ways of drawing a frame in part ran often enough to meet the size changes.
        QVERIFY2((keptPicture ? r.reusedFrames() : r.partialFrames()) >= 10,
                 qPrintable(QStringLiteral("%1 partial, %2 from the kept picture").arg(r.partialFrames()).arg(r.reusedFrames())));
    }

    // Render on demand: requests coalesce into one frame, nothing is drawn while hidden.
    void viewerRendersOnDemandWhileVisible()
    {
        Viewer viewer(QSize(32, 32));
        QVERIFY(viewer.error().isEmpty());
        int calls = 0;
        viewer.addFrameCallback([&calls] { ++calls; });
        viewer.setMounted(true);
        viewer.requestRender();
        viewer.requestRender();
        QTRY_COMPARE(viewer.framesRendered(), 1);
        QTest::qWait(50);
        QCOMPARE(viewer.framesRendered(), 1);
        QCOMPARE(calls, 1);
        viewer.setVisible(false);
        viewer.requestRender();
        QTest::qWait(50);
        QCOMPARE(viewer.framesRendered(), 1);
        viewer.setVisible(true);
        QTRY_COMPARE(viewer.framesRendered(), 2);
    }
};

QUILLMOOR_TEST_GUILESS_MAIN(TestRenderer)
#include "test_renderer.moc"
