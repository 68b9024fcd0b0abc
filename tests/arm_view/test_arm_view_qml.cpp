// Arm3DView.qml is wired to its state: placeholder texts while waiting, frames in the item once
// ready, the camera-frame button bound to the state.
#include "providers/hand_eye_provider.h"
#include "screens/arm_3d_view.h"
#include "support/qml_test_host.h"
#include "widgets/scene_view_item.h"
#include "support/test_class.h"

#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// A 640 x 480 window filled by an arm view with the VR target.
struct ArmViewWindow {
    QmlTestHost host;
    QQuickWindow* window = nullptr;
    QObject* view = nullptr;
    Arm3DViewState* state = nullptr;

    bool load()
    {
        window = host.loadWindow(R"(
import QtQuick
import QtQuick.Window
import Quillmoor
Window {
    width: 640; height: 480; visible: true
    property alias armView: view
    Arm3DView { id: view; anchors.fill: parent; showVrTarget: true }
}
)");
        view = window ? window->property("armView").value<QObject*>() : nullptr;
        state = view ? view->property("viewState").value<Arm3DViewState*>() : nullptr;
        return state && testwait::until([this] { return state->phase() == QLatin1String("ready"); }, 10000);
    }

    // What the failed load waited for, and where the view stood.
    QByteArray notReady() const
    {
        if (!state) {
            return "the window with the arm view did not load";
        }
        return QStringLiteral("the arm view was not ready within %1 ms: phase \"%2\", error text \"%3\"")
            .arg(testwait::ms(10000))
            .arg(state->phase(), state->errorText())
            .toUtf8();
    }
};

// Set in the copy of this program that runs on a real X display with Qt's basic render loop.
constexpr char basicLoopChild[] = "QUILLMOOR_ARM_VIEW_BASIC_LOOP_CHILD";

}  // namespace

class TestArmViewQml : public QObject {
    Q_OBJECT
private slots:
    // CTest runs this class under each scene graph; a run that silently fell back to the
    // other one would check the same backend twice.
    void runsUnderTheBackendAsked()
    {
        const QString asked = qEnvironmentVariable("QUILLMOOR_SCENE_GRAPH");
        if (asked.isEmpty()) {
            QSKIP("no backend asked for");
        }
        ProviderScope scope;
        ArmViewWindow w;
        QVERIFY2(w.load(), w.notReady().constData());
        QTRY_VERIFY(w.state->viewer()->framesRendered() > 0);
        QVERIFY(QTest::qWaitForWindowExposed(w.window, testwait::ms(5000)));
        QTRY_VERIFY(w.window->rendererInterface() != nullptr);
        const auto api = w.window->rendererInterface()->graphicsApi();
        QCOMPARE(api, asked == u"software" ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
    }

    void showsFramesOnceReady()
    {
        ProviderScope scope;
        ArmViewWindow w;
        QVERIFY2(w.load(), w.notReady().constData());
        QQuickWindow* window = w.window;
        QObject* view = w.view;
        Arm3DViewState* state = w.state;
        QVERIFY(state->vrMarker());  // the option reached the state
        auto* item = view->findChild<SceneViewItem*>();
        QVERIFY(item);
        QCOMPARE(item->viewer(), state->viewerObject());
        QVERIFY(item->isVisible());
        QVERIFY(state->viewer()->mounted());
        QTRY_VERIFY(state->viewer()->framesRendered() > 0);
        QTRY_COMPARE(state->appliedRendererSize(), QSize(640, 480));

        // The camera-frame button follows the shared switch.
        CalibrationResult result;
        result.resultId = QStringLiteral("r");
        result.gripperToCameraMatrix = Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        scope.get(activeHandEyeResultProvider).set(HandEyeResultState{false, result});
        auto* button = view->findChild<QObject*>(QStringLiteral("cameraFrameButton"));
        QVERIFY(button);
        QTRY_VERIFY(button->property("enabled").toBool());
        QMetaObject::invokeMethod(button, "clicked");
        QVERIFY(scope.read(showCalibrationCameraFrameProvider));

        window->resize(40, 300);
        QTRY_COMPARE(state->phase(), QStringLiteral("waiting"));
    }

    // A change of the window's metrics, not only of the screen's scale, rebuilds the surface
    // with a new render key and brings the renderer to the new size.
    void windowMetricsRebuildTheSurface_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wider") << QSize(700, 480);
        QTest::newRow("taller") << QSize(640, 520);
    }
    void windowMetricsRebuildTheSurface()
    {
        QFETCH(QSize, size);
        ProviderScope scope;
        ArmViewWindow w;
        QVERIFY2(w.load(), w.notReady().constData());
        QTRY_VERIFY(w.state->viewer()->framesRendered() > 0);
        const int key = w.state->renderKey();
        w.window->resize(size);
        QTRY_VERIFY(w.state->renderKey() > key);
        QTRY_COMPARE(w.state->viewer()->renderer()->size(), size);
    }

    // Qt picks the basic render loop on some drivers; then its own GL context (GLX on X11) is
    // current on the UI thread whenever the view renders. The view must still set up, render,
    // and leave Qt's context working. Checked in a copy of this program on an X server.
    void underBasicRenderLoop()
    {
        if (qEnvironmentVariableIsSet(basicLoopChild)) {
            QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
            ProviderScope scope;
            ArmViewWindow w;
            QVERIFY2(w.load(), w.notReady().constData());
            QTRY_VERIFY(w.state->viewer()->framesRendered() > 0);
            // Qt's scene graph goes on drawing once the view has rendered with its context.
            QSignalSpy swapped(w.window, &QQuickWindow::frameSwapped);
            const int rendered = w.state->viewer()->framesRendered();
            w.window->resize(600, 440);
            QTRY_VERIFY(w.state->viewer()->framesRendered() > rendered);
            w.window->update();
            QTRY_VERIFY(swapped.count() > 0);
            QVERIFY(!w.window->grabWindow().isNull());
            return;
        }
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb.isEmpty()) {
            QSKIP("xvfb-run is not installed");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(basicLoopChild), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
        // Qt's GL context on the UI thread is what this checks, whichever backend the parent runs.
        env.insert(QStringLiteral("QUILLMOOR_SCENE_GRAPH"), QStringLiteral("opengl"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                           QCoreApplication::applicationFilePath(), QStringLiteral("TestArmViewQml"),
                           QStringLiteral("underBasicRenderLoop")});
        QVERIFY2(child.waitForStarted(testwait::ms(10000)), "xvfb-run did not start");
        const int limitMs = testwait::ms(60000);
        const bool finished = child.waitForFinished(limitMs);
        if (!finished) {
            child.kill();
            child.waitForFinished(testwait::ms(5000));
        }
        const QByteArray output = child.readAll();
        QVERIFY2(finished, ("the copy under the basic render loop did not end within " + QByteArray::number(limitMs)
                            + " ms; its output:\n" + output)
                               .constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestArmViewQml::underBasicRenderLoop()"), output.constData());
    }
};

QUILLMOOR_TEST_MAIN(TestArmViewQml)
#include "test_arm_view_qml.moc"
