// The image-operation members of Tarvex: properties, results and requests,
// forwarded to robotlink::ImageOperations.

#include "tarvex.h"
#include "tarvex_p.h"

#include "bitmapheader.h"
#include "controlerror.h"
#include "digitalzoom.h"

#include <QCoreApplication>

#include <algorithm>

using robotlink::ControlError;

// The `QPointer` is captured by value and becomes null once the control is deleted. It is checked
// right after `processEvents`, the one place host code can run. Throwing unwinds the running image
// operation instead of letting it touch freed members.
std::function<void()> imageYield(Tarvex *q)
{
    return [alive = QPointer<Tarvex>(q)] {
        QCoreApplication::processEvents();
        if (!alive)
            throw ControlError(ControlError::Code::InvalidArgument,
                               "the control was destroyed while an image operation ran");
    };
}

// Works on the last detection state held by `d->images`; the coordinates are passed on unchanged.
bool Tarvex::ObjectDetectInSector(qint16 Xcoord, qint16 Ycoord)
{
    return d->images.objectDetectInSector(Xcoord, Ycoord);
}

qint32 Tarvex::ObjectVarianceInSector(qint16 Xcoord, qint16 Ycoord)
{
    return d->images.objectVarianceInSector(Xcoord, Ycoord);
}

// This helper and the other `robotlink::imaging` forwards below read no control state.
qint32 Tarvex::getywidth(const QByteArray &bmptmp)
{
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
    // Runs on the image operations' own tables and pictures, so its result appears in their state,
    // not in a return value.
    d->images.imageVariancePro(starter, xcoord_size, ycoord_size);
}

void Tarvex::image_variance_placement(qint16 xcoord_size, qint16 ycoord_size)
{
    d->images.imageVariancePlacement(xcoord_size, ycoord_size);
}

void Tarvex::create_str_clear_resize(qint32 xs, qint32 ys)
{
    // The zoom result is cleared and sized to `xs` by `ys` inside the image operations.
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
    return d->images.jpegFlip;
}

void Tarvex::setJpeg_Flip_Image_180(bool value)
{
    // Like the other image setters, it writes the field directly and emits `propertyChanged` on
    // every call, even when the value is unchanged.
    d->images.jpegFlip = value;
    emit propertyChanged(QStringLiteral("Jpeg_Flip_Image_180"));
}

bool Tarvex::BMP_Flip_Image_180() const
{
    return d->images.bmpFlip;
}

void Tarvex::setBMP_Flip_Image_180(bool value)
{
    d->images.bmpFlip = value;
    emit propertyChanged(QStringLiteral("BMP_Flip_Image_180"));
}

bool Tarvex::DetectObject() const
{
    return d->images.detectObject;
}

void Tarvex::setDetectObject(bool value)
{
    d->images.detectObject = value;
    emit propertyChanged(QStringLiteral("DetectObject"));
}

bool Tarvex::FilterAmbientLight() const
{
    return d->images.detection.filterAmbientLight;
}

void Tarvex::setFilterAmbientLight(bool value)
{
    // The detection flag and both thresholds live in `images.detection`, which the detection
    // itself reads, so changes take effect on the next detection.
    d->images.detection.filterAmbientLight = value;
    emit propertyChanged(QStringLiteral("FilterAmbientLight"));
}

qint16 Tarvex::Detect_Threshhold_Lower() const
{
    return d->images.detection.lower;
}

void Tarvex::setDetect_Threshhold_Lower(qint16 value)
{
    d->images.detection.lower = value;
    emit propertyChanged(QStringLiteral("Detect_Threshhold_Lower"));
}

qint16 Tarvex::Detect_Threshhold_Upper() const
{
    return d->images.detection.upper;
}

void Tarvex::setDetect_Threshhold_Upper(qint16 value)
{
    d->images.detection.upper = value;
    emit propertyChanged(QStringLiteral("Detect_Threshhold_Upper"));
}

qint16 Tarvex::DetectXSectors() const
{
    return d->xSectors;
}

void Tarvex::setDetectXSectors(qint16 value)
{
    using Ops = robotlink::ImageOperations;
    // Unlike the other detection settings, the sector counts are stored on `d` and clamped, so a
    // value below `MinXSectors` is stored as `MinXSectors`.
    d->xSectors = std::clamp(value, Ops::MinXSectors, Ops::MaxXSectors);
    emit propertyChanged(QStringLiteral("DetectXSectors"));
}

qint16 Tarvex::DetectYSectors() const
{
    return d->ySectors;
}

void Tarvex::setDetectYSectors(qint16 value)
{
    using Ops = robotlink::ImageOperations;
    d->ySectors = std::clamp(value, Ops::MinYSectors, Ops::MaxYSectors);
    emit propertyChanged(QStringLiteral("DetectYSectors"));
}

qint16 Tarvex::DetectXaxis() const
{
    return d->images.result.xAxis;
}

void Tarvex::setDetectXaxis(qint16 value)
{
    // Writes into `images.result`, the same structure the getter reads.
    d->images.result.xAxis = value;
    emit propertyChanged(QStringLiteral("DetectXaxis"));
}

qint16 Tarvex::DetectYaxis() const
{
    return d->images.result.yAxis;
}

void Tarvex::setDetectYaxis(qint16 value)
{
    d->images.result.yAxis = value;
    emit propertyChanged(QStringLiteral("DetectYaxis"));
}

qint32 Tarvex::DetectionTotal() const
{
    return d->images.result.total;
}

// The argument is ignored: the total comes only from `images.result`, and this just announces the
// property.
void Tarvex::setDetectionTotal(qint32)
{
    emit propertyChanged(QStringLiteral("DetectionTotal"));
}

qint32 Tarvex::DetectMaxThreshold() const
{
    return d->images.result.maxThreshold;
}

// Likewise ignores its value and only emits the property name.
void Tarvex::setDetectMaxThreshold(qint32)
{
    emit propertyChanged(QStringLiteral("DetectMaxThreshold"));
}
