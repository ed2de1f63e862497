#include "rotatepicture.h"

#include "controlerror.h"
#include "imagefiles.h"
#include "imagetables.h"
#include "rounding.h"
#include "yieldbudget.h"


#include <cmath>

namespace robotlink::imaging {

namespace {

// Rounds to the nearest integer, ties to even, for |value| < 2^51: adding
// and taking away 1.5 * 2^52 leaves the rounded value (in the default
// rounding mode), without a library call.
inline double roundEven(double value)
{
    constexpr double Shift = 6755399441055744.0;
    volatile double shifted = value + Shift; // kept from being folded away
    return shifted - Shift;
}

// round(value) where value approximates exact() within far less than 1e-7:
// only when value lies that close to a rounding boundary does exact() decide.
template <typename Exact>
qint32 roundNear(double value, Exact &&exact)
{
    const double r = roundEven(value);
    if (std::fabs(value - r) > 0.5 - 1e-7)
        return qint32(std::nearbyint(exact()));
    return qint32(r);
}

} // namespace

float rotationAngle(qint32 degrees)
{
    const float a = float(double(degrees) * 3.14159265359 / 180.0);
    if (a < 0.0f || a > 6.2831855f)
        return 0.0f;
    return a;
}

void rotate_picture(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry, YieldBudget &budget)
{
    if (src.format() != QImage::Format_RGB32 || dst.format() != QImage::Format_RGB32)
        throw ControlError(ControlError::Code::InvalidArgument, "rotate_picture: pictures must be 32-bit RGB");
    const qint32 sw = src.width();
    const qint32 sh = src.height();
    const qint32 dw = dst.width();
    const qint32 dh = dst.height();
    const qint32 cxs = round16(sw / 2.0, "rotate_picture");
    const qint32 cys = round16(sh / 2.0, "rotate_picture");
    const qint32 cxd = round16(dw / 2.0, "rotate_picture");
    const qint32 cyd = round16(dh / 2.0, "rotate_picture");
    qint32 m = round16(dw, "rotate_picture");
    if (dh < m)
        m = round16(dh, "rotate_picture");
    const qint32 radius = round16(m / 2.0 - 1, "rotate_picture");
    if (radius < 0)
        return;
    geometry.cover(radius);

    const auto *srcBits = reinterpret_cast<const QRgb *>(src.constBits());
    const qsizetype srcStride = src.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto *dstBits = reinterpret_cast<QRgb *>(dst.bits());
    const qsizetype dstStride = dst.bytesPerLine() / qsizetype(sizeof(QRgb));
    const auto copy = [&](qint32 fx, qint32 fy, qint32 tx, qint32 ty) {
        if (fx < 0 || fy < 0 || fx >= sw || fy >= sh)
            return; // the source colour is "none": nothing is painted
        if (tx < 0 || ty < 0 || tx >= dw || ty >= dh)
            return;
        dstBits[ty * dstStride + tx] = srcBits[fy * srcStride + fx];
    };

    const double a = angle;
    const double cosA = std::cos(a);
    const double sinA = std::sin(a);
    for (qint32 i = 0; i <= radius; ++i) {
        for (qint32 l = 0; l <= radius; ++l) {
            const size_t k = geometry.index(i, l);
            const float t = geometry.angle[k];
            const double rr = geometry.roundedRadius[k];
            // The loop turns by s = t + angle in single precision; e is that
            // sum's rounding, so cos(s) = cos(t + a + e), sin likewise.
            const float s = t + angle;
            const double e = (double(s) - double(t)) - a;
            const double ce = 1.0 - 0.5 * e * e;
            const double cosAe = cosA * ce - sinA * e;
            const double sinAe = sinA * ce + cosA * e;
            const double cosS = geometry.cosAngle[k] * cosAe - geometry.sinAngle[k] * sinAe;
            const double sinS = geometry.sinAngle[k] * cosAe + geometry.cosAngle[k] * sinAe;
            const qint32 A = roundNear(rr * cosS, [&] { return rr * std::cos(double(s)); });
            const qint32 C = roundNear(rr * sinS, [&] { return rr * std::sin(double(s)); });
            copy(cxs + A, cys + C, cxd + i, cyd + l);
            copy(cxs - A, cys - C, cxd - i, cyd - l);
            copy(cxs + C, cys - A, cxd + l, cyd - i);
            copy(cxs - C, cys + A, cxd - l, cyd + i);
        }
        budget.checkpoint();
    }
}

QImage blankPicture(const QImage &picture)
{
    QImage blank(picture.size(), QImage::Format_RGB32);
    blank.fill(0xff000000u);
    return blank;
}

} // namespace robotlink::imaging
