#pragma once

#include "bitmapconversion.h"
#include "imagerecord.h"

#include <QString>

#include <functional>

namespace robotlink {

class ImageSteps;

// The processing block of a received image, as its own step: conversion of a
// JPEG to a bitmap, then rotation, flip with sector sums and detection through
// ImageSteps. It works on the image's record; the transfer that owns it
// raises the events.
class ImageProcessing
{
public:
    // What the block is asked to do with one image.
    struct Request {
        bool jpeg2bmp = false;  // Jpeg2BMP
        qint16 rotate = 0;      // RotateImageArray, degrees
        QString rotatedFile;    // where a rotation writes
        bool compare = false;   // detection compares with its reference (a detection transfer)
    };

    explicit ImageProcessing(ImageSteps &steps);

    // Runs the block on a complete image. Steps may let the event loop run;
    // after each of those, gone() tells whether the image's owner is gone or
    // busy with another image, and the block stops there (false). Throws
    // ControlError when a step fails.
    bool run(ImageRecord &image, const Request &request, const std::function<bool()> &gone);

    DetectionReport detectionReport() const;
    // A zoom or rotation holds the image tables: no image may be processed now.
    bool busy() const;

private:
    ImageSteps &m_steps;
    imaging::BitmapConversion m_conversion;
};

} // namespace robotlink
