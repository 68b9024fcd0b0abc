#include "preview_frame_check.h"

#include "jpeg_frame_reader.h"

#include <QImage>

#include <algorithm>
#include <atomic>

namespace {
// The views decode no picture needing more than this.
constexpr int previewFrameAllocationLimitMb = 64;

// The JPEG decoder reports corrupt data only as a warning in the log. While a frame is checked
// on this thread, such a warning marks the frame damaged and is kept out of the log: a camera
// sending damaged frames would otherwise write 30 lines a second.
thread_local bool checking = false;
thread_local bool warned = false;
std::atomic<QtMessageHandler> previousHandler{nullptr};

void frameCheckHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (checking && type == QtWarningMsg) {
        warned = true;
        return;
    }
    // Qt hands back its default handler when none was installed, so there is always one.
    if (const QtMessageHandler previous = previousHandler.load()) {
        previous(type, context, message);
    }
}

void installFilterOnce()
{
    static const bool installed = [] {
        previousHandler.store(qInstallMessageHandler(frameCheckHandler));
        return true;
    }();
    Q_UNUSED(installed);
}

// A JPEG ends with FF D9; some cameras pad the buffer after it.
bool endsWithEndOfImage(const QByteArray& bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\0') {
        --end;
    }
    return end >= 2 && uchar(bytes[end - 2]) == 0xff && uchar(bytes[end - 1]) == 0xd9;
}
}  // namespace

namespace {
PreviewFrameCheck judge(const QByteArray& bytes)
{
    JpegFrameReader frame(bytes, previewFrameAllocationLimitMb);
    const QSize size = frame.size();
    if (size.isEmpty()) {
        return PreviewFrameCheck::undecodable;
    }
    if (!endsWithEndOfImage(bytes)) {
        return PreviewFrameCheck::truncated;
    }
    frame.reader().setScaledSize(QSize(std::max(1, size.width() / 8), std::max(1, size.height() / 8)));
    QImage image;
    if (!frame.reader().read(&image) || image.isNull()) {
        return PreviewFrameCheck::undecodable;
    }
    return warned ? PreviewFrameCheck::damaged : PreviewFrameCheck::whole;
}
}  // namespace

PreviewFrameCheck checkPreviewFrame(const QByteArray& bytes)
{
    installFilterOnce();
    checking = true;
    warned = false;
    const PreviewFrameCheck check = judge(bytes);
    checking = false;
    return check;
}

QString previewFrameFailureText(PreviewFrameCheck check)
{
    switch (check) {
    case PreviewFrameCheck::whole: return {};
    case PreviewFrameCheck::undecodable: return QStringLiteral("无法解码");
    case PreviewFrameCheck::truncated: return QStringLiteral("数据不完整（缺少结束标记）");
    case PreviewFrameCheck::damaged: return QStringLiteral("数据损坏");
    }
    return {};
}
