#include "imagetables.h"

#include <cmath>

namespace robotlink::imaging {

ImageTables::ImageTables()
{
    columnRuns.reserve(SectorColumns + 1);
}

void RotationGeometry::cover(qint32 r)
{
    if (r <= radius)
        return;
    radius = r;
    const size_t n = size_t(r + 1) * size_t(r + 1);
    angle.resize(n);
    cosAngle.resize(n);
    sinAngle.resize(n);
    roundedRadius.resize(n);
    for (qint32 l = 0; l <= r; ++l) {
        const size_t k = index(0, l);
        angle[k] = 1.5707964f;
        cosAngle[k] = std::cos(double(angle[k]));
        sinAngle[k] = std::sin(double(angle[k]));
        roundedRadius[k] = qint16(l);
    }
    for (qint32 i = 1; i <= r; ++i) {
        for (qint32 l = 0; l <= r; ++l) {
            const size_t k = index(i, l);
            const double q = double(l) / double(i);
            const double exact = std::atan(q);
            const float t = float(exact);
            angle[k] = t;
            // The cosine and sine only feed the loop's approximation, which
            // stays far within its 1e-7 margin: they come from those of
            // atan(q), 1 / sqrt(1 + q^2) and q / sqrt(1 + q^2), turned by the
            // single rounding d of t (|d| < 1e-7, so d^3 / 6 is negligible).
            const double h = 1.0 / std::sqrt(1.0 + q * q);
            const double d = double(t) - exact;
            const double cosD = 1.0 - 0.5 * d * d;
            cosAngle[k] = h * cosD - q * h * d;
            sinAngle[k] = q * h * cosD + h * d;
            roundedRadius[k] = qint16(std::nearbyint(std::sqrt(double(i) * i + double(l) * l)));
        }
    }
}

} // namespace robotlink::imaging
