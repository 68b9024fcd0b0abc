/*
 * Builds the fakes a scan needs and points the scope's capture runtime client at them. The
 * constructor brings up the arm and the capture server first and registers the client last,
 * because the client is given the server's port. A fake that cannot start ends the test process.
 */
#include "fake_capture_runtime.h"

#include "support/fake_workstation_service.h"
#include "support/test_host.h"
#include "support/test_wait.h"

#include "providers/camera_runtime_provider.h"

CameraRuntimeTimings shortCaptureRuntimeTimings()
{
    // Waits that a reply must beat: room for a loaded sanitizer build (a row about one running
    // out shortens that one).
    CameraRuntimeTimings t;
    t.controlReplyWait = testwait::scaled(std::chrono::milliseconds(5000));
    t.httpWait = testwait::scaled(std::chrono::milliseconds(5000));
    t.readyWait = testwait::scaled(std::chrono::milliseconds(8000));
    // Left unscaled, unlike the waits above: a slow machine needs longer deadlines, not longer
    // pauses.
    t.pollPause = std::chrono::milliseconds(50);
    t.link.createDelay = std::chrono::milliseconds(20);
    return t;
}

FakeHttpServer::Reply jsonHttpReply(int status, const QByteArray& body)
{
    FakeHttpServer::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// Searches the route table backwards, from fixture name to path; the first match wins.
QString workstationPathOf(const QString& fixture)
{
    for (const auto& [path, name] : FakeWorkstationService::fixtureRoutes()) {
        if (name == fixture) {
            return path;
        }
    }
    // qFatal does not return, so an unknown fixture needs no return value.
    qFatal("no route for %s", qPrintable(fixture));
}

FakeCaptureRuntime::FakeCaptureRuntime(ProviderScope& scope)
{
    FakeArm::Options options;
    options.host = testHost();
    arm = std::make_unique<FakeArm>(options);
    if (!arm->start()) {
        qFatal("arm: %s", qPrintable(arm->errorString()));
    }
    // The serial number here matches the one in the health reply below, so both fakes describe the
    // same device.
    arm->scriptReply(QStringLiteral("start_capture_runtime"),
                     Json::parse("{\"type\":\"capture_runtime_ack\",\"status\":\"ready\",\"sn\":\"S1\"}"));
    if (!capture.start(testHost())) {
        qFatal("capture: %s", qPrintable(capture.errorText()));
    }
    capture.route(framePath(), jsonHttpReply(404, "{\"ok\":false}"));
    capture.route(QStringLiteral("/api/capture/runtime/health"),
                  jsonHttpReply(200, "{\"ok\":true,\"status\":\"ready\",\"serial\":\"S1\"}"));
    // The port exists only once capture.start() has succeeded.
    scope.set(captureRuntimeServiceProvider, std::make_shared<CaptureRuntimeService>(
                                                 shortCaptureRuntimeTimings(), ControlLinkFactory{}, capture.serverPort()));
}
