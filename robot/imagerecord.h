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

} // namespace robotlink
