#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace robotlink::imaging {

struct ImageTables;
class YieldBudget;

// Size of a zoom's output: the image's width and rows, each reduced to a multiple of 4.
struct ZoomOutputSize
{
    qint32 width = 0;
    qint32 rows = 0;
};
ZoomOutputSize zoomOutputSize(qint32 width, qint32 rows);

// The zoom's output bitmap into out: the 54-byte header unchanged, then the
// rows of tables.zoomResult, each of the output width, its pixels in reverse
// order when reverseColumns is set. Afterwards the output area of
// tables.zoomResult is cleared. Throws ControlError(InvalidArgument) for a
// header that is not 54 bytes or a size outside 1..1600.
void digital_create_str_interpol(ImageTables &tables, QByteArrayView header, qint32 width, qint32 rows,
                                 bool reverseColumns, QByteArray &out, YieldBudget &budget);

// Sets colour bytes 0..2 of tables.zoomResult to 0 for x = 1..xs, y = 1..ys.
void create_str_clear_resize(ImageTables &tables, qint32 xs, qint32 ys);

} // namespace robotlink::imaging
