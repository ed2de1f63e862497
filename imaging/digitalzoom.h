#pragma once

#include <QtGlobal>

namespace robotlink::imaging {

struct ImageTables;
class YieldBudget;

inline constexpr qint16 MinZoomFactor = 2;
inline constexpr qint16 MaxZoomFactor = 16;

// The factor of a zoom number: its square root, truncated; anything that
// gives less than 2 or more than 16, a negative number included, gives 2.
qint16 zoomFactor(qint16 zoom);

// A region number limited to 1..factor.
qint16 clampRegion(qint16 value, qint16 factor);

// The region of the picture that a zoom enlarges, as 1-based inclusive
// columns and rows of the pixel table. reverseColumns: the region's column
// counts from the other end (the picture's columns run against the table's).
struct ZoomRegion
{
    qint32 firstColumn = 0;
    qint32 lastColumn = 0;
    qint32 firstRow = 0;
    qint32 lastRow = 0;
};
ZoomRegion zoomRegion(qint32 width, qint32 rows, qint16 factor, qint16 sectx, qint16 secty, bool reverseColumns);

// trunc(valstart1 + (valend1 - valstart1) / devisor1 * iter1). For whole
// devisor1 and iter1 the value is exact (no rounding noise of the division);
// a zero divisor or a result outside 0..255 throws ControlError.
uchar fn_linear(uchar valstart1, uchar valend1, float devisor1, float iter1);

// The two interpolation stages: the region of tables.pixelBuffer (an image of
// width x rows) enlarged by factor across into tables.zoomStage, then down
// into tables.zoomResult, as far as the output rows reach. A neighbour beyond
// the image, or beyond the columns and rows produced for it, is the nearest
// one that exists. Calls budget.checkpoint() between rows.
// Throws ControlError(InvalidArgument) for a size outside 1..1600, a factor
// outside 2..16, a region number outside 1..factor or an empty region.
void digital_zoom(ImageTables &tables, qint32 width, qint32 rows, qint16 factor, qint16 sectx, qint16 secty,
                  bool reverseColumns, YieldBudget &budget);

} // namespace robotlink::imaging
