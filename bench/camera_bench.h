#pragma once
// Shared by the camera preview benchmarks: the fake arm's camera on its own thread serving
// 1280x720 JPEGs of about 60 KB from a set encoded once (so the fake does not limit the rate),
// and one steady measuring run of a page's CameraFrameItem.
#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "widgets/camera_frame_item.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>

namespace camera_bench {

inline const QSize frameSize(1280, 720);
constexpr int frameGrain = 8;

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

inline double residentMb()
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
    enum class Runtime { preview, capture };
    ArmThread(QHostAddress host, QString serial, Runtime watched) : _host(host), _serial(serial), _watched(watched) {}

    std::atomic<int> peakInFlight{0};
    std::atomic<int> served{0};
    std::atomic<bool> ready{false};
    std::atomic<qint64> frameBytes{0};

    // Starts the thread and waits until the fake listens.
    void startAndWait()
    {
        start();
        while (!ready && isRunning()) {
            QThread::msleep(10);
        }
    }

protected:
    void run() override
    {
        FakeArm::Options options;
        options.host = _host;
        options.serial = _serial;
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
        FakeHttpServer& server = _watched == Runtime::preview ? camera.previewServer() : camera.captureServer();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            peakInFlight = server.peakInFlight();
            served = int(camera.servedFrames().size());
        });
        poll.start(50);
        ready = true;
        exec();
    }

private:
    QHostAddress _host;
    QString _serial;
    Runtime _watched;
};

inline int benchSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("BENCH_SECONDS");
    return seconds > 0 ? seconds : 10;
}

// Runs the event loop as the application does, sleeping between events, for `ms` or until
// `until` holds (checked every 20 ms). A loop of processEvents() calls would never sleep:
// processEvents drops WaitForMoreEvents, and the polling would count as UI-thread time.
inline void runEventLoop(int ms, const std::function<bool()>& until = {})
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(ms);
    QTimer check;
    if (until) {
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (until()) {
                loop.quit();
            }
        });
        check.start(20);
    }
    if (!until || !until()) {
        loop.exec();
    }
}

// Counts the UI thread's wake-ups (each return from a wait for events).
class WakeCounter {
public:
    WakeCounter()
    {
        _connection = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                       [this] { ++count; });
    }
    ~WakeCounter() { QObject::disconnect(_connection); }
    WakeCounter(const WakeCounter&) = delete;
    WakeCounter& operator=(const WakeCounter&) = delete;
    long long count = 0;

private:
    QMetaObject::Connection _connection;
};

// Waits (at most 15 s) for frames to flow and one more second, then measures `seconds` of the
// page drawing and prints the figures.
inline void measure(CameraFrameItem& frameItem, ArmThread& arm, const std::function<bool()>& flowing)
{
    runEventLoop(15000, flowing);
    runEventLoop(1000);
    const int drawnBefore = frameItem.texturesUploaded();
    const int servedBefore = arm.served;
    const double memBefore = residentMb();
    WakeCounter wakes;
    const double cpuBefore = threadCpuMs();
    QElapsedTimer run;
    run.start();
    // BENCH_MEMORY_TRACE=1: the resident size every second, to tell growth from a warm-up.
    QTimer trace;
    QObject::connect(&trace, &QTimer::timeout, [&] {
        std::fprintf(stderr, "%6.1f s  %.1f MB\n", run.elapsed() / 1000.0, residentMb());
    });
    if (qEnvironmentVariableIntValue("BENCH_MEMORY_TRACE") > 0) {
        trace.start(1000);
    }
    runEventLoop(benchSeconds() * 1000);
    const double cpu = threadCpuMs() - cpuBefore;
    const double elapsedS = run.elapsed() / 1000.0;
    const int drawn = frameItem.texturesUploaded() - drawnBefore;
    const int served = arm.served - servedBefore;
    const double memAfter = residentMb();

    std::printf("frame size            %lld bytes (1280x720 JPEG)\n", static_cast<long long>(arm.frameBytes));
    std::printf("frames served/s       %.1f\n", served / elapsedS);
    std::printf("distinct frames/s     %.1f (drawn)\n", drawn / elapsedS);
    std::printf("peak requests out     %d\n", int(arm.peakInFlight));
    std::printf("UI-thread CPU/frame   %.2f ms\n", drawn > 0 ? cpu / drawn : 0.0);
    std::printf("UI-thread wake-ups    %.1f per frame\n", drawn > 0 ? double(wakes.count) / drawn : 0.0);
    std::printf("memory                %.1f MB -> %.1f MB\n", memBefore, memAfter);
    std::fflush(stdout);
}

// Stops the fake and lets decodes still queued for the page land while the page lives, so that
// none is left to the application's teardown.
inline void finish(ArmThread& arm)
{
    arm.quit();
    arm.wait();
    for (int i = 0; i < 3; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

}  // namespace camera_bench
