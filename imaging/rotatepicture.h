#pragma once

#include <QImage>
#include <QString>

namespace robotlink::imaging {

struct RotationGeometry;
class YieldBudget;

// The angle of a rotation by degrees, in radians as a single: degrees * pi /
// 180, or 0 when that is below 0 or above 6.2831855 (outside 0..360 degrees).
float rotationAngle(qint32 degrees);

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
