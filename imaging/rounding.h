#pragma once

#include "controlerror.h"

#include <QtGlobal>

#include <cmath>

namespace robotlink::imaging {

// Rounds to the nearest integer, ties to even, as a 16-bit value; a result
// that does not fit is an overflow.
inline qint16 round16(double value, const char *what)
{
    const double r = std::nearbyint(value); // the default mode rounds ties to even
    if (!(r >= -32768.0 && r <= 32767.0))
        throw ControlError(ControlError::Code::Overflow, std::string(what) + ": value overflows 16 bits");
    return qint16(r);
}

// The same as a 32-bit value.
inline qint32 round32(double value, const char *what)
{
    const double r = std::nearbyint(value);
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        throw ControlError(ControlError::Code::Overflow, std::string(what) + ": value overflows 32 bits");
    return qint32(r);
}

} // namespace robotlink::imaging
