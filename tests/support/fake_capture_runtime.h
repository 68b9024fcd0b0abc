#pragma once

#include "support/fake_arm.h"
#include "support/fake_http_server.h"

#include "providers/core/provider_scope.h"
#include "services/capture_runtime_service.h"

#include <memory>

// The capture runtime client's waits in page tests: the fakes answer at once, so the waits only
// bound a fault and stay long enough that a loaded machine never turns a reply into a timeout.
CameraRuntimeTimings shortCaptureRuntimeTimings();

FakeHttpServer::Reply jsonHttpReply(int status, const QByteArray& body);

// The path the fake workstation answers with the given fixture.
QString workstationPathOf(const QString& fixture);

// The arm's side of a scan, on testHost(): a fake arm whose control service answers
// "start_capture_runtime" as ready, a capture runtime whose health says ready (its preview
// frame answers 404), and the scope's capture runtime client pointed at them with short waits.
struct FakeCaptureRuntime {
    static QString framePath() { return QStringLiteral("/api/capture/preview/frame.jpg"); }

    explicit FakeCaptureRuntime(ProviderScope& scope);

    std::unique_ptr<FakeArm> arm;
    FakeHttpServer capture;
};
