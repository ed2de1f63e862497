#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace robotlink::imaging {

// Width in pixels from a 54-byte bitmap header: bytes 18, 19 and 20,
// little-endian (byte 21 is not read). -1 when the header is not 54 bytes long.
qint32 getxwidth(QByteArrayView bmptmp);

// Height from bytes 22, 23 and 24 of a 54-byte header; -1 when it is not 54 bytes long.
qint32 getywidth(QByteArrayView bmptmp);

// The 1-based pixel column of the byte at 1-based position psize in a row.
qint32 d4_compute_x_actual_fn(qint16 psize);

// m1 rounded to a 16-bit integer (ties to even), or max1 rounded the same way
// when m1's rounding exceeds it. Throws an overflow when a value does not fit 16 bits.
float max_fn3(float m1, float max1);

} // namespace robotlink::imaging
