#pragma once

#include "imagerecord.h"

#include <QString>

namespace robotlink {

// The image operations that the processing block of a received image calls,
// in this order: rotation, flip with sector sums, detection. They live apart
// from the transfer because they work on the control's image tables.
class ImageSteps
{
public:
    virtual ~ImageSteps() = default;

    // A zoom or rotation is running and holds the image tables: a completed
    // image is processed only once it has ended.
    virtual bool busy() const = 0;

    // Automatic rotation: draws the picture in `source` turned by `angle`
    // radians into a new bitmap at `target`. True when `target` was written.
    virtual bool rotatePicture(const QString &source, const QString &target, float angle) = 0;

    // The flip sweep over image.image_file (turn, pixel table, sector sums).
    // True when it rewrote the file; image.image_buffer then holds the bytes
    // it wrote. bufferIsFile: image.image_buffer holds exactly the file's
    // bytes, so they need not be read again.
    virtual bool flip(ImageRecord &image, bool bufferIsFile) = 0;

    // Whether detection runs after an image (the DetectObject property).
    virtual bool detectObject() const = 0;
    // Takes a reference (compare false) or compares with it (compare true,
    // including the column conversion of a compared image).
    virtual void detect(ImageRecord &image, bool compare) = 0;
    virtual DetectionReport detectionReport() const = 0;
};

} // namespace robotlink
