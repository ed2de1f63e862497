#pragma once

#include <QtGlobal>

namespace robotlink::imaging {

struct ImageTables;

// Shape of one sweep: the bitmap's size and its sector grid.
struct SweepGeometry
{
    qint32 width = 0;        // pixels per row
    qint32 rows = 0;         // whole rows the file holds
    qint32 sectorWidth = 0;  // pixels per sector across
    qint32 sectorHeight = 0; // rows per sector
    qint32 sectorRowsTouched = 0; // sector rows the sweep adds to (0 .. this - 1)
};

// The geometry of a bitmap file of fileLength bytes whose header gives width,
// on an xSectors x ySectors grid. The pixel count is (fileLength - 54) / 3
// rounded to the nearest (ties to even); rows = pixels / width, truncated.
//
// Throws ControlError when the image cannot be swept within the tables, before
// anything is changed: a side above 1600 (Subscript), a sector narrower or
// shorter than one pixel (DivisionByZero), a sector row beyond the table
// (Subscript), a grid outside 1..640 x 1..480 (InvalidArgument).
SweepGeometry sweepGeometry(qint64 fileLength, qint32 width, qint16 xSectors, qint16 ySectors);

// The sweep over one bitmap's pixel bytes (g.rows x g.width x 3, rows in file
// order): fills tables.sectorSum and tables.pixelBuffer, clears the detection
// flags of the grid and every sum it adds to, and, when out is not null,
// writes the output rows there (turned by 180 degrees when flip is set,
// unchanged otherwise).
void flipSweep(const uchar *pixels, const SweepGeometry &g, qint16 xSectors, qint16 ySectors, bool flip,
               ImageTables &tables, uchar *out);

} // namespace robotlink::imaging
