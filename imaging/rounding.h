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

// Rounds to the nearest integer, ties to even, for |value| < 2^51: adding
// and taking away 1.5 * 2^52 leaves the rounded value (in the default
// rounding mode), without a library call, so that loops of it vectorise.
// Nothing here allows the compiler to fold the two steps away.
inline double roundEven(double value)
{
    constexpr double Shift = 6755399441055744.0;
    return (value + Shift) - Shift;
}

// Whether value lies so close to a rounding boundary that an approximation
// of it within far less than 1e-7 may round the other way.
inline bool nearRoundingBoundary(double value, double rounded)
{
    return std::fabs(value - rounded) > 0.5 - 1e-7;
}

// round(value) where value approximates exact() within far less than 1e-7:
// only when value lies that close to a rounding boundary does exact() decide.
template <typename Exact>
qint32 roundNear(double value, Exact &&exact)
{
    const double r = roundEven(value);
    if (nearRoundingBoundary(value, r))
        return qint32(std::nearbyint(exact()));
    return qint32(r);
}

} // namespace robotlink::imaging
