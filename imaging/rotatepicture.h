#pragma once

#include <QImage>
#include <QString>

#include <cmath>

namespace robotlink::imaging {

struct RotationGeometry;
class YieldBudget;

// The angle of a rotation by degrees, in radians as a single: degrees * pi /
// 180, or 0 when that is below 0 or above 6.2831855 (outside 0..360 degrees).
float rotationAngle(qint32 degrees);

// The centres of the source and of the output, and the radius of the square
// the rotation paints around the output's centre (-1: nothing is painted).
struct RotationFrame
{
    qint32 cxs, cys, cxd, cyd, radius;
};
RotationFrame rotationFrame(qint32 sw, qint32 sh, qint32 dw, qint32 dh);

// The loop's turn of one offset, before rounding: t is the offset's polar
// angle as the loop holds it (single precision), cosT and sinT its cosine and
// sine, rr the rounded radius. The loop turns by s = t + angle in single
// precision; e is that sum's rounding, so cos(s) = cos(t + a + e) and sin
// likewise, both within far less than 1e-7 of rr * cos(s) and rr * sin(s).
struct RotationTurn
{
    explicit RotationTurn(float angle);
    float angle;
    double a, cosA, sinA;

    void approximate(float t, double cosT, double sinT, double rr, double &x, double &y) const
    {
        const float s = t + angle;
        const double e = (double(s) - double(t)) - a;
        const double ce = 1.0 - 0.5 * e * e;
        const double cosAe = cosA * ce - sinA * e;
        const double sinAe = sinA * ce + cosA * e;
        x = rr * (cosT * cosAe - sinT * sinAe);
        y = rr * (sinT * cosAe + cosT * sinAe);
    }
    // The exact values the approximation stands for.
    double exactX(float t, double rr) const { return rr * std::cos(double(t + angle)); }
    double exactY(float t, double rr) const { return rr * std::sin(double(t + angle)); }
};

// The rotation loop. Paints into dst, pixel by pixel, the square of radius R
// = round(min(dst size) / 2 - 1) around dst's centre: each point takes the
// colour of src at its offset from src's centre turned by angle (y pointing
// down); points whose source lies outside src are left as they are. Offsets
// are taken in polar form with the radius rounded to a whole pixel, four
// quarter-turns at a time. geometry holds the angle-independent values and is
// extended as needed. Calls budget.checkpoint() after each column of offsets.
// src and dst must be in QImage::Format_RGB32; throws
// ControlError(InvalidArgument) otherwise.
void rotate_picture(const QImage &src, QImage &dst, float angle, RotationGeometry &geometry, YieldBudget &budget);

// A picture of the same size as picture, every pixel black.
QImage blankPicture(const QImage &picture);

} // namespace robotlink::imaging
