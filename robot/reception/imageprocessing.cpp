#include "imageprocessing.h"

#include "controlerror.h"
#include "reception/imagesteps.h"
#include "rotatepicture.h"

#include <QFile>

namespace robotlink {

ImageProcessing::ImageProcessing(ImageSteps &steps) : m_steps(steps) {}

DetectionReport ImageProcessing::detectionReport() const
{
    return m_steps.detectionReport();
}

bool ImageProcessing::busy() const
{
    return m_steps.busy();
}

bool ImageProcessing::run(ImageRecord &image, const Request &request, const std::function<bool()> &gone)
{
    const bool smallEnough = image.resolution_code < 8;
    const bool runs = (((request.jpeg2bmp && image.image_kind == 1) || request.rotate > 0) && smallEnough)
        || image.image_kind == 0;
    if (!runs) {
        image.image_postprocessed = false;
        return true;
    }

    const QString received = image.image_file;
    if (image.image_kind == 1) {
        // The JPEG stays; from here on the image is the bitmap.
        m_conversion.convert(image.image_file, image.bmp_file);
        image.image_file = image.bmp_file;
    }
    image.image_postprocessed = true;

    if (request.rotate > 0 && smallEnough) {
        // More than a full turn draws the picture unturned.
        const float angle = imaging::rotationAngle(request.rotate);
        const bool rotated = m_steps.rotatePicture(image.image_file, request.rotatedFile, angle);
        if (gone())
            return false;
        if (rotated)
            image.image_file = request.rotatedFile;
    }

    // A bitmap as received is swept from the bytes in memory: the file was
    // written from them.
    const bool rewritten = m_steps.flip(image, image.image_kind == 0 && image.image_file == received);
    if (gone())
        return false;
    // The event names a file; its bytes must be that file's, also when a
    // step other than the flip (conversion, rotation) produced it.
    if (!rewritten && image.image_file != received) {
        QFile named(image.image_file);
        if (!named.open(QIODevice::ReadOnly))
            throw ControlError(ControlError::Code::FileError,
                               "cannot read " + image.image_file.toLocal8Bit().toStdString() + ": "
                                   + named.errorString().toLocal8Bit().toStdString());
        image.image_buffer = named.readAll();
    }

    if (m_steps.detectObject() && image.image_valid) {
        m_steps.detect(image, request.compare);
        if (gone())
            return false;
    }
    return true;
}

} // namespace robotlink
