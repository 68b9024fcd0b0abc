/*
 * Models two camera runtimes, preview and capture, each with its own HTTP server, ready timer and
 * state. Control requests reach them through the arm's fallback handler: a start opens the port
 * and arms the timer, the timer makes the runtime ready, and a stop closes the port again. Frame
 * requests succeed only once a runtime is ready, and both runtimes draw their serials from one
 * shared counter. Each frame carries its number as seven-segment digits, and the same geometry
 * helpers serve drawing and reading, so a change to the layout must suit both.
 */
#include "fake_arm_camera.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <array>

namespace {
constexpr int digitCount = 6;

// Segments a..g of a seven-segment digit.
constexpr std::array<quint8, 10> segmentsOf{0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Top left corner, width, height and stroke thickness of one digit, in pixels.
struct DigitBox {
    double x0, y0, w, h, t;
};

// Digit size follows the image height, only the left margin follows the width. At 640x360 a digit
// is 72 wide and 144 high, digits start 100.8 apart, and the sixth ends at x = 608. The row needs
// an image at least about 1.7 times as wide as high.
DigitBox digitBox(QSize size, int index)
{
    const double h = size.height() * 0.4;
    const double w = h * 0.5;
    return {size.width() * 0.05 + index * w * 1.4, size.height() * 0.1, w, h, h * 0.1};
}

// The rectangle of segment s of a digit.
QRectF segmentRect(const DigitBox& d, int s)
{
    const double half = d.h / 2;
    // The cases run top, upper right, lower right, bottom, lower left, upper left, middle; the
    // number is also the bit position in the segment masks.
    switch (s) {
    case 0: return {d.x0, d.y0, d.w, d.t};
    case 1: return {d.x0 + d.w - d.t, d.y0, d.t, half};
    case 2: return {d.x0 + d.w - d.t, d.y0 + half, d.t, half};
    case 3: return {d.x0, d.y0 + d.h - d.t, d.w, d.t};
    case 4: return {d.x0, d.y0 + half, d.t, half};
    case 5: return {d.x0, d.y0, d.t, half};
    default: return {d.x0, d.y0 + half - d.t / 2, d.w, d.t};
    }
}

// The area behind the digits with a margin of one stroke on every side. Painting it black keeps
// the noise out of unlit segments, which would otherwise read as lit.
QRectF numberPanel(QSize size)
{
    const DigitBox first = digitBox(size, 0);
    const DigitBox last = digitBox(size, digitCount - 1);
    return QRectF(first.x0 - first.t, first.y0 - first.t, last.x0 + last.w - first.x0 + 2 * first.t,
                  first.h + 2 * first.t);
}
}  // namespace

FakeArmCamera::FakeArmCamera(FakeArm& arm, Options options, QObject* parent)
    : QObject(parent), _arm(arm), _options(std::move(options))
{
    // The timer is single shot, so one start leads to one change to ready. The frame delay is
    // counted from that moment, not from the start request.
    for (RuntimeModel* runtime : {&_preview, &_capture}) {
        runtime->server = std::make_unique<FakeHttpServer>();
        runtime->readyTimer.setSingleShot(true);
        connect(&runtime->readyTimer, &QTimer::timeout, this, [this, runtime] {
            runtime->state = Runtime::ready;
            runtime->readySince.start();
            if (runtime == &_preview) {
                emit previewRuntimeChanged(Runtime::ready);
            }
        });
    }
    _preview.port = _options.previewPort;
    _capture.port = _options.capturePort;
    _preview.server->respond(QStringLiteral("/api/camera-preview/health"),
                             [this](const FakeHttpServer::Request&) { return health(_preview); });
    _preview.server->respond(QStringLiteral("/api/camera-preview/frame.jpg"),
                             [this](const FakeHttpServer::Request&) { return frame(_preview); });
    _capture.server->respond(QStringLiteral("/api/capture/runtime/health"),
                             [this](const FakeHttpServer::Request&) { return health(_capture); });
    _capture.server->respond(QStringLiteral("/api/capture/preview/frame.jpg"),
                             [this](const FakeHttpServer::Request&) { return frame(_capture); });
    _arm.setControlFallback([this](const Json& request) { return onControl(request); });
}

FakeArmCamera::~FakeArmCamera()
{
    // The fallback holds a pointer to this object, so it has to go before the object does. The arm
    // is held by reference and must still exist here.
    _arm.setControlFallback({});
}

// Frame numbering, the served list and the encoded pool carry on across a reset.
void FakeArmCamera::reset()
{
    stopRuntime(_preview);
    stopRuntime(_capture);
}

Json FakeArmCamera::ack(const char* type, const char* status) const
{
    Json reply = Json::object();
    reply["type"] = type;
    reply["status"] = status;
    reply["serial"] = _arm.options().serial.toStdString();
    reply["version"] = _options.version.toStdString();
    return reply;
}

// Every request gets an answer: a type that is not known here yields an error reply, not an empty
// optional.
std::optional<Json> FakeArmCamera::onControl(const Json& request)
{
    const std::string type = request.value("type", std::string());
    const bool starts = type == "start_camera_preview" || type == "start_capture_runtime";
    // Checked before a runtime is touched, so a refused start leaves state and port as they were.
    // Stops are still carried out during a hold.
    if (starts && _calibrationHolds) {
        Json refused = ack(type == "start_camera_preview" ? "camera_preview_ack" : "capture_runtime_ack", "rejected");
        refused["reason"] = "busy_by_calibration";
        return refused;
    }
    if (type == "start_camera_preview") {
        if (!startRuntime(_preview)) {
            Json failed = ack("camera_preview_ack", "rejected");
            failed["reason"] = "preview_start_failed";
            return failed;
        }
        return ack("camera_preview_ack", "started");
    }
    if (type == "stop_camera_preview") {
        stopRuntime(_preview);
        return ack("camera_preview_stop_ack", "stopped");
    }
    if (type == "start_capture_runtime") {
        if (!startRuntime(_capture)) {
            Json failed = ack("capture_runtime_ack", "rejected");
            failed["reason"] = "runtime_start_failed";
            return failed;
        }
        // The capture reply tells a repeated start from a first one: "ready" if the runtime
        // already got there, "started" while the delay runs. The preview reply says "started" in
        // both cases.
        return ack("capture_runtime_ack", _capture.state == Runtime::ready ? "ready" : "started");
    }
    Json error = Json::object();
    error["type"] = "error";
    error["reason"] = "unknown_message_type";
    return error;
}

bool FakeArmCamera::startRuntime(RuntimeModel& runtime)
{
    // A repeated start succeeds without restarting the timer, so it cannot put off the ready
    // state.
    if (runtime.state != Runtime::off) {
        return true;
    }
    // When the port cannot be opened the state stays off and no signal is sent, so a later start
    // can try again.
    if (!runtime.server->isListening() && !runtime.server->start(_arm.options().host, runtime.port)) {
        return false;
    }
    runtime.state = Runtime::starting;
    if (&runtime == &_preview) {
        emit previewRuntimeChanged(Runtime::starting);
    }
    runtime.readyTimer.start(_options.readyDelayMs);
    return true;
}

void FakeArmCamera::stopRuntime(RuntimeModel& runtime)
{
    // Stopping the timer first keeps a pending timeout from turning a stopped runtime ready.
    runtime.readyTimer.stop();
    runtime.server->close();
    // Stopping twice is harmless, and the signal is sent only on a real change.
    if (runtime.state != Runtime::off) {
        runtime.state = Runtime::off;
        if (&runtime == &_preview) {
            emit previewRuntimeChanged(Runtime::off);
        }
    }
}

FakeHttpServer::Reply FakeArmCamera::health(const RuntimeModel& runtime) const
{
    Json body = Json::object();
    // While starting, the reply already has ok true; a client has to look at the status to learn
    // whether the runtime is ready.
    body["ok"] = runtime.state != Runtime::off;
    body["status"] = runtime.state == Runtime::ready ? "ready" : "starting";
    body["serial"] = _arm.options().serial.toStdString();
    body["version"] = _options.version.toStdString();
    return {200, QByteArray::fromStdString(body.dump())};
}

FakeHttpServer::Reply FakeArmCamera::frame(RuntimeModel& runtime)
{
    // The elapsed time is read only in the ready state, when its clock has been started. With a
    // delay of 500 ms, a request 200 ms after ready still gets 404.
    if (runtime.state != Runtime::ready || runtime.readySince.elapsed() < _options.noFrameAfterReadyMs) {
        Json body = Json::object();
        body["reason"] = "preview_not_ready";
        return {404, QByteArray::fromStdString(body.dump())};
    }
    // Taken after the check, so refused requests use up no numbers.
    const int serial = _nextFrame++;
    if (_options.framePool <= 0) {
        _servedFrames.append(serial);
        return {200, frameJpeg(_options.frameSize, serial, 80, _options.grain), "image/jpeg"};
    }
    // The pool is encoded on the first frame request that needs it, which makes that one reply
    // slower than the rest.
    if (_framePool.isEmpty()) {
        for (int number = 1; number <= _options.framePool; ++number) {
            _framePool.append(frameJpeg(_options.frameSize, number, 80, _options.grain));
        }
    }
    // With a pool of 3, serials 1, 2, 3, 4 give indexes 0, 1, 2, 0, and the recorded numbers are
    // 1, 2, 3, 1, matching the digits in the images.
    const int index = (serial - 1) % int(_framePool.size());
    _servedFrames.append(index + 1);
    return {200, _framePool.at(index), "image/jpeg"};
}

QByteArray FakeArmCamera::frameJpeg(QSize size, int number, int quality, int grain)
{
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed: the same number always gives the same bytes.
    QRandomGenerator noise(quint32(number) * 2654435761u);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The noise runs from 0 to grain - 1; a grain of zero leaves a plain gradient.
            const int g = grain > 0 ? int(noise.bounded(grain)) : 0;
            line[x] = qRgb((x * 255 / std::max(1, size.width()) + g) & 0xFF, (y * 255 / std::max(1, size.height())) ^ g,
                           (number * 7 + g) & 0xFF);
        }
    }
    QPainter painter(&image);
    painter.fillRect(numberPanel(size), Qt::black);
    // Pads 42 to "000042" and keeps the last six digits of longer numbers, so 1234567 is drawn as
    // 234567.
    const QString digits = QString::number(number).rightJustified(digitCount, QLatin1Char('0')).right(digitCount);
    for (int i = 0; i < digitCount; ++i) {
        const DigitBox box = digitBox(size, i);
        const quint8 segments = segmentsOf[size_t(digits.at(i).digitValue())];
        for (int s = 0; s < 7; ++s) {
            if (segments & (1 << s)) {
                painter.fillRect(segmentRect(box, s), Qt::white);
            }
        }
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Samples the centre of each segment instead of comparing whole shapes, which tolerates JPEG blur
// at the edges. Boxes are computed from the size of the given image, so a scaled copy can be read
// as long as its proportions are kept.
int FakeArmCamera::frameNumber(const QImage& image)
{
    if (image.isNull()) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < digitCount; ++i) {
        const DigitBox box = digitBox(image.size(), i);
        quint8 segments = 0;
        for (int s = 0; s < 7; ++s) {
            const QPointF centre = segmentRect(box, s).center();
            // Strokes are white on black, so a threshold at mid grey leaves room for compression
            // errors both ways.
            segments |= quint8(qGray(image.pixel(centre.toPoint())) > 128) << s;
        }
        const auto* found = std::find(segmentsOf.begin(), segmentsOf.end(), segments);
        // One pattern that matches no digit makes the whole number unreadable; no partial value is
        // returned.
        if (found == segmentsOf.end()) {
            return -1;
        }
        // The position in the table is the digit itself: reading 0, 4, 2 builds 0, 4, 42.
        value = value * 10 + int(found - segmentsOf.begin());
    }
    return value;
}
