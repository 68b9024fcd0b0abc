/*
 * Moves JPEG bytes through three stages: setFrameBytes stores them and asks for a decode, a thread
 * pool worker decodes them to the item's pixel size, and onDecoded swaps the result in for
 * updatePaintNode to upload. One decode runs at a time; _decoding and _decodePending collapse the
 * frames that arrive meanwhile into a single follow-up decode of the newest bytes. The worker does
 * not touch the item: it holds the shared channel, whose item pointer is read only back on the
 * channel's own thread. The picture that is replaced becomes the spare whose memory the next
 * decode takes.
 */
#include "camera_frame_item.h"

#include "frame_texture_node.h"
#include "utils/jpeg_frame_reader.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <utility>

// Carries a decoded picture from the worker back to the UI thread; outlives the item while a
// decode runs.
class CameraFrameDecodeChannel : public QObject {
public:
    QPointer<CameraFrameItem> item;
};

CameraFrameItem::CameraFrameItem(QQuickItem* parent)
    : QQuickItem(parent),
      _channel(new CameraFrameDecodeChannel,
               [](CameraFrameDecodeChannel* channel) {
                   // The last reference can die while the application clears its posted events
                   // under their lock; a deleteLater from there would wait on that lock forever.
                   if (QCoreApplication::closingDown()) {
                       delete channel;
                   } else {
                       // The last reference may be dropped on a pool thread, and a QObject has to
                       // be deleted on the thread it lives in.
                       channel->deleteLater();
                   }
               })
{
    _channel->item = this;
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents, true);
    setClip(true);
}

CameraFrameItem::~CameraFrameItem()
{
    // A result still queued then finds no item and is dropped with its image.
    _channel->item = nullptr;
}

// A 1280x720 image in a 640x480 box gets scale min(1, 0.5, 0.667) = 0.5, so it is drawn 640x360 at
// (0, 60). An empty image or box gives a null rectangle.
QRectF CameraFrameItem::fitRect(QSizeF imageSize, QSizeF box)
{
    if (imageSize.isEmpty() || box.isEmpty()) {
        return {};
    }
    const double scale = std::min({1.0, box.width() / imageSize.width(), box.height() / imageSize.height()});
    const QSizeF drawn = imageSize * scale;
    return QRectF(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
}

QImage CameraFrameItem::decode(const QByteArray& bytes, QSize pixelBox, QSize* sourceSize, int allocationLimitMb,
                               QImage reuse)
{
    JpegFrameReader frame(bytes, allocationLimitMb);
    const QSize source = frame.size();
    if (source.isEmpty()) {
        return {};
    }
    if (sourceSize) {
        *sourceSize = source;
    }
    const QSizeF fitted = fitRect(QSizeF(source), QSizeF(pixelBox)).size();
    // Rounding can reach zero for very flat pictures: 4000x10 in 100x100 scales to 100x0.25, and
    // the height is raised to 1. An empty pixelBox would give 1x1 here, which is why the next test
    // skips scaling for it and decodes at full size.
    const QSize target(std::max(1, int(std::lround(fitted.width()))), std::max(1, int(std::lround(fitted.height()))));
    if (!pixelBox.isEmpty() && target != source) {
        frame.reader().setScaledSize(target);
    }
    // The reader fills an image of the right size and format in place; the conversion for the
    // texture keeps the memory too. No picture-sized allocation per frame once running.
    QImage image = std::move(reuse);
    // Undoes the relabelling of the conversion at the end of the previous decode. Both formats
    // take 32 bits a pixel, so the memory stays; the old pixels now have wrong colours, but the
    // read overwrites them.
    if (!image.isNull() && image.format() == QImage::Format_RGBX8888) {
        image.reinterpretAsFormat(QImage::Format_RGB32);
    }
    if (!frame.reader().read(&image) || image.isNull()) {
        return {};
    }
    image.convertTo(QImage::Format_RGBX8888);
    return image;
}

void CameraFrameItem::setFrameBytes(const QByteArray& bytes)
{
    // The shared-data test is cheap and spares the byte comparison when the same buffer is handed
    // in again.
    if (bytes.isSharedWith(_frameBytes) || bytes == _frameBytes) {
        return;
    }
    _frameBytes = bytes;
    emit frameBytesChanged();
    requestDecode();
}

void CameraFrameItem::setFrameSource(QObject* source)
{
    if (source == _frameSource) {
        return;
    }
    disconnect(_sourceConnection);
    _frameSource = source;
    _sourceProperty = {};
    if (source) {
        const QMetaObject* meta = source->metaObject();
        const QMetaProperty property = meta->property(meta->indexOfProperty("frameBytes"));
        // A missing property has index -1 and yields an invalid QMetaProperty. Such a source is
        // still kept as frameSource but counts as having no frame.
        if (property.isValid() && property.hasNotifySignal()) {
            _sourceProperty = property;
            // The notify signal is known only at run time, so both ends are connected as
            // QMetaMethod. The slot is found by its text, which must follow any renaming of
            // readFrameSource.
            const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("readFrameSource()"));
            _sourceConnection = connect(source, property.notifySignal(), this, slot);
        }
    }
    emit frameSourceChanged();
    // The signal reports later changes only, so the present value is fetched here.
    readFrameSource();
}

void CameraFrameItem::readFrameSource()
{
    if (_frameSource && _sourceProperty.isValid()) {
        setFrameBytes(_sourceProperty.read(_frameSource).toByteArray());
    } else {
        setFrameBytes({});
    }
}

QSize CameraFrameItem::pixelBox() const
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
}

void CameraFrameItem::requestDecode()
{
    if (_frameBytes.isEmpty()) {
        // A decode may still be running; onDecoded sees the empty _frameBytes and discards its
        // picture.
        if (!_picture.isNull()) {
            _picture = QImage();
            _pictureDirty = true;
            emit pictureChanged();
            update();
        }
        return;
    }
    if (_decoding) {
        // The running decode's result is replaced by the newest frame's when it comes.
        _decodePending = true;
        return;
    }
    startDecode(_frameBytes, pixelBox());
}

void CameraFrameItem::startDecode(QByteArray bytes, QSize box)
{
    _decoding = true;
    std::shared_ptr<CameraFrameDecodeChannel> channel = _channel;
    // The spare is moved out, not copied: a second reference would make QImage detach and allocate
    // anew when the worker writes to it.
    QThreadPool::globalInstance()->start([channel, bytes = std::move(bytes), box, reuse = std::exchange(_spare, {})]() mutable {
        QSize source;
        QImage image = decode(bytes, box, &source, 64, std::move(reuse));
        // Posted to the channel because the item may be gone by now. The check of channel->item
        // runs on the channel's thread, so it cannot race with the item's destructor there.
        QMetaObject::invokeMethod(
            channel.get(),
            [channel, image = std::move(image), source]() mutable {
                if (channel->item) {
                    channel->item->onDecoded(std::move(image), source);
                }
            },
            Qt::QueuedConnection);
    });
}

void CameraFrameItem::onDecoded(QImage image, QSize sourceSize)
{
    // Must be cleared before the requestDecode below, which would otherwise only mark the frame
    // pending again and start nothing.
    _decoding = false;
    if (!image.isNull() && !_frameBytes.isEmpty()) {
        _spare = std::exchange(_picture, std::move(image));
        _sourceSize = sourceSize;
        _pictureDirty = true;
        ++_picturesShown;
        emit pictureChanged();
        update();
    }
    if (_decodePending) {
        _decodePending = false;
        requestDecode();
    }
}

void CameraFrameItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The picture was decoded for the old box, so a new size needs a new decode; a mere move does
    // not. Until it arrives the old picture is drawn at the new rectangle.
    if (newGeometry.size() != oldGeometry.size()) {
        requestDecode();
        update();
    }
}

QSGNode* CameraFrameItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<FrameTextureNode*>(old);
    if (_picture.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new FrameTextureNode;
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, so the picture is uploaded even if an earlier node had
        // shown it.
        _pictureDirty = true;
    }
    if (_pictureDirty) {
        _pictureDirty = false;
        // JPEG pictures are opaque; under OpenGL the node's one texture takes each one whole.
        _texturesMade += node->show(window(), _picture).texturesMade;
        ++_texturesUploaded;
    }
    // Fitted by the frame's own size, not the decoded one. A 2000x1000 frame decoded to 500x250
    // fills 1000x500 as soon as the item grows to that, where its decoded size would hold it at
    // 500x250.
    node->setRect(fitRect(QSizeF(_sourceSize.isValid() ? _sourceSize : _picture.size()), size()));
    return node;
}
