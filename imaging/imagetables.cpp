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
    for (qint32 i = 0; i <= r; ++i) {
        for (qint32 l = 0; l <= r; ++l) {
            const size_t k = index(i, l);
            const float t = i != 0 ? float(std::atan(double(l) / double(i))) : 1.5707964f;
            angle[k] = t;
            cosAngle[k] = std::cos(double(t));
            sinAngle[k] = std::sin(double(t));
            roundedRadius[k] = qint16(std::nearbyint(std::sqrt(double(i) * i + double(l) * l)));
        }
    }
}

} // namespace robotlink::imaging
