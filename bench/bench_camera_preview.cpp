// The camera page under a live preview: the preview controller and the camera page in a real
// window (run under xvfb-run), the fake arm's camera in its own thread serving 1280x720
// JPEGs of about 60 KB from a set encoded once, so that the fake is not what limits the rate.
// Prints frames drawn per second, the peak number of frame requests in flight, UI-thread CPU
// per frame, memory growth, and the decode cost of a full versus a scaled decode. A program,
// not a Google Benchmark: it measures one steady run.
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "widgets/camera_frame_item.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

void qml_register_types_Quillmoor();

namespace {
const QHostAddress host(QStringLiteral("127.0.0.68"));
const QSize frameSize(1280, 720);
constexpr int frameGrain = 8;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

// The fake arm and its camera live and answer on their own thread.
class ArmThread : public QThread {
public:
    std::atomic<int> peakInFlight{0};
    std::atomic<int> served{0};
    std::atomic<bool> ready{false};
    std::atomic<qint64> frameBytes{0};

protected:
    void run() override
    {
        FakeArm::Options options;
        options.host = host;
        options.serial = QStringLiteral("BENCH1");
        FakeArm arm(options);
        if (!arm.start()) {
            std::fprintf(stderr, "fake arm: %s\n", qPrintable(arm.errorString()));
            return;
        }
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = 100;
        cameraOptions.frameSize = frameSize;
        cameraOptions.grain = frameGrain;
        cameraOptions.framePool = 8;
        FakeArmCamera camera(arm, cameraOptions);
        frameBytes = FakeArmCamera::frameJpeg(frameSize, 1, 80, frameGrain).size();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            peakInFlight = camera.peakFramesInFlight();
            served = int(camera.servedFrames().size());
        });
        poll.start(50);
        ready = true;
        exec();
    }
};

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
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qml_register_types_Quillmoor();
    const int seconds = qEnvironmentVariableIntValue("BENCH_SECONDS") > 0 ? qEnvironmentVariableIntValue("BENCH_SECONDS") : 10;

    // Decode cost: the whole 720p frame versus the reduced decode at the page's size.
    const QByteArray jpeg = FakeArmCamera::frameJpeg(frameSize, 42, 80, frameGrain);
    const double full = medianMs(40, [&] { (void)CameraFrameItem::decode(jpeg, QSize(4000, 4000)); });
    const double page = medianMs(40, [&] { (void)CameraFrameItem::decode(jpeg, QSize(740, 420)); });
    const double mini = medianMs(40, [&] { (void)CameraFrameItem::decode(jpeg, QSize(280, 168)); });

    ArmThread armThread;
    armThread.start();
    while (!armThread.ready && armThread.isRunning()) {
        QThread::msleep(10);
    }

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

    // Warm-up until frames flow, then measure.
    QElapsedTimer warm;
    warm.start();
    while (preview.value().statusMessage != QStringLiteral("末端画面已连接") && warm.elapsed() < 15000) {
        app.processEvents(QEventLoop::AllEvents, 20);
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) {
        app.processEvents(QEventLoop::AllEvents, 20);
    }
    const int drawnBefore = frameItem->texturesUploaded();
    const int servedBefore = armThread.served;
    const double cpuBefore = threadCpuMs();
    const double memBefore = residentMb();
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000) {
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    const double elapsedS = run.elapsed() / 1000.0;
    const int drawn = frameItem->texturesUploaded() - drawnBefore;
    const int served = armThread.served - servedBefore;
    const double cpu = threadCpuMs() - cpuBefore;
    const double memAfter = residentMb();

    std::printf("frame size            %lld bytes (1280x720 JPEG)\n", static_cast<long long>(armThread.frameBytes));
    std::printf("frames served/s       %.1f\n", served / elapsedS);
    std::printf("distinct frames/s     %.1f (drawn)\n", drawn / elapsedS);
    std::printf("peak requests out     %d\n", int(armThread.peakInFlight));
    std::printf("UI-thread CPU/frame   %.2f ms\n", drawn > 0 ? cpu / drawn : 0.0);
    std::printf("memory                %.1f MB -> %.1f MB\n", memBefore, memAfter);
    std::printf("decode median         full %.2f ms, page %.2f ms, mini window %.2f ms\n", full, page, mini);

    engine.clearComponentCache();
    armThread.quit();
    armThread.wait();
    return 0;
}
