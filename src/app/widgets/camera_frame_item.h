#pragma once

#include <QByteArray>
#include <QImage>
#include <QMetaProperty>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class CameraFrameDecodeChannel;

// Draws a JPEG frame as a texture, centred, scaled down to fit and never enlarged. Each new
// frame is decoded once, off the UI thread and already at the size it is drawn (newest wins
// when frames come faster than they decode); the UI thread only swaps the picture in and the
// render thread uploads it. A frame that does not decode keeps the last picture.
class CameraFrameItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray frameBytes READ frameBytes WRITE setFrameBytes NOTIFY frameBytesChanged)
    // Instead of binding frameBytes: an object whose own frameBytes property (with a change
    // signal) is followed here in C++. A binding would hand every frame through the JavaScript
    // engine, whose wrappers keep the bytes until its next collection.
    Q_PROPERTY(QObject* frameSource READ frameSource WRITE setFrameSource NOTIFY frameSourceChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    Q_PROPERTY(int picturesShown READ picturesShown NOTIFY pictureChanged)
public:
    explicit CameraFrameItem(QQuickItem* parent = nullptr);
    ~CameraFrameItem() override;

    QByteArray frameBytes() const { return _frameBytes; }
    void setFrameBytes(const QByteArray& bytes);
    QObject* frameSource() const { return _frameSource; }
    void setFrameSource(QObject* source);
    bool hasPicture() const { return !_picture.isNull(); }
    // Decoded pictures swapped in so far (each drawn on the next frame of the window).
    int picturesShown() const { return _picturesShown; }
    // Frames the render thread has uploaded.
    int texturesUploaded() const { return _texturesUploaded; }
    // Textures made for them: one per picture size under OpenGL, one per picture elsewhere.
    int texturesMade() const { return _texturesMade; }
    const QImage& picture() const { return _picture; }

    // Where an image of `imageSize` (its pixels taken as logical pixels) is drawn in `box`.
    static QRectF fitRect(QSizeF imageSize, QSizeF box);
    // Decodes `bytes` at most at `pixelBox` (never larger than the image itself); a null image
    // when it does not decode or would need more than `allocationLimitMb`. `sourceSize` gets
    // the frame's own size. A picture no longer used may be passed as `reuse`: a frame of its
    // size is decoded into its memory.
    static QImage decode(const QByteArray& bytes, QSize pixelBox, QSize* sourceSize = nullptr,
                         int allocationLimitMb = 64, QImage reuse = {});

signals:
    void frameBytesChanged();
    void frameSourceChanged();
    void pictureChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private slots:
    void readFrameSource();

private:
    friend class CameraFrameDecodeChannel;
    void requestDecode();
    void startDecode(QByteArray bytes, QSize pixelBox);
    void onDecoded(QImage image, QSize sourceSize);
    QSize pixelBox() const;

    QByteArray _frameBytes;
    QPointer<QObject> _frameSource;
    QMetaProperty _sourceProperty;
    QMetaObject::Connection _sourceConnection;
    QImage _picture;
    QImage _spare;  // the picture before, decoded into again once the window has let it go
    QSize _sourceSize;  // the frame's own size, for the fit
    bool _decoding = false;
    bool _decodePending = false;
    bool _pictureDirty = false;
    int _picturesShown = 0;
    int _texturesUploaded = 0;
    int _texturesMade = 0;
    std::shared_ptr<CameraFrameDecodeChannel> _channel;
};
