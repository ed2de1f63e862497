/*
 * Rotates one 32-bit RGB picture into another around their centres. Offsets are taken in polar
 * form, turned by the angle and rounded to whole pixels, and each offset paints four
 * quarter-turns. rotationFrame fixes the centres and the radius of the painted square, and
 * RotationTurn gives the approximate and exact turned coordinates.
 */
#include "rotatepicture.h"

#include "controlerror.h"
#include "imagefiles.h"
#include "imagetables.h"
#include "rounding.h"
#include "yieldbudget.h"


#include <cmath>

namespace robotlink::imaging {

float rotationAngle(qint32 degrees)
{
    // Negative angles and angles past 360 degrees turn by 0: -90 or 400 degrees give 0.
    const float a = float(double(degrees) * 3.14159265359 / 180.0);
    if (a < 0.0f || a > 6.2831855f)
        return 0.0f;
    return a;
}

RotationFrame rotationFrame(qint32 sw, qint32 sh, qint32 dw, qint32 dh)
{
    RotationFrame f;
    // Half-pixel centres round to even: a width of 5 gives 2.5, which becomes 2, and a width of 7
    // gives 3.5, which becomes 4.
    f.cxs = round16(sw / 2.0, "rotate_picture");
    f.cys = round16(sh / 2.0, "rotate_picture");
    f.cxd = round16(dw / 2.0, "rotate_picture");
    f.cyd = round16(dh / 2.0, "rotate_picture");
    qint32 m = round16(dw, "rotate_picture");
    if (dh < m)
        m = round16(dh, "rotate_picture");
    // A 640x480 output gives radius 240 - 1 = 239. An output with an empty side gives -1, which
    // means nothing is painted.
    f.radius = round16(m / 2.0 - 1, "rotate_picture");
    return f;
}

RotationTurn::RotationTurn(float angle) : angle(angle), a(angle), cosA(std::cos(a)), sinA(std::sin(a)) {}

void rotate_picture(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry, YieldBudget &budget)
{
    if (src.format() != QImage::Format_RGB32 || dst.format() != QImage::Format_RGB32)
        throw ControlError(ControlError::Code::InvalidArgument, "rotate_picture: pictures must be 32-bit RGB");
    const qint32 sw = src.width();
    const qint32 sh = src.height();
    const qint32 dw = dst.width();
    const qint32 dh = dst.height();
    const auto [cxs, cys, cxd, cyd, radius] = rotationFrame(sw, sh, dw, dh);
    if (radius < 0)
        return;
    // Extends geometry to this radius before index(i, l) is read below.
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

    const RotationTurn turn(angle);
    for (qint32 i = 0; i <= radius; ++i) {
        for (qint32 l = 0; l <= radius; ++l) {
            const size_t k = geometry.index(i, l);
            const float t = geometry.angle[k];
            const double rr = geometry.roundedRadius[k];
            double x, y;
            turn.approximate(t, geometry.cosAngle[k], geometry.sinAngle[k], rr, x, y);
            // Rounds the fast approximation and computes the exact cosine or sine only when the
            // value lies near a half.
            const qint32 A = roundNear(x, [&] { return turn.exactX(t, rr); });
            const qint32 C = roundNear(y, [&] { return turn.exactY(t, rr); });
            // Swapping and negating A and C turns the offset by 90, 180 and 270 degrees. Points on
            // the axes are reached more than once, and the later write stands.
            copy(cxs + A, cys + C, cxd + i, cyd + l);
            copy(cxs - A, cys - C, cxd - i, cyd - l);
            copy(cxs + C, cys - A, cxd + l, cyd - i);
            copy(cxs - C, cys + A, cxd - l, cyd + i);
        }
        // A callback that throws here leaves dst painted only up to this column.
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
