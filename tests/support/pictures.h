#pragma once

// Pictures in the file formats the camera sends, made with Qt's own writers,
// for the suites that serve them as camera images.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace robotlink::test {

// picture as a JPEG file of the given quality.
inline QByteArray jpegOf(const QImage &picture, int quality = 90)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return out;
}

// A 160 x 120 JPEG whose left half is left and right half right: after a
// 180-degree turn the colours change sides.
inline QByteArray halvesJpeg(QRgb left = qRgb(220, 40, 40), QRgb right = qRgb(30, 30, 200))
{
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, x < picture.width() / 2 ? left : right);
    return jpegOf(picture);
}

} // namespace robotlink::test
