#pragma once

#include <QtGlobal>

namespace robotlink::imaging {

struct ImageTables;

struct DetectionSettings
{
    qint16 lower = 32;  // smallest change that counts
    qint16 upper = 255; // largest change that counts
    bool filterAmbientLight = false;
};

// The result properties of a detection.
struct DetectionResult
{
    qint16 xAxis = -1;
    qint16 yAxis = -1;
    qint32 maxThreshold = 0;
    qint32 total = 0;
};

// Detection over the sector sums of the last sweep on an xs x ys grid.
// starter 0 takes them as the new reference (the result becomes -1, -1, 0, 0);
// any other value compares them with the reference, flags the sectors whose
// change lies within the thresholds and places the strongest one.
// A sector's change is its sum divided by the number of sectors, kept in 32 bits.
// Throws ControlError(InvalidArgument) for a grid outside 1..641 x 1..481.
void image_variance_pro(ImageTables &tables, qint16 starter, qint16 xs, qint16 ys,
                        const DetectionSettings &settings, DetectionResult &result);

// The placement step of a comparison: counts the flagged sectors and finds
// the one with the greatest change (ties: lowest row, then lowest column).
// Each placement starts from no position, so with no flagged sector above 0
// the result is -1, -1.
void image_variance_placement(ImageTables &tables, qint16 xs, qint16 ys, DetectionResult &result);

// The table entry's flag and change; indices are the table's own, 0..640 and
// 0..480. Outside: false and -1.
bool ObjectDetectInSector(const ImageTables &tables, qint16 Xcoord, qint16 Ycoord);
qint32 ObjectVarianceInSector(const ImageTables &tables, qint16 Xcoord, qint16 Ycoord);

// The column as seen on the picture: mirrored for images the sweep did not
// turn, when a sector was found.
qint16 convertDetectedColumn(qint16 xAxis, qint16 yAxis, qint16 detectXSectors, bool turned);

} // namespace robotlink::imaging
