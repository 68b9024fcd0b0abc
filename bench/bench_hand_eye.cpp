// The hand-eye calibration page's two hot paths against the fake arm's calibration runtime,
// which answers on its own thread so that its JPEG encoding is not what is measured:
//  - one runtime event, from the runtime's send to the controller's published state, with 500
//    samples held (a sample replaced in place and both totals recounted, or live metrics);
//  - the page's 8891 frame loop (33 ms precise timer, one request in flight): frames a second,
//    against the ceiling of 1000 / 33 = 30.3.
// A program, not a Google Benchmark: it measures one steady run and prints the figures.
#include "providers/hand_eye_calibration_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "screens/hand_eye_calibration_screen.h"
#include "support/fake_arm.h"
#include "support/fake_arm_calibration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {
const QHostAddress host(QStringLiteral("127.0.0.84"));
const QString serial = QStringLiteral("BENCH1");
constexpr int heldSamples = 500;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fake arm and its calibration runtime live and answer on their own thread.
class ArmThread : public QThread {
public:
    std::atomic<bool> ready{false};
    std::atomic<qint64> sentAtNs{0};
    std::atomic<int> served{0};
    FakeArmCalibration* calibration = nullptr;  // lives on this thread

    // Sends on the arm's thread; the send time is taken there, just before the frame leaves.
    void send(Json event)
    {
        QMetaObject::invokeMethod(calibration, [this, event = std::move(event)] {
            sentAtNs = nowNs();
            calibration->sendEvent(event);
        });
    }

    void takeSamples(int count)
    {
        QMetaObject::invokeMethod(calibration, [this, count] {
            for (int i = 0; i < count; ++i) {
                calibration->takeSample(i % 4 != 0, i % 4 != 0 ? QStringList() : QStringList{QStringLiteral("blurry")});
            }
        });
    }

protected:
    void run() override
    {
        FakeArm::Options options;
        options.host = host;
        options.serial = serial;
        FakeArm arm(options);
        if (!arm.start()) {
            std::fprintf(stderr, "fake arm: %s\n", qPrintable(arm.errorString()));
            return;
        }
        FakeArmCalibration::Options calibrationOptions;
        calibrationOptions.readyDelayMs = 100;
        FakeArmCalibration runtime(arm, nullptr, calibrationOptions);
        calibration = &runtime;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] { served = int(runtime.servedFrames().size()); });
        poll.start(50);
        ready = true;
        exec();
        calibration = nullptr;
    }
};

bool waitFor(QCoreApplication& app, const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms) {
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return condition();
}

Json sampleEvent(int n, bool accepted)
{
    Json sample = Json::object();
    sample["sampleId"] = "sample-" + std::to_string(n);
    sample["accepted"] = accepted;
    sample["score"] = 0.5 + (n % 5) * 0.1;
    sample["reasons"] = accepted ? Json::array() : Json::array({"blurry"});
    return Json{{"type", accepted ? "sample_accepted" : "sample_rejected"}, {"sample", sample}};
}

Json metricsEvent(int n)
{
    return Json{{"type", "preview_metrics"},
                {"metrics",
                 {{"sharpness", 80 + n % 20},
                  {"exposureScore", 0.7},
                  {"boardDetected", n % 3 != 0},
                  {"detectedCorners", 24},
                  {"poseFreshnessMs", 20},
                  {"message", "请缓慢移动标定板"}}}};
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}
}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int seconds = qEnvironmentVariableIntValue("BENCH_SECONDS") > 0 ? qEnvironmentVariableIntValue("BENCH_SECONDS")
                                                                         : 10;
    ArmThread armThread;
    armThread.start();
    while (!armThread.ready && armThread.isRunning()) {
        QThread::msleep(10);
    }

    QTemporaryDir dir;
    ProviderScope scope;
    scope.set(settingsDirProvider, dir.path());
    scope.set(selectedRobotProvider,
              SelectedRobot{{QStringLiteral("ip"), host.toString()}, {QStringLiteral("serial"), serial}});
    auto page = std::make_unique<HandEyeCalibrationScreenState>();
    HandEyeCalibrationController* controller = page->controller();
    page->pageShown();
    if (!waitFor(app, [&] { return controller->value().phase == CalibrationUiPhase::runtimeReady; }, 20000)) {
        std::fprintf(stderr, "runtime not ready: %s\n",
                     qPrintable(controller->value().errorMessage.value_or(QStringLiteral("?"))));
        return 1;
    }

    // The frame loop: frames received over the run.
    int frames = 0;
    QObject::connect(page.get(), &HandEyeCalibrationScreenState::previewChanged, page.get(), [&] {
        if (page->hasFrame()) {
            ++frames;
        }
    });
    waitFor(app, [&] { return frames > 10; }, 5000);
    const int framesBefore = frames;
    const int servedBefore = armThread.served;
    QElapsedTimer run;
    run.start();
    waitFor(app, [] { return false; }, seconds * 1000);
    const double elapsedS = run.elapsed() / 1000.0;
    const double fps = (frames - framesBefore) / elapsedS;
    const double servedFps = (armThread.served - servedBefore) / elapsedS;

    // Events: a session with 500 samples, then one event at a time.
    page->startSession();
    if (!waitFor(app, [&] { return controller->eventsConnected() && controller->value().session.has_value(); }, 10000)) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    QThread::msleep(200);
    armThread.takeSamples(heldSamples);
    if (!waitFor(app, [&] { return int(controller->value().samples.size()) == heldSamples; }, 20000)) {
        std::fprintf(stderr, "samples did not arrive\n");
        return 1;
    }
    std::vector<double> sampleMs;
    std::vector<double> metricsMs;
    for (int i = 0; i < 2000; ++i) {
        const bool metrics = i % 2 == 1;
        bool published = false;
        const QMetaObject::Connection c =
            QObject::connect(controller, &CellBase::changed, page.get(), [&] {
                if (!published) {
                    published = true;
                    (metrics ? metricsMs : sampleMs).push_back((nowNs() - armThread.sentAtNs) / 1e6);
                }
            });
        armThread.send(metrics ? metricsEvent(i) : sampleEvent(1 + (i * 37) % heldSamples, i % 3 != 0));
        waitFor(app, [&] { return published; }, 2000);
        QObject::disconnect(c);
    }
    if (int(controller->value().samples.size()) != heldSamples || sampleMs.empty() || metricsMs.empty()) {
        std::fprintf(stderr, "events lost\n");
        return 1;
    }

    std::printf("frame loop            %.2f frames/s received (%.2f served), ceiling 30.30, goal >= 29 (ratio %.3f)\n",
                fps, servedFps, fps / 29.0);
    std::printf("sample event, %d held  median %.3f ms, p90 %.3f ms, goal <= 0.2 ms (ratio %.3f)\n", heldSamples,
                percentile(sampleMs, 0.5), percentile(sampleMs, 0.9), percentile(sampleMs, 0.5) / 0.2);
    std::printf("metrics event          median %.3f ms, p90 %.3f ms\n", percentile(metricsMs, 0.5),
                percentile(metricsMs, 0.9));
    std::fflush(stdout);

    // Leave as the page does: close, hold, stop, against the live fake.
    page.reset();
    waitFor(app, [&] { return !scope.contains(handEyeCalibrationControllerProvider({host.toString(), serial}).id); },
            10000);
    waitFor(app, [] { return false; }, 3000);
    armThread.quit();
    armThread.wait();
    return 0;
}
