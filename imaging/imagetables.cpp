#include "imagetables.h"

#include "rounding.h"
#include "vectorloop.h"

#include <cmath>
#include <vector>

namespace robotlink::imaging {

ImageTables::ImageTables()
{
    columnRuns.reserve(SectorColumns + 1);
}

namespace {

// atan(v) for every v = q[l] >= 0 of a column, in a vector loop: the classic
// rational approximation of degree 4 over 5 in v^2, on three ranges of v (up
// to 0.66, up to tan(3 pi / 8), above it), within a few units in the last
// place. Only the single-precision rounding of the result must be exact:
// unsure[l] is non-zero where the result lies so close to a rounding boundary
// of floats (within 2^-44 of itself) that the library's arc tangent must
// decide; everywhere else both round to the same float.
ROBOTLINK_VECTOR_FUNCTION
void arcTangents(const double *q, qint32 n, double *result, qint32 *unsure)
{
    constexpr double P0 = -8.750608600031904122785e-1, P1 = -1.615753718733365076637e1,
                     P2 = -7.500855792314704667340e1, P3 = -1.228866684490136173410e2,
                     P4 = -6.485021904942025371773e1;
    constexpr double Q0 = 2.485846490142306297962e1, Q1 = 1.650270098316988542046e2,
                     Q2 = 4.328810604912902668951e2, Q3 = 4.853903996359136964868e2,
                     Q4 = 1.945506571482613964425e2;
    constexpr double Tan3PiOver8 = 2.41421356237309504880;
    constexpr double PiOver2 = 1.57079632679489661923;
    constexpr double PiOver4 = 0.785398163397448309616;
    constexpr double MoreBits = 6.123233995736765886130e-17; // pi / 2 less its double
    constexpr double Margin = 0x1p-44;
    ROBOTLINK_VECTOR_LOOP
    for (qint32 l = 0; l < n; ++l) {
        const double v = q[l];
        const bool high = v > Tan3PiOver8;
        const bool middle = !high & (v > 0.66);
        // atan(v) = pi / 2 + atan(-1 / v) = pi / 4 + atan((v - 1) / (v + 1)).
        // Both quotients are computed and one is chosen, so that the loop has
        // no branch; neither divides by zero.
        const double inverse = -1.0 / (high ? v : 1.0);
        const double shifted = (v - 1.0) / (v + 1.0);
        const double x = high ? inverse : middle ? shifted : v;
        const double base = high ? PiOver2 : middle ? PiOver4 : 0.0;
        const double extra = high ? MoreBits : middle ? 0.5 * MoreBits : 0.0;
        const double z = x * x;
        const double p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
        const double r = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
        const double y = base + ((x * (z * p / r) + x) + extra);
        result[l] = y;
        unsure[l] = qint32(float(y - y * Margin) != float(y + y * Margin));
    }
}

// The values of one column of offsets i (>= 1), l = 0..n-1, from q = l / i and
// exact = atan(q) within a unit in the last place, whose float is exact.
ROBOTLINK_VECTOR_FUNCTION
void fillColumn(qint32 i, qint32 n, const double *q, const double *exact, float *angle, double *cosAngle,
                double *sinAngle, qint16 *roundedRadius)
{
    const double di = double(i);
    // Signed indices: their conversion to double vectorises.
    ROBOTLINK_VECTOR_LOOP
    for (qint32 l = 0; l < n; ++l) {
        const float t = float(exact[l]);
        angle[l] = t;
        // The cosine and sine only feed the loop's approximation, which
        // stays far within its 1e-7 margin: they come from those of
        // atan(q), 1 / sqrt(1 + q^2) and q / sqrt(1 + q^2), turned by the
        // single rounding d of t (|d| < 1e-7, so d^3 / 6 is negligible).
        const double h = 1.0 / std::sqrt(1.0 + q[l] * q[l]);
        const double d = double(t) - exact[l];
        const double cosD = 1.0 - 0.5 * d * d;
        cosAngle[l] = h * cosD - q[l] * h * d;
        sinAngle[l] = q[l] * h * cosD + h * d;
        const double dl = double(l);
        roundedRadius[l] = qint16(roundEven(std::sqrt(di * di + dl * dl)));
    }
}

} // namespace

void RotationGeometry::cover(qint32 r)
{
    if (r <= radius)
        return;
    const size_t n = size_t(r) + 1;
    const size_t count = n * n;
    // Everything is allocated before anything changes, so that a failure
    // leaves the tables as they were.
    std::vector<double> q(n), exact(n);
    std::vector<qint32> unsure(n);
    // Widest first, so that every table starts aligned to its values.
    m_block = PageBlock(count * (2 * sizeof(double) + sizeof(float) + sizeof(qint16)));
    auto *cosines = reinterpret_cast<double *>(m_block.data());
    auto *sines = cosines + count;
    auto *angles = reinterpret_cast<float *>(sines + count);
    auto *radii = reinterpret_cast<qint16 *>(angles + count);
    radius = r;
    angle = angles;
    cosAngle = cosines;
    sinAngle = sines;
    roundedRadius = radii;

    for (qint32 l = 0; l <= r; ++l) {
        const size_t k = index(0, l);
        angles[k] = 1.5707964f;
        cosines[k] = std::cos(double(angles[k]));
        sines[k] = std::sin(double(angles[k]));
        radii[k] = qint16(l);
    }
    for (qint32 i = 1; i <= r; ++i) {
        for (qint32 l = 0; l <= r; ++l)
            q[size_t(l)] = double(l) / double(i);
        // The few values whose rounding to a float the approximation cannot
        // settle come from the library.
        arcTangents(q.data(), r + 1, exact.data(), unsure.data());
        for (size_t l = 0; l < n; ++l)
            if (unsure[l] != 0)
                exact[l] = std::atan(q[l]);
        const size_t k = index(i, 0);
        fillColumn(i, r + 1, q.data(), exact.data(), angles + k, cosines + k, sines + k, radii + k);
    }
}

} // namespace robotlink::imaging
