#pragma once

#include "pageblock.h"
#include "rotationmap.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace robotlink::imaging {

// Largest bitmap side the tables hold, in pixels.
inline constexpr qint32 MaxSide = 1600;
// The largest picture file read into memory whole: what an image's 3-byte
// size can announce, and more than any bitmap within MaxSide takes.
inline constexpr qint64 MaxPictureFileSize = 0xFFFFFF;
// Sector tables are indexed [x 0..640][y 0..480].
inline constexpr qint32 SectorColumns = 641;
inline constexpr qint32 SectorRows = 481;
inline constexpr qint32 HeaderSize = 54;

// A table of sector values, [x 0..640][y 0..480], stored row by row, every
// value zero at first. Only the rows of the sectors in use take memory.
template <typename T>
class SectorTable
{
public:
    SectorTable() : m_cells(size_t(SectorColumns) * SectorRows) {}
    T &at(qint32 x, qint32 y) { return m_cells[size_t(y) * SectorColumns + size_t(x)]; }
    const T &at(qint32 x, qint32 y) const { return m_cells[size_t(y) * SectorColumns + size_t(x)]; }
    T *row(qint32 y) { return m_cells.data() + size_t(y) * SectorColumns; }

private:
    PageArray<T> m_cells;
};

// One sector's detection result. The change is kept in 32 bits, so a large
// sector's change is never cut to 16 bits.
struct DetectCell
{
    qint32 value = 0;
    qint16 flag = 0; // 1 = object detected
};

// A plane of 24-bit pixels, MaxSide x MaxSide, row-major, every byte 0 at
// first: the three colour bytes of pixel (x, y), both 1-based, are at
// pixel(x, y)[0..2]. A row of the plane is laid out exactly like a bitmap row,
// so whole rows are copied at once. Memory is taken only for the rows that
// pictures reach, in whole pages, so a small picture never pays for a large one.
class PixelPlane
{
public:
    static constexpr qsizetype RowBytes = qsizetype(MaxSide) * 3;

    PixelPlane() : m_bytes(size_t(RowBytes) * MaxSide) {}
    uchar *row(qint32 y) { return m_bytes.data() + qsizetype(y - 1) * RowBytes; }
    const uchar *row(qint32 y) const { return m_bytes.data() + qsizetype(y - 1) * RowBytes; }
    uchar *pixel(qint32 x, qint32 y) { return row(y) + qsizetype(x - 1) * 3; }
    const uchar *pixel(qint32 x, qint32 y) const { return row(y) + qsizetype(x - 1) * 3; }

private:
    PageArray<uchar> m_bytes;
};

// Angle-independent values of the rotation loop for the offsets (i, l),
// 0 <= i, l <= radius: the polar angle as the loop holds it (single
// precision), its cosine and sine, and the rounded radius. The four tables
// share one block of memory, so that they take large pages: on a virtual
// machine the first write of each small page of tables this size cost more
// than computing them.
struct RotationGeometry
{
    RotationGeometry() = default;
    // The table pointers point into the block: a copy or a move would leave
    // one of the two pointing into memory it does not own.
    Q_DISABLE_COPY_MOVE(RotationGeometry)

    qint32 radius = -1; // largest radius covered; -1 when empty
    const float *angle = nullptr;
    const double *cosAngle = nullptr;
    const double *sinAngle = nullptr;
    const qint16 *roundedRadius = nullptr;

    // Makes the tables cover offsets up to r (recomputed only when r grows).
    void cover(qint32 r);
    size_t index(qint32 i, qint32 l) const { return size_t(i) * size_t(radius + 1) + size_t(l); }

private:
    PageBlock m_block;
};

// Working state of the image operations, allocated once per control and reused
// for every image: the tables that the flip sweep fills and that detection and
// zoom read, the zoom's two stages, and scratch buffers.
struct ImageTables
{
    ImageTables();
    Q_DISABLE_COPY_MOVE(ImageTables)

    // Flip sweep: sum of the first colour byte over each sector's pixels.
    SectorTable<qint32> sectorSum;
    // Flip sweep: the colour bytes of the last processed bitmap, by input
    // column and output row (1-based).
    PixelPlane pixelBuffer;

    // Detection.
    SectorTable<qint32> referenceAverage;
    SectorTable<qint32> currentAverage;
    SectorTable<qint32> sectorDifference;
    SectorTable<DetectCell> detectTable;

    // Zoom: the horizontal stage's result (never cleared) and the vertical
    // stage's (zero except while a zoom builds its output).
    PixelPlane zoomStage;
    PixelPlane zoomResult;

    RotationGeometry rotation;
    // The source map of the last rotation's angle and sizes.
    RotationMap rotationMap;

    // Scratch: the bitmap's pixel bytes as read, the output being assembled,
    // and the column runs of the sector grid.
    PageArray<char> fileBytes;
    QByteArray outputBytes;
    struct ColumnRun
    {
        qint32 first;  // 0-based first column
        qint32 count;
        qint32 sector; // sx
    };
    std::vector<ColumnRun> columnRuns;
};

} // namespace robotlink::imaging
