// What the window shows of a 3D view is the viewer's latest frame, under whichever scene graph
// runs: after partial frames, after frames the window never drew, after a new frame size. Under
// OpenGL the item keeps one texture per frame size and uploads only what changed.
#include "widgets/scene_view_item.h"

#include "scene3d/geometry.h"
#include "scene3d/objects.h"
#include "scene3d/viewer.h"
#include "support/test_class.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <memory>

using namespace scene3d;

namespace {

const QSize kItemViewSize(160, 120);

// A window filled by a view of two small boxes on a dark background.
struct ItemViewWindow {
    QQuickWindow window;
    SceneViewItem* item = nullptr;
    std::unique_ptr<Viewer> viewer;
    std::shared_ptr<Drawable> left, right;

    bool open()
    {
        viewer = std::make_unique<Viewer>(kItemViewSize);
        if (!viewer->error().isEmpty()) {
            qWarning("%s", qPrintable(viewer->error()));
            return false;
        }
        viewer->background = Eigen::Vector3f(0.1f, 0.1f, 0.15f);
        PerspectiveCamera& camera = viewer->camera();
        camera.aspect = double(kItemViewSize.width()) / kItemViewSize.height();
        camera.updateProjectionMatrix();
        camera.position = Eigen::Vector3d(0, 0, 5);
        camera.lookAt(Eigen::Vector3d::Zero());
        camera.updateMatrixWorld();
        left = makeMesh(boxGeometry(0.4, 0.4, 0.4), std::make_shared<BasicMaterial>(0xFF3030));
        left->position = Eigen::Vector3d(-1.2, 0, 0);
        right = makeMesh(boxGeometry(0.4, 0.4, 0.4), std::make_shared<BasicMaterial>(0x3050FF));
        right->position = Eigen::Vector3d(1.2, 0, 0);
        viewer->scene().add(left);
        viewer->scene().add(right);

        window.resize(kItemViewSize);
        item = new SceneViewItem(window.contentItem());
        item->setSize(QSizeF(kItemViewSize));
        item->setViewer(viewer.get());
        window.show();
        return QTest::qWaitForWindowExposed(&window, testwait::ms(5000))
               && testwait::until([this] { return item->showsFrame(); }, 10000);
    }
};

// The item's area of the window against the viewer's last frame, pixel for pixel.
QString differsFromLastFrame(QQuickWindow& window, const SceneViewItem& item, const Viewer& viewer)
{
    const QImage frame = viewer.lastFrame().convertToFormat(QImage::Format_RGB32);
    const QImage shot = window.grabWindow().copy(QRect(QPoint(0, 0), item.size().toSize())).convertToFormat(QImage::Format_RGB32);
    if (shot.size() != frame.size()) {
        return QStringLiteral("shot %1x%2, frame %3x%4")
            .arg(shot.width())
            .arg(shot.height())
            .arg(frame.width())
            .arg(frame.height());
    }
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            if (shot.pixel(x, y) != frame.pixel(x, y)) {
                return QStringLiteral("pixel %1,%2 shows %3, the frame has %4")
                    .arg(x)
                    .arg(y)
                    .arg(shot.pixel(x, y), 8, 16)
                    .arg(frame.pixel(x, y), 8, 16);
            }
        }
    }
    return {};
}

bool openGlScene(QQuickWindow& window)
{
    return window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
}

}  // namespace

class TestSceneViewItem : public QObject {
    Q_OBJECT
private slots:
    // Steps: 'l' moves the left box and renders, 'r' the right one, 's' renders at a new size;
    // '|' lets the window draw and compares what it shows with the viewer's last frame.
    void showsTheLatestFrame_data()
    {
        QTest::addColumn<QString>("steps");
        // Under OpenGL: the draws that must take the whole frame, the texture kept.
        QTest::addColumn<int>("wholeUploads");
        QTest::newRow("partial frames, each drawn") << QStringLiteral("l|r|l|l|r|") << 0;
        QTest::newRow("frames the window missed") << QStringLiteral("l|rl|lrr|") << 0;
        QTest::newRow("more missed than the renderer keeps") << QStringLiteral("l|lrlrlrlrlrlr|l|") << 1;
        QTest::newRow("a new frame size") << QStringLiteral("l|s|r|sl|") << 0;
    }
    void showsTheLatestFrame()
    {
        QFETCH(QString, steps);
        QFETCH(int, wholeUploads);
        ItemViewWindow w;
        QVERIFY(w.open());
        const bool gl = openGlScene(w.window);
        // CTest runs this class under each scene graph: a run that fell back to the other one
        // would check the same path twice.
        const QString asked = qEnvironmentVariable("QUILLMOOR_SCENE_GRAPH");
        if (!asked.isEmpty()) {
            QCOMPARE(gl, asked == u"opengl");
        }
        const QString first = differsFromLastFrame(w.window, *w.item, *w.viewer);
        QVERIFY2(first.isEmpty(), qPrintable(first));
        Renderer& renderer = *w.viewer->renderer();
        const uint64_t partialBefore = renderer.partialFrames();
        const qint64 uploadedBefore = w.item->pixelsUploaded();
        const int texturesBefore = w.item->texturesMade();
        int grabs = 0;
        int sizes = 0;
        qint64 wholeFrames = 0;  // pixels the texture must take whole: new sizes
        for (int i = 0; i < steps.size(); ++i) {
            const QChar step = steps.at(i);
            if (step == u'l') {
                w.left->position.y() += 0.08;
                w.viewer->renderNow();
            } else if (step == u'r') {
                w.right->position.y() -= 0.08;
                w.viewer->renderNow();
            } else if (step == u's') {
                ++sizes;
                const QSize size = kItemViewSize - QSize(10 * sizes, 6 * sizes);
                renderer.setSize(size.width(), size.height());
                w.item->setSize(QSizeF(size));
                w.viewer->renderNow();
                wholeFrames += qint64(size.width()) * size.height();
            } else {
                ++grabs;
                const QString difference = differsFromLastFrame(w.window, *w.item, *w.viewer);
                QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("at step %1: %2").arg(i).arg(difference)));
            }
        }
        QVERIFY(renderer.partialFrames() > partialBefore);
        if (gl) {
            // One texture per size; the frames in between went up as their changed pixels.
            QCOMPARE(w.item->texturesMade() - texturesBefore, sizes);
            const qint64 area = qint64(kItemViewSize.width()) * kItemViewSize.height();
            const qint64 uploaded = w.item->pixelsUploaded() - uploadedBefore - wholeFrames - wholeUploads * area;
            QVERIFY2(uploaded < grabs * area / 4, qPrintable(QStringLiteral("%1 pixels uploaded").arg(uploaded)));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestSceneViewItem)
#include "test_scene_view_item.moc"
