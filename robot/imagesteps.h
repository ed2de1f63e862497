#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace robotlink {

// What is known of the camera image that is being received or was received
// last: the request's resolution, the transfer's progress, the files and the
// whole content. The image operations read and update it.
struct ImageRecord {
    qint32 resolution_code = 3;
    qint32 pixel_count = 19200;
    qint32 image_width = 160;
    qint32 image_rows = 120;
    bool first_frame_pending = false;
    qint32 image_size = 0;      // announced by the first frame
    qint32 bytes_received = 0;  // content bytes so far
    qint16 image_kind = 0;      // 1 = JPEG, 0 = bitmap
    QString image_file;         // the current file: as received, converted or rotated
    QString bmp_file;           // where a JPEG is converted to
    QString image2_file;        // second bitmap of the flip of a JPEG-origin image
    QByteArray image_buffer;    // the whole content, or what the last step wrote
    bool image_complete = false;
    bool image_postprocessed = false;
    bool image_valid = false;
    qint16 frame_ticks = 0;
};

// The detection results that the end of a detection transfer reports.
struct DetectionReport {
    qint16 xaxis = -1;
    qint16 yaxis = -1;
    qint32 maxThreshold = 0;
    qint32 total = 0;
};

// The image operations that the processing block of a received image calls,
// in this order: rotation, flip with sector sums, detection. They live apart
// from the transfer because they work on the control's image tables.
class ImageSteps
{
public:
    virtual ~ImageSteps() = default;

    // Automatic rotation: draws the picture in `source` turned by `angle`
    // radians into a new bitmap at `target`. True when `target` was written.
    virtual bool rotatePicture(const QString &source, const QString &target, float angle) = 0;

    // The flip sweep over image.image_file (turn, pixel table, sector sums).
    // True when it rewrote the file; image.image_buffer then holds the bytes
    // it wrote.
    virtual bool flip(ImageRecord &image) = 0;

    // Whether detection runs after an image (the DetectObject property).
    virtual bool detectObject() const = 0;
    // Takes a reference (compare false) or compares with it (compare true,
    // including the column conversion of a compared image).
    virtual void detect(ImageRecord &image, bool compare) = 0;
    virtual DetectionReport detectionReport() const = 0;
};

} // namespace robotlink
