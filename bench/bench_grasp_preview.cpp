// The point-cloud grasp page's live preview: the page in a real window (run under xvfb-run)
// polling the capture runtime of the fake arm's camera every 33 ms, the fake in its own thread
// serving 1280x720 JPEGs of about 60 KB. Prints the distinct frames drawn per second (the goal
// is at least 29; the poll's ceiling is 30.3), the peak number of frame requests in flight (at
// most one), UI-thread CPU per frame and memory growth. A program: it measures one steady run.
#include "camera_bench.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "screens/point_cloud_grasp_screen.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

void qml_register_types_Quillmoor();

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qml_register_types_Quillmoor();
    const QHostAddress host(QStringLiteral("127.0.0.108"));

    camera_bench::ArmThread armThread(host, QStringLiteral("BENCH2"), camera_bench::ArmThread::Runtime::capture);
    armThread.startAndWait();

    QTemporaryDir dir;
    ProviderScope scope;
    scope.set(settingsDirProvider, dir.path());
    scope.set(selectedRobotProvider, SelectedRobot{{QStringLiteral("ip"), host.toString()},
                                                   {QStringLiteral("serial"), QStringLiteral("BENCH2")}});
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(R"(
        import QtQuick
        import Quillmoor
        Window { width: 1280; height: 800; visible: true; PointCloudGraspScreen { anchors.fill: parent } }
    )");
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "page did not load\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* frameItem = window->findChild<CameraFrameItem*>();
    auto* page = window->findChild<PointCloudGraspScreenState*>();
    if (!frameItem || !page) {
        std::fprintf(stderr, "the page has no preview\n");
        return 1;
    }
    camera_bench::measure(*frameItem, armThread, [&] { return page->previewHasFrame(); });
    camera_bench::finish(armThread);
    engine.clearComponentCache();
    return 0;
}
