/*
 * Checks how a renderer name is judged to be a software rasteriser, and how that judgement is
 * combined with a forced value and an always-software flag to choose the scene graph backend. Qt
 * Test runs each check once per row of the matching _data method. The renderer names are plain
 * strings handed in by the test, so no OpenGL context is needed.
 */
#include "main/scene_graph_choice.h"
#include "support/test_class.h"

#include <QTest>

class TestSceneGraphChoice : public QObject {
    Q_OBJECT
private slots:
    void renderers_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Software Rasterizer" << true;
        QTest::newRow("swiftshader") << "Google SwiftShader" << true;
        // The telling name sits in the middle of the string, so looking only at its start would
        // miss it.
        QTest::newRow("angle on swiftshader") << "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)" << true;
        // A GPU driver built with LLVM is still a GPU.
        QTest::newRow("amd") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)" << false;
        QTest::newRow("intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("nvidia") << "NVIDIA GeForce RTX 3060/PCIe/SSE2" << false;
        // A virtual GPU that passes the drawing on to the host's real one, so it does not count as
        // software.
        QTest::newRow("virgl") << "virgl (AMD Radeon RX 6600)" << false;
    }
    void renderers()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(isSoftwareRasteriser(renderer), software);
    }

    void decisions_data()
    {
        QTest::addColumn<QString>("forced");
        QTest::addColumn<bool>("alwaysSoftware");
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        // Whether the renderer may be asked for at all. It is false in the rows where the forced
        // value or the flag already decides.
        QTest::addColumn<bool>("probed");
        const QString gpu = QStringLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2");
        const QString cpu = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
        QTest::newRow("gpu") << "" << false << gpu << false << true;
        QTest::newRow("software rasteriser") << "" << false << cpu << true << true;
        // An empty renderer name means that no context could be made, and the choice falls to
        // software.
        QTest::newRow("no OpenGL at all") << "" << false << "" << true << true;
        QTest::newRow("forced software on a gpu") << "software" << false << gpu << true << false;
        QTest::newRow("forced opengl on llvmpipe") << "opengl" << false << cpu << false << false;
        // The flag is set here too, so the row also shows that a forced value wins over it.
        QTest::newRow("forced, any case and spaces") << " OpenGL " << true << cpu << false << false;
        QTest::newRow("LIBGL_ALWAYS_SOFTWARE") << "" << true << gpu << true << false;
        // Falls through to the probe as if nothing had been forced, and the GPU name then decides.
        QTest::newRow("unknown value is ignored") << "vulkan" << false << gpu << false << true;
    }
    void decisions()
    {
        QFETCH(QString, forced);
        QFETCH(bool, alwaysSoftware);
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QFETCH(bool, probed);
        int probes = 0;
        // The callback counts its calls, so a second probe fails the test just as an unwanted one
        // does.
        const SceneGraphChoice choice = decideSceneGraph(forced, alwaysSoftware, [&] {
            ++probes;
            return renderer;
        });
        QCOMPARE(choice.backend == SceneGraphBackend::software, software);
        // Making a context costs start-up time: only when nothing else decides.
        QCOMPARE(probes, probed ? 1 : 0);
        QVERIFY(!choice.reason.isEmpty());
    }
};

QUILLMOOR_TEST_APPLESS_MAIN(TestSceneGraphChoice)
#include "test_scene_graph_choice.moc"
