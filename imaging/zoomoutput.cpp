/*
 * Writes the zoom result as a bitmap: the header, then the rows of tables.zoomResult trimmed to a
 * multiple of 4, optionally mirrored. The output area is then cleared so the tables start from
 * zero for the next zoom.
 */
#include "zoomoutput.h"

#include "controlerror.h"
#include "imagetables.h"
#include "yieldbudget.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace robotlink::imaging {

ZoomOutputSize zoomOutputSize(qint32 width, qint32 rows)
{
    // A 101x50 image gives 100x48.
    return {width - width % 4, rows - rows % 4};
}

void digital_create_str_interpol(ImageTables &tables, QByteArrayView header, qint32 width, qint32 rows,
                                 bool reverseColumns, QByteArray &out, YieldBudget &budget)
{
    if (header.size() != HeaderSize)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "digital_create_str_interpol: header of " + std::to_string(header.size()) + " bytes");
    if (width < 1 || width > MaxSide || rows < 1 || rows > MaxSide)
        throw ControlError(ControlError::Code::InvalidArgument, "digital_create_str_interpol: image size " +
                                                                    std::to_string(width) + "x" + std::to_string(rows));
    const ZoomOutputSize size = zoomOutputSize(width, rows);
    const qsizetype rowBytes = qsizetype(size.width) * 3;
    // For 100x48 this is HeaderSize + 300 * 48 bytes, and every byte is overwritten below.
    out.resize(HeaderSize + rowBytes * size.rows);
    std::memcpy(out.data(), header.data(), HeaderSize);
    uchar *dst = reinterpret_cast<uchar *>(out.data()) + HeaderSize;
    // zoomResult rows are numbered from 1.
    for (qint32 i = 1; i <= size.rows; ++i, dst += rowBytes) {
        const uchar *src = tables.zoomResult.row(i);
        if (!reverseColumns) {
            std::memcpy(dst, src, size_t(rowBytes));
        } else {
            // Walks the source row back one 3-byte pixel at a time, so each pixel's byte order is
            // kept.
            const uchar *p = src + rowBytes;
            for (qsizetype j = 0; j < rowBytes; j += 3) {
                p -= 3;
                dst[j] = p[0];
                dst[j + 1] = p[1];
                dst[j + 2] = p[2];
            }
        }
        budget.checkpoint();
    }
    // Clears only the area that was written.
    create_str_clear_resize(tables, size.width, size.rows);
}

void create_str_clear_resize(ImageTables &tables, qint32 xs, qint32 ys)
{
    // A negative size clears nothing.
    xs = std::clamp(xs, 0, MaxSide);
    ys = std::clamp(ys, 0, MaxSide);
    for (qint32 y = 1; y <= ys; ++y)
        std::memset(tables.zoomResult.row(y), 0, size_t(xs) * 3);
}

} // namespace robotlink::imaging
