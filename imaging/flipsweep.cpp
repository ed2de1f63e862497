#include "flipsweep.h"

#include "bitmapheader.h"
#include "controlerror.h"
#include "imagetables.h"
#include "rounding.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <string>

namespace robotlink::imaging {

namespace {

[[noreturn]] void fail(ControlError::Code code, const std::string &message)
{
    throw ControlError(code, "jpgflip: " + message);
}

// Columns that share a sector form runs; the sweep sums each run at once
// instead of looking up the sector of every pixel.
void buildColumnRuns(const SweepGeometry &g, qint16 xSectors, ImageTables &tables)
{
    auto &runs = tables.columnRuns;
    runs.clear();
    for (qint32 col = 1; col <= g.width; ++col) {
        const qint32 sx = std::max<qint32>(0, (xSectors - 1) - col / g.sectorWidth);
        if (!runs.empty() && runs.back().sector == sx)
            ++runs.back().count;
        else
            runs.push_back({col - 1, 1, sx});
    }
}

// A pixel-reversed copy of one row: the last pixel first, each pixel's three
// bytes in the order read. Two pixels are swapped at a time inside a 64-bit
// word; each word's two spare bytes are overwritten by the next pair.
void reverseRow(const uchar *in, uchar *out, qint32 width)
{
    const auto copyPixel = [&](qint32 i) {
        const uchar *p = in + qsizetype(i) * 3;
        uchar *d = out + qsizetype(width - 1 - i) * 3;
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
    };
    qint32 i = width - 1;
    if (i >= 0)
        copyPixel(i--); // a word from here would read past the row
    // Pixels i - 1 and i; the word written ends within the row while i >= 2.
    for (; i >= 2; i -= 2) {
        quint64 word;
        std::memcpy(&word, in + qsizetype(i - 1) * 3, 8);
        const quint64 swapped = ((word >> 24) & 0xffffffu) | ((word & 0xffffffu) << 24);
        std::memcpy(out + qsizetype(width - 1 - i) * 3, &swapped, 8);
    }
    for (; i >= 0; --i)
        copyPixel(i);
}

// The sum of the first byte of count pixels.
qint32 sumFirstBytes(const uchar *p, qint32 count)
{
    qint32 sum = 0;
    qint32 i = 0;
#ifdef __SSE2__
    // 16 pixels (48 bytes) at a time: keep every third byte, add them up.
    const __m128i m0 = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i m1 = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i m2 = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= count; i += 16) {
        const uchar *q = p + qsizetype(i) * 3;
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), m0);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16)), m1);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 32)), m2);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(a, zero));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(b, zero));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(c, zero));
    }
    sum = qint32(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#endif
    for (; i < count; ++i)
        sum += p[qsizetype(i) * 3];
    return sum;
}

} // namespace

SweepGeometry sweepGeometry(qint64 fileLength, qint32 width, qint16 xSectors, qint16 ySectors)
{
    if (xSectors < 1 || xSectors > SectorColumns - 1 || ySectors < 1 || ySectors > SectorRows - 1)
        fail(ControlError::Code::InvalidArgument,
             "sector grid " + std::to_string(xSectors) + "x" + std::to_string(ySectors) + " outside 1..640 x 1..480");
    if (width <= 0)
        fail(ControlError::Code::InvalidArgument, "bitmap width " + std::to_string(width));
    if (width > MaxSide)
        fail(ControlError::Code::Subscript, "bitmap width " + std::to_string(width) + " exceeds " +
                                                std::to_string(MaxSide) + " pixels");
    const double pixels = std::nearbyint(double(std::max<qint64>(0, fileLength - HeaderSize)) / 3.0);
    const double rows = std::trunc(pixels / double(width));
    if (rows > MaxSide)
        fail(ControlError::Code::Subscript, "bitmap of " + std::to_string(qint64(rows)) + " rows exceeds " +
                                                std::to_string(MaxSide) + " rows");
    SweepGeometry g;
    g.width = width;
    g.rows = qint32(rows);
    g.sectorWidth = width / xSectors;
    g.sectorHeight = g.rows / ySectors;
    if (g.sectorWidth == 0)
        fail(ControlError::Code::DivisionByZero, "bitmap width " + std::to_string(width) +
                                                     " gives sectors narrower than one pixel for " +
                                                     std::to_string(xSectors) + " sectors across");
    if (g.sectorHeight == 0)
        fail(ControlError::Code::DivisionByZero, "bitmap of " + std::to_string(g.rows) +
                                                     " rows gives sectors shorter than one row for " +
                                                     std::to_string(ySectors) + " sectors down");
    // Rows are numbered from 1, so the last row may fall one sector row past the grid.
    const qint32 lastSectorRow = g.rows / g.sectorHeight;
    if (lastSectorRow >= SectorRows)
        fail(ControlError::Code::Subscript, "sector row " + std::to_string(lastSectorRow) + " beyond the table");
    g.sectorRowsTouched = std::max<qint32>(lastSectorRow + 1, ySectors);
    return g;
}

void flipSweep(const uchar *pixels, const SweepGeometry &g, qint16 xSectors, qint16 ySectors, bool flip,
               ImageTables &tables, uchar *out)
{
    // Every sum this sweep adds to starts from 0, inside the grid or not, so
    // nothing accumulates across images.
    for (qint32 y = 0; y < g.sectorRowsTouched; ++y)
        std::fill_n(tables.sectorSum.row(y), xSectors, 0);
    for (qint32 y = 0; y < ySectors; ++y)
        for (qint32 x = 0; x < xSectors; ++x)
            tables.detectTable.at(x, y).flag = 0;

    buildColumnRuns(g, xSectors, tables);
    const qsizetype rowBytes = qsizetype(g.width) * 3;

    for (qint32 k = 0; k < g.rows; ++k) {
        const uchar *in = pixels + qsizetype(k) * rowBytes;
        const qint32 h = flip ? g.rows - k : k + 1;
        qint32 *sums = tables.sectorSum.row(h / g.sectorHeight);
        for (const ImageTables::ColumnRun &run : tables.columnRuns) {
            sums[run.sector] += sumFirstBytes(in + qsizetype(run.first) * 3, run.count);
        }
        std::memcpy(tables.pixelBuffer.row(h), in, size_t(rowBytes));
        if (out) {
            uchar *dst = out + qsizetype(h - 1) * rowBytes;
            if (flip)
                reverseRow(in, dst, g.width);
            else
                std::memcpy(dst, in, size_t(rowBytes));
        }
    }
}

} // namespace robotlink::imaging
