#include "imagetables.h"

#include "rounding.h"
#include "vectorloop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace robotlink::imaging {

ImageTables::ImageTables()
{
    columnRuns.reserve(SectorColumns + 1);
}

namespace {

// The values of one column of offsets i (>= 1), l = 0..n-1, from q = l / i and
// exact = atan(q), which the caller computes (the arc tangent is a library
// call).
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
    // The offsets (i, l) and (i / p, l / p), p a common factor, have the same
    // quotient l / i, and a division's result is the exact quotient rounded,
    // so their angle, cosine and sine are the same values, bit for bit. About
    // two offsets in five share a factor: they take the values from the
    // column i / p, computed before, and save the arc tangent, the costliest
    // step. sharedFactor[l] is such a prime p, or 0.
    std::vector<double> q(n), exact(n);
    std::vector<qint32> sharedFactor(n);
    for (qint32 i = 1; i <= r; ++i) {
        std::fill(sharedFactor.begin(), sharedFactor.end(), 0);
        qint32 rest = i;
        for (qint32 p = 2; rest > 1; ++p) {
            if (p * p > rest)
                p = rest; // what is left is a prime
            if (rest % p != 0)
                continue;
            while (rest % p == 0)
                rest /= p;
            for (qint32 l = p; l <= r; l += p)
                if (sharedFactor[size_t(l)] == 0)
                    sharedFactor[size_t(l)] = p;
        }
        for (qint32 l = 0; l <= r; ++l)
            q[size_t(l)] = double(l) / double(i);
        for (size_t l = 0; l < n; ++l)
            exact[l] = sharedFactor[l] == 0 ? std::atan(q[l]) : 0.0;
        const size_t k = index(i, 0);
        fillColumn(i, r + 1, q.data(), exact.data(), angles + k, cosines + k, sines + k, radii + k);
        for (qint32 l = 1; l <= r; ++l) {
            if (const qint32 p = sharedFactor[size_t(l)]) {
                const size_t from = index(i / p, l / p);
                angles[k + size_t(l)] = angles[from];
                cosines[k + size_t(l)] = cosines[from];
                sines[k + size_t(l)] = sines[from];
            }
        }
    }
}

} // namespace robotlink::imaging
