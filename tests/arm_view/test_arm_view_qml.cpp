// Arm3DView.qml is wired to its state: placeholder texts while waiting, frames in the item once
// ready, the camera-frame button bound to the state.
#include "providers/hand_eye_provider.h"
#include "screens/arm_3d_view.h"
#include "widgets/scene_view_item.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

class TestArmViewQml : public QObject {
    Q_OBJECT
private slots:
    void showsFramesOnceReady()
    {
        ProviderScope scope;
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Quillmoor
Window {
    width: 640; height: 480; visible: true
    property alias armView: view
    Arm3DView { id: view; anchors.fill: parent; showVrTarget: true }
}
)");
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QVERIFY(window);
        auto* view = window->property("armView").value<QObject*>();
        auto* state = view->property("viewState").value<Arm3DViewState*>();
        QVERIFY(state);
        QTRY_COMPARE_WITH_TIMEOUT(state->phase(), QStringLiteral("ready"), 10000);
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
};

QTEST_MAIN(TestArmViewQml)
#include "test_arm_view_qml.moc"
