#pragma once

// The preview controller's tests against the fake arm's camera share this set-up.

#include "camera_preview_fixture.h"
#include "providers/camera_preview_provider.h"
#include "providers/robot_provider.h"
#include "providers/settings_dir_provider.h"
#include "support/fake_arm.h"
#include "support/fake_arm_camera.h"
#include "support/test_host.h"
#include "support/test_wait.h"
#include "utils/clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace controllertest {
using Runtime = FakeArmCamera::Runtime;

inline const QString serialA = QStringLiteral("DEMO01");
inline const QString serialB = QStringLiteral("DEMO02");

inline QHostAddress hostB()
{
    // The next address of this program's block.
    return QHostAddress(testHost().toIPv4Address() + 1);
}

inline SelectedRobot robot(const QHostAddress& host, const QString& serial, const QString& mode = QStringLiteral("connected"))
{
    return SelectedRobot{{QStringLiteral("ip"), host.toString()},
                         {QStringLiteral("serial"), serial},
                         {QStringLiteral("ws_port"), QStringLiteral("8889")},
                         {QStringLiteral("camera_connection_mode"), mode}};
}

inline int countOf(const FakeArm& arm, const char* type)
{
    return int(arm.controlRequests(QString::fromLatin1(type)).size());
}

struct Arm {
    Arm(const QHostAddress& host, const QString& serial, int readyMs = 80)
    {
        FakeArm::Options options;
        options.host = host;
        options.serial = serial;
        arm = std::make_unique<FakeArm>(options);
        if (!arm->start()) {
            qFatal("fake arm: %s", qPrintable(arm->errorString()));
        }
        FakeArmCamera::Options cameraOptions;
        cameraOptions.readyDelayMs = readyMs;
        cameraOptions.frameSize = QSize(320, 180);
        camera = std::make_unique<FakeArmCamera>(*arm, cameraOptions);
    }
    std::unique_ptr<FakeArm> arm;
    std::unique_ptr<FakeArmCamera> camera;
};

// The controller under test in a scope of its own, with the fake arm DEMO01 and its camera on
// this program's address. A test class derives from it and calls setUp()/tearDown() from its
// init()/cleanup().
class ControllerFixture {
protected:
    QTemporaryDir _dir;
    ManualClock _clock;
    std::unique_ptr<ProviderScope> _scope;
    std::unique_ptr<Arm> _a;

    static inline const QString previewFramePath = QStringLiteral("/api/camera-preview/frame.jpg");

    // Frame requests the arm's camera has answered.
    qsizetype framesServed() const
    {
        const QList<FakeHttpServer::Request>& requests = _a->camera->previewServer().requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const FakeHttpServer::Request& r) { return r.path == previewFramePath; });
    }

    CameraPreviewController& controller() { return _scope->get(cameraPreviewControllerProvider); }
    const CameraPreviewViewState& state() { return controller().value(); }

    // Three frames, each asked a period after the last, and a rate from them: the preview is live.
    bool liveFramesWithRate()
    {
        for (int i = 0; i < 3; ++i) {
            _clock.advance(40);
            const qsizetype before = framesServed();
            if (!testwait::until([&] { return framesServed() > before; })) {
                return false;
            }
        }
        return testwait::until([this] { return bool(state().estimatedFps); });
    }

    // Also builds the controller and lets its first sync run, as the status bar does long
    // before a page shows the preview.
    void select(const std::optional<SelectedRobot>& record)
    {
        _scope->set(selectedRobotProvider, record);
        controller();
        QCoreApplication::processEvents();
    }

    void setUp()
    {
        _a = std::make_unique<Arm>(testHost(), serialA);
        _scope = std::make_unique<ProviderScope>();
        _scope->setClock(&_clock);
        _scope->set(settingsDirProvider, _dir.path());
        _scope->set(cameraPreviewServiceProvider, std::make_shared<CameraPreviewService>(patientPreviewTimings()));
        CameraPreviewControllerTimings timings;
        timings.idleShutdown = std::chrono::milliseconds(500);
        // Failed requests are asked again at the frame period unless a test looks at the back-off.
        timings.failureBackoff = timings.failureBackoffMax = std::chrono::milliseconds(1);
        _scope->set(cameraPreviewControllerTimingsProvider, timings);
    }

    void tearDown()
    {
        _scope.reset();
        QTest::qWait(50);
        _a.reset();
    }
};

}  // namespace controllertest
