// The image-operation members of Tarvex: properties, results and requests,
// forwarded to robotlink::ImageOperations.

#include "tarvex.h"
#include "tarvex_p.h"

#include "bitmapheader.h"
#include "controlerror.h"
#include "digitalzoom.h"
#include "rotatepicture.h"

#include <QCoreApplication>

#include <algorithm>

using robotlink::ControlError;

namespace {

// Changes the results of the image operations through a copy, as
// changeOptions does their saved values.
template <typename Change>
void changeResult(robotlink::ImageOperations &ops, Change &&change)
{
    // The results are reached only through a getter and a setter, so the change is made on a copy
    // and stored back whole.
    robotlink::imaging::DetectionResult result = ops.result();
    change(result);
    ops.setResult(result);
}

// The same for the image record of the reception.
template <typename Change>
void changeRecord(robotlink::ImageTransfer &transfer, Change &&change)
{
    // The transfer hands out its record by value, so the record is edited as a copy and then
    // replaced.
    robotlink::ImageRecord record = transfer.image();
    change(record);
    transfer.setImage(record);
}

// The refusal of the zoom and of the rotation when there is no valid image.
constexpr const char *CannotZoom = "Cannot Zoom Image Try different Quality or use Raw capture BMP";

} // namespace

// Lets queued events run during a long image operation. If one of those events destroys the
// Tarvex, the QPointer becomes null and the throw unwinds the operation instead of letting it
// carry on for a dead control.
std::function<void()> imageYield(Tarvex *q)
{
    return [alive = QPointer<Tarvex>(q)] {
        QCoreApplication::processEvents();
        if (!alive)
            throw ControlError(ControlError::Code::InvalidArgument,
                               "the control was destroyed while an image operation ran");
    };
}

// Builds from the reception's current record and options what digitalZoom needs to decide whether
// a zoom is possible.
void TarvexPrivate::zoom(qint16 factor, qint16 sectorX, qint16 sectorY, bool checkDivisible)
{
    const robotlink::ImageTransfer::Options &options = image.options();
    robotlink::ImageOperations::ZoomContext context;
    context.postprocessed = image.image().image_postprocessed;
    context.imageKind = image.image().image_kind;
    context.jpeg2BMP = options.jpeg2bmp;
    context.archive = options.archive;
    context.folder = options.folder;
    QString file;
    // The zoom may let events run; it throws if the control goes meanwhile.
    switch (images.digitalZoom(factor, sectorX, sectorY, checkDivisible, context, file)) {
    case robotlink::ImageOperations::ZoomStatus::Unavailable:
        emit q->DigitalZoomStatus(2, QString::fromLatin1(CannotZoom));
        return;
    case robotlink::ImageOperations::ZoomStatus::InvalidRequest:
        emit q->DigitalZoomStatus(1, QStringLiteral("Invalid Zoom Request"));
        return;
    case robotlink::ImageOperations::ZoomStatus::Done:
        break;
    }
    // The record then names the zoom file, so a later RotateImage takes the zoomed picture as its
    // source.
    changeRecord(image, [&](robotlink::ImageRecord &record) { record.image_file = file; });
    // A slot of DigitalZoomCompleted may destroy the control; the QPointer keeps the status signal
    // from going through a dangling q.
    QPointer<Tarvex> alive(q);
    emit q->DigitalZoomCompleted(file);
    if (alive)
        emit q->DigitalZoomStatus(0, QStringLiteral("Zoom Successful"));
}

void Tarvex::DigitalZoom(qint16 SectorX, qint16 SectorY)
{
    // Always a factor of 4, and sizes that are not a multiple of it are accepted.
    d->zoom(4, SectorX, SectorY, false);
}

void Tarvex::DigitalZoomAdjust(qint16 SectorX, qint16 SectorY, qint16 Zoom)
{
    // The factor comes from zoomFactor, and an image whose width or rows are not a multiple of it
    // gets status 1.
    d->zoom(robotlink::imaging::zoomFactor(Zoom), SectorX, SectorY, true);
}

void Tarvex::RotateImage(qint16 Angle1)
{
    // A processed image whose header the sweep could not use is refused as
    // the zoom refuses it; nothing is written.
    const robotlink::ImageRecord &current = d->image.image();
    // Only a post-processed record with an invalid header is refused; a record not yet processed
    // is rotated as it is.
    if (current.image_postprocessed && !current.image_valid)
        throw ControlError(ControlError::Code::InvalidArgument, CannotZoom);
    const QString rotated = d->image.rotatedFile();
    // If rotateFile throws, because an operation is running or the picture cannot be loaded, no
    // RotateImageEvent is emitted.
    d->images.rotateFile(d->image.image().image_file, rotated, robotlink::imaging::rotationAngle(Angle1));
    emit RotateImageEvent(rotated);
}

void Tarvex::setImageYieldInterval(std::chrono::milliseconds interval)
{
    d->images.setYieldInterval(interval);
}

// Reads from the image files, not the buffer (bufferIsFile false); whether the sweep rewrote the
// image is dropped.
void Tarvex::jpgflip()
{
    // The sweep works on a copy of the record, which then replaces it.
    changeRecord(d->image, [&](robotlink::ImageRecord &record) { d->imageSteps.flip(record, false); });
}

qint32 Tarvex::getxwidth(const QByteArray &bmptmp)
{
    const qint32 width = robotlink::imaging::getxwidth(bmptmp);
    // As a side effect, a positive width marks the current record valid and zero or less marks it
    // invalid.
    changeRecord(d->image, [&](robotlink::ImageRecord &record) { record.image_valid = width > 0; });
    return width;
}

void Tarvex::digital_zoom(qint16 resize_fact, qint16 sectx, qint16 secty)
{
    // Runs the zoom stages alone, with no post-processing check and no clamping of the region; it
    // throws when no sweep left an image.
    d->images.digitalZoomStages(resize_fact, sectx, secty, d->image.image().image_kind);
}

void Tarvex::digital_create_str_interpol()
{
    const robotlink::ImageTransfer::Options &options = d->image.options();
    // The output is a separate running operation, and the record is pointed at the written file as
    // a full zoom does.
    const QString file = d->images.writeZoomOutput(d->image.image().image_kind, options.archive, options.folder);
    changeRecord(d->image, [&](robotlink::ImageRecord &record) { record.image_file = file; });
}

bool Tarvex::ObjectDetectInSector(qint16 Xcoord, qint16 Ycoord)
{
    return d->images.objectDetectInSector(Xcoord, Ycoord);
}

qint32 Tarvex::ObjectVarianceInSector(qint16 Xcoord, qint16 Ycoord)
{
    return d->images.objectVarianceInSector(Xcoord, Ycoord);
}

qint32 Tarvex::getywidth(const QByteArray &bmptmp)
{
    // Unlike getxwidth, this leaves the record's validity untouched.
    return robotlink::imaging::getywidth(bmptmp);
}

qint32 Tarvex::d4_compute_x_actual_fn(qint16 psize)
{
    return robotlink::imaging::d4_compute_x_actual_fn(psize);
}

float Tarvex::max_fn3(float m1, float max1)
{
    return robotlink::imaging::max_fn3(m1, max1);
}

void Tarvex::image_variance_pro(qint16 starter, qint16 xcoord_size, qint16 ycoord_size)
{
    d->images.imageVariancePro(starter, xcoord_size, ycoord_size);
}

void Tarvex::image_variance_placement(qint16 xcoord_size, qint16 ycoord_size)
{
    d->images.imageVariancePlacement(xcoord_size, ycoord_size);
}

void Tarvex::create_str_clear_resize(qint32 xs, qint32 ys)
{
    d->images.clearZoomResult(xs, ys);
}

quint8 Tarvex::fn_linear(quint8 valstart1, quint8 valend1, float devisor1, float iter1)
{
    return robotlink::imaging::fn_linear(valstart1, valend1, devisor1, iter1);
}

// ---------------------------------------------------------------------------
// Properties

bool Tarvex::Jpeg_Flip_Image_180() const
{
    return d->images.options().jpegFlip;
}

void Tarvex::setJpeg_Flip_Image_180(bool value)
{
    // The next sweep reads the options, so the new flip setting applies from the next image on.
    changeOptions(d->images, [&](auto &o) { o.jpegFlip = value; });
    emit propertyChanged(QStringLiteral("Jpeg_Flip_Image_180"));
}

bool Tarvex::BMP_Flip_Image_180() const
{
    return d->images.options().bmpFlip;
}

void Tarvex::setBMP_Flip_Image_180(bool value)
{
    changeOptions(d->images, [&](auto &o) { o.bmpFlip = value; });
    emit propertyChanged(QStringLiteral("BMP_Flip_Image_180"));
}

bool Tarvex::DetectObject() const
{
    return d->images.options().detectObject;
}

void Tarvex::setDetectObject(bool value)
{
    changeOptions(d->images, [&](auto &o) { o.detectObject = value; });
    emit propertyChanged(QStringLiteral("DetectObject"));
}

bool Tarvex::FilterAmbientLight() const
{
    return d->images.options().detection.filterAmbientLight;
}

void Tarvex::setFilterAmbientLight(bool value)
{
    changeOptions(d->images, [&](auto &o) { o.detection.filterAmbientLight = value; });
    emit propertyChanged(QStringLiteral("FilterAmbientLight"));
}

qint16 Tarvex::Detect_Threshhold_Lower() const
{
    return d->images.options().detection.lower;
}

void Tarvex::setDetect_Threshhold_Lower(qint16 value)
{
    changeOptions(d->images, [&](auto &o) { o.detection.lower = value; });
    emit propertyChanged(QStringLiteral("Detect_Threshhold_Lower"));
}

qint16 Tarvex::Detect_Threshhold_Upper() const
{
    return d->images.options().detection.upper;
}

void Tarvex::setDetect_Threshhold_Upper(qint16 value)
{
    changeOptions(d->images, [&](auto &o) { o.detection.upper = value; });
    emit propertyChanged(QStringLiteral("Detect_Threshhold_Upper"));
}

qint16 Tarvex::DetectXSectors() const
{
    return d->images.options().xSectors;
}

void Tarvex::setDetectXSectors(qint16 value)
{
    using Ops = robotlink::ImageOperations;
    // Kept within the grid range: 1 becomes 2 and 1000 becomes 640.
    changeOptions(d->images, [&](auto &o) { o.xSectors = std::clamp(value, Ops::MinXSectors, Ops::MaxXSectors); });
    emit propertyChanged(QStringLiteral("DetectXSectors"));
}

qint16 Tarvex::DetectYSectors() const
{
    return d->images.options().ySectors;
}

void Tarvex::setDetectYSectors(qint16 value)
{
    using Ops = robotlink::ImageOperations;
    // Kept within the grid range: 0 becomes 2 and 600 becomes 480.
    changeOptions(d->images, [&](auto &o) { o.ySectors = std::clamp(value, Ops::MinYSectors, Ops::MaxYSectors); });
    emit propertyChanged(QStringLiteral("DetectYSectors"));
}

qint16 Tarvex::DetectXaxis() const
{
    return d->images.result().xAxis;
}

void Tarvex::setDetectXaxis(qint16 value)
{
    // Results can be written so that saved values can be restored.
    changeResult(d->images, [&](auto &r) { r.xAxis = value; });
    emit propertyChanged(QStringLiteral("DetectXaxis"));
}

qint16 Tarvex::DetectYaxis() const
{
    return d->images.result().yAxis;
}

void Tarvex::setDetectYaxis(qint16 value)
{
    changeResult(d->images, [&](auto &r) { r.yAxis = value; });
    emit propertyChanged(QStringLiteral("DetectYaxis"));
}

qint32 Tarvex::DetectionTotal() const
{
    return d->images.result().total;
}

// The value is ignored: only the detection sets the total, but the change is still announced.
void Tarvex::setDetectionTotal(qint32)
{
    emit propertyChanged(QStringLiteral("DetectionTotal"));
}

qint32 Tarvex::DetectMaxThreshold() const
{
    return d->images.result().maxThreshold;
}

void Tarvex::setDetectMaxThreshold(qint32)
{
    // The value is ignored, as for DetectionTotal; only the detection sets it.
    emit propertyChanged(QStringLiteral("DetectMaxThreshold"));
}
