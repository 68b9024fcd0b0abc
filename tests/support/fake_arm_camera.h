#pragma once

#include "support/fake_arm.h"
#include "support/fake_http_server.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <memory>

// The arm's camera runtimes on top of a FakeArm: the control service starts and stops them
// (8888), and while one runs it answers HTTP on its own port (8892 preview, 8894 capture).
// A runtime that is off does not listen at all, as on the arm.
class FakeArmCamera : public QObject {
    Q_OBJECT
public:
    enum class Runtime { off, starting, ready };

    struct Options {
        quint16 previewPort = 8892;
        quint16 capturePort = 8894;
        int readyDelayMs = 300;       // starting -> ready
        int noFrameAfterReadyMs = 0;  // the frame path answers 404 this long after ready
        QSize frameSize{640, 360};
        // Noise amplitude of the frames (0-255): with quality 80, 24 gives camera-like sizes
        // (about 160 KB at 720p) and 8 about 60 KB.
        int grain = 24;
        // When above zero, this many frames (numbered 1..n) are encoded once and served in
        // turn, so that encoding does not bound the rate a client can reach.
        int framePool = 0;
        QString version = QStringLiteral("fake-1.0");
    };

    FakeArmCamera(FakeArm& arm, Options options, QObject* parent = nullptr);
    ~FakeArmCamera() override;

    Runtime previewRuntime() const { return _preview.state; }
    Runtime captureRuntime() const { return _capture.state; }

    // While held, starting either runtime is refused with "busy_by_calibration".
    void setCalibrationHoldsCamera(bool holds) { _calibrationHolds = holds; }

    // The HTTP side, for scripted replies (enqueue wins over the model) and the request log.
    FakeHttpServer& previewServer() { return *_preview.server; }
    FakeHttpServer& captureServer() { return *_capture.server; }

    // The numbers drawn into the frames served so far, in order.
    const QList<int>& servedFrames() const { return _servedFrames; }
    int peakFramesInFlight() const { return _preview.server->peakInFlight(); }

    // A JPEG of `size` with `number` drawn in large digits (no fonts needed) over a noisy
    // pattern, so that its size is like a camera's.
    static QByteArray frameJpeg(QSize size, int number, int quality = 80, int grain = 24);
    // The number drawn into a frame made by frameJpeg; -1 when it cannot be read.
    static int frameNumber(const QImage& image);

    // Stops both runtimes now (the ports stop listening).
    void reset();

signals:
    void previewRuntimeChanged(FakeArmCamera::Runtime state);

private:
    struct RuntimeModel {
        Runtime state = Runtime::off;
        std::unique_ptr<FakeHttpServer> server;
        QTimer readyTimer;
        QElapsedTimer readySince;
        quint16 port = 0;
    };

    std::optional<Json> onControl(const Json& request);
    Json ack(const char* type, const char* status) const;
    bool startRuntime(RuntimeModel& runtime);
    void stopRuntime(RuntimeModel& runtime);
    FakeHttpServer::Reply health(const RuntimeModel& runtime) const;
    FakeHttpServer::Reply frame(RuntimeModel& runtime);

    FakeArm& _arm;
    Options _options;
    RuntimeModel _preview;
    RuntimeModel _capture;
    bool _calibrationHolds = false;
    int _nextFrame = 1;
    QList<int> _servedFrames;
    QList<QByteArray> _framePool;
};
