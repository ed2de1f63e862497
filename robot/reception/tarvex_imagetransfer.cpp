// Tarvex: camera images. The reception itself is robotlink::ImageTransfer;
// this file forwards the members of the control to it and turns what it
// reports into the control's events and timer.

#include "tarvex.h"
#include "tarvex_p.h"

#include "controlerror.h"

#include <QMetaMethod>
#include <QTimer>

using robotlink::ControlError;
using robotlink::ImageTransfer;

// ---------------------------------------------------------------------------
// What the transfer reports

void TarvexPrivate::transferEnded()
{
    pendingReply = Tarvex::NoReply;
}

void TarvexPrivate::watchdogRunning(bool running)
{
    if (!running)
        timer1->stop();
    else if (!timer1->isActive())
        timer1->start();
}

void TarvexPrivate::imageFileIncomming(const QByteArray &frame, qint32 received, qint32 total)
{
    emit q->ImageFileIncomming(frame, received, total);
}

bool TarvexPrivate::framesWatched() const
{
    return q->isSignalConnected(QMetaMethod::fromSignal(&Tarvex::ImageFileIncomming));
}

void TarvexPrivate::imageFileReceived(const QString &file, const QByteArray &buffer)
{
    emit q->ImageFileReceived(file, buffer);
}

void TarvexPrivate::imageFileNotReceived()
{
    if (!image.lastError().isEmpty())
        qCInfo(lcTarvex, "image not received: %s", qUtf8Printable(image.lastError()));
    emit q->ImageFileNotReceived();
}

void TarvexPrivate::imageFileReceivedwithError(const QString &file, const QByteArray &buffer)
{
    qCInfo(lcTarvex, "image received with error: %s", qUtf8Printable(image.lastError()));
    emit q->ImageFileReceivedwithError(file, buffer);
}

void TarvexPrivate::imageDetectionArrived(const robotlink::DetectionReport &report)
{
    emit q->ImageDetectionArrived(report.xaxis, report.yaxis, report.maxThreshold, report.total);
}

void TarvexPrivate::processingWaits()
{
    // The image is processed from the event loop once the zoom or rotation
    // that holds the tables has returned to its caller.
    const auto resume = [this, alive = QPointer<Tarvex>(q)] {
        if (alive)
            QTimer::singleShot(0, alive, [this] { onImagesIdle(); });
    };
    images.whenIdle(resume);
}

void TarvexPrivate::requestImage(ImageTransfer::Kind kind, qint16 resolution, qint32 packetSize,
                                 qint16 compression, qint16 colour)
{
    const QByteArray text = image.request(kind, resolution, packetSize, compression, colour, validated());
    if (text.isEmpty())
        return;
    // A new request starts from a clean reception: what is left of an
    // earlier answer (a second error text, a stale frame) is dropped.
    reader.clear();
    pendingReply = qint16(kind);
    sendCommand(text);
}

// ---------------------------------------------------------------------------
// Members

void Tarvex::RequestImage(qint16 res1, qint32 Packetsize1, qint16 Jpegcompression1, qint16 ColourDepth1)
{
    d->requestImage(ImageTransfer::Kind::Image, res1, Packetsize1, Jpegcompression1, ColourDepth1);
}

void Tarvex::DetectCameraImage(qint16 ResData1, qint32 Packetsize1, qint16 Jpegcompression1, qint16 ColourDepth1)
{
    d->requestImage(ImageTransfer::Kind::Detection, ResData1, Packetsize1, Jpegcompression1, ColourDepth1);
}

QByteArray Tarvex::Imageparms_fn(qint16 res2, qint16 jpcompress2, qint32 pack2, qint16 color2)
{
    return ImageTransfer::parameterBlock(res2, jpcompress2, pack2, color2);
}

void Tarvex::get_file_size(const QByteArray &size_file_str)
{
    if (size_file_str.size() < 3)
        throw ControlError(ControlError::Code::InvalidArgument, "get_file_size: a size takes three bytes");
    robotlink::ImageRecord record = d->image.image();
    record.image_size = robotlink::FrameReader::announcedSize(size_file_str);
    d->image.setImage(record);
}

bool Tarvex::ImageArchive() const
{
    return d->image.options().archive;
}

void Tarvex::setImageArchive(bool value)
{
    changeOptions(d->image, [&](auto &o) { o.archive = value; });
    emit propertyChanged(QStringLiteral("ImageArchive"));
}

bool Tarvex::Jpeg2BMP() const
{
    return d->image.options().jpeg2bmp;
}

void Tarvex::setJpeg2BMP(bool value)
{
    changeOptions(d->image, [&](auto &o) { o.jpeg2bmp = value; });
    emit propertyChanged(QStringLiteral("Jpeg2BMP"));
}

bool Tarvex::ResetCameraAfterJPG() const
{
    return d->image.options().resetCamera;
}

void Tarvex::setResetCameraAfterJPG(bool value)
{
    changeOptions(d->image, [&](auto &o) { o.resetCamera = value; });
    emit propertyChanged(QStringLiteral("ResetCameraAfterJPG"));
}

qint16 Tarvex::RotateImageArray() const
{
    return d->image.options().rotate;
}

void Tarvex::setRotateImageArray(qint16 value)
{
    changeOptions(d->image, [&](auto &o) { o.rotate = value; });
    emit propertyChanged(QStringLiteral("RotateImageArray"));
}

qint32 Tarvex::ImageFirstFrameTimeout() const
{
    return d->image.options().firstFrameTimeoutMs;
}

void Tarvex::setImageFirstFrameTimeout(qint32 value)
{
    if (value < 1)
        throw ControlError(ControlError::Code::InvalidArgument, "ImageFirstFrameTimeout: at least 1 ms");
    changeOptions(d->image, [&](auto &o) { o.firstFrameTimeoutMs = value; });
    emit propertyChanged(QStringLiteral("ImageFirstFrameTimeout"));
}

robotlink::ImageRecord Tarvex::imageRecord() const
{
    return d->image.image();
}

QString Tarvex::imageError() const
{
    return d->image.lastError();
}
