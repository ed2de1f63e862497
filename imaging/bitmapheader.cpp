/*
 * Reads a bitmap header's width and height, maps a byte position in a row to its pixel column, and
 * caps a rounded value at a rounded limit.
 */
#include "bitmapheader.h"

#include "imagetables.h"
#include "rounding.h"

namespace robotlink::imaging {

namespace {

qint32 threeBytesAt(QByteArrayView header, qsizetype offset)
{
    if (header.size() != HeaderSize)
        return -1;
    const auto byte = [&](qsizetype i) { return qint32(uchar(header[offset + i])); };
    // Little-endian, so bytes 32, 3 and 0 give 32 + 768 = 800.
    return byte(0) + 256 * byte(1) + 65536 * byte(2);
}

} // namespace

qint32 getxwidth(QByteArrayView bmptmp)
{
    return threeBytesAt(bmptmp, 18);
}

qint32 getywidth(QByteArrayView bmptmp)
{
    return threeBytesAt(bmptmp, 22);
}

qint32 d4_compute_x_actual_fn(qint16 psize)
{
    // Rounds up: bytes 1 to 3 give column 1, byte 4 gives column 2.
    return psize / 3 + (psize % 3 > 0 ? 1 : 0);
}

float max_fn3(float m1, float max1)
{
    const qint16 value = round16(m1, "max_fn3");
    // The rounded m1 is compared with max1 as given; only the returned cap is rounded.
    if (value > max1)
        return float(round16(max1, "max_fn3"));
    return float(value);
}

} // namespace robotlink::imaging
