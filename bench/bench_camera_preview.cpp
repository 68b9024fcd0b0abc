// The camera page under a live preview: the preview controller and the camera page in a real
// window (run under xvfb-run), the fake arm's camera in its own thread serving 1280x720
// JPEGs of about 60 KB from a set encoded once, so that the fake is not what limits the rate.
// Prints frames drawn per second, the peak number of frame requests in flight, UI-thread CPU
// per frame, memory growth, and the decode cost of a full versus a scaled decode. A program,
// not a Google Benchmark: it measures one steady run.
#include "camera_bench.h"
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "utils/large_allocations.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

void qml_register_types_Quillmoor();

namespace {
const QHostAddress host(QStringLiteral("127.0.0.68"));

template <class F>
double medianMs(int runs, F&& f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
}  // namespace

int main(int argc, char** argv)
{
    // As the station does at start.
    large_allocations::returnToSystemWhenFreed();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qml_register_types_Quillmoor();

    // Decode cost: the whole 720p frame versus the reduced decode at the page's size.
    const QByteArray jpeg = FakeArmCamera::frameJpeg(camera_bench::frameSize, 42, 80, camera_bench::frameGrain);
    const double full = medianMs(40, [&] { (void)CameraFrameItem::decode(jpeg, QSize(4000, 4000)); });
    const double page = medianMs(40, [&] { (void)CameraFrameItem::decode(jpeg, QSize(740, 420)); });
    const double mini = medianMs(40, [&] { (void)CameraFrameItem::decode(jpeg, QSize(280, 168)); });

    camera_bench::ArmThread armThread(host, QStringLiteral("BENCH1"), camera_bench::ArmThread::Runtime::preview);
    armThread.startAndWait();

    QTemporaryDir dir;
    ProviderScope scope;
    scope.set(settingsDirProvider, dir.path());
    scope.set(selectedRobotProvider, SelectedRobot{{QStringLiteral("ip"), host.toString()},
                                                   {QStringLiteral("serial"), QStringLiteral("BENCH1")},
                                                   {QStringLiteral("camera_connection_mode"), QStringLiteral("connected")}});
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(R"(
        import QtQuick
        import Quillmoor
        Window { width: 1280; height: 800; visible: true; CameraViewScreen { anchors.fill: parent } }
    )");
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "page did not load\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* frameItem = window->findChild<CameraFrameItem*>();
    const auto& preview = scope.get(cameraPreviewControllerProvider);

    camera_bench::measure(*frameItem, armThread,
                          [&] { return preview.value().statusMessage == QStringLiteral("末端画面已连接"); });
    std::printf("decode median         full %.2f ms, page %.2f ms, mini window %.2f ms\n", full, page, mini);

    std::fflush(stdout);
    camera_bench::finish(armThread);
    engine.clearComponentCache();
    return 0;
}
