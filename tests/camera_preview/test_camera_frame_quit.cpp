#include "widgets/camera_frame_item.h"
#include "support/test_class.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QThreadPool>

#include <memory>

// Quitting with a decoded frame still queued for a frame item must not hang: the decode
// channel's last reference then dies while the application clears its posted events. A hang
// shows as this test's time-out.
namespace {

int quitWithQueuedFrame(int argc, char** argv)
{
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "JPEG")) {
        return 2;
    }
    {
        CameraFrameItem item;
        item.setSize(QSizeF(32, 24));
        item.setFrameBytes(jpeg);
    }
    // The decode has finished; its result waits in the event queue with the channel's last
    // reference, and nothing runs the queue before the application goes.
    QThreadPool::globalInstance()->waitForDone();
    app.reset();
    return 0;
}

} // namespace

QUILLMOOR_TEST_FUNCTION(TestCameraFrameQuit, quitWithQueuedFrame)
