#pragma once

#include "flipsweep.h"

#include <QByteArray>
#include <QString>

namespace robotlink::imaging {

struct ImageTables;

struct FlipRequest
{
    QString imageFile;  // the bitmap to sweep
    QString image2File; // written first and renamed over imageFile (JPEG-origin images)
    qint16 imageKind = 0; // 1 = JPEG origin, 0 = bitmap as received, other: nothing to do
    bool jpegFlip = true; // turn JPEG-origin images by 180 degrees
    bool bmpFlip = false; // turn bitmaps by 180 degrees
    qint16 xSectors = 8;
    qint16 ySectors = 8;
    // imageBuffer holds exactly imageFile's bytes: they are swept from there
    // and the file is not read again.
    bool bufferIsFile = false;
};

struct FlipOutcome
{
    bool ran = false;       // the image kind was 0 or 1 and the file was read
    bool valid = false;     // the header gave a positive width
    bool rewritten = false; // the file was written; imageBuffer now holds its bytes
    QByteArray header;      // the first 54 bytes (shorter when the file is)
    SweepGeometry geometry;
};

// The flip sweep from file to file: reads the bitmap once, fills the sector
// sums and the pixel table, and writes the output (always for a JPEG-origin
// image, through image2File; for a bitmap only when it is turned, in place).
// Bytes missing from the last pixel of a short file count as 0; nothing is
// read past the file.
//
// With request.bufferIsFile the bytes come from imageBuffer instead of the
// file, with the same result.
//
// Throws ControlError when the file cannot be read or written or when the
// bitmap does not fit the tables; the image file then stays as it was and
// imageBuffer is untouched.
FlipOutcome jpgflip(const FlipRequest &request, ImageTables &tables, QByteArray &imageBuffer);

} // namespace robotlink::imaging
