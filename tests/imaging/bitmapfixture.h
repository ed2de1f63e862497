#pragma once

// Synthetic 24-bit bitmaps for the image-operation tests: a 54-byte header
// and rows of width * 3 bytes with no padding, as the flip sweep reads them.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <functional>
#include <random>

namespace robotlink::test {

struct Rgb
{
    uchar c0, c1, c2; // the three bytes of a pixel in file order
};

// A BITMAPFILEHEADER + BITMAPINFOHEADER for a 24-bit bitmap.
inline QByteArray bitmapHeader(qint32 width, qint32 height, qint32 pixelBytes)
{
    QByteArray h(54, '\0');
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, h.data() + at); };
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, h.data() + at); };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, quint32(54 + pixelBytes));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, quint32(pixelBytes));
    return h;
}

// A bitmap whose pixel (x, y), both 0-based in file order, is pixel(x, y).
inline QByteArray makeBitmap(qint32 width, qint32 height, const std::function<Rgb(qint32, qint32)> &pixel)
{
    QByteArray out = bitmapHeader(width, height, width * height * 3);
    out.reserve(54 + width * height * 3);
    for (qint32 y = 0; y < height; ++y) {
        for (qint32 x = 0; x < width; ++x) {
            const Rgb p = pixel(x, y);
            out.append(char(p.c0));
            out.append(char(p.c1));
            out.append(char(p.c2));
        }
    }
    return out;
}

// A bitmap of random bytes, the same for the same seed.
inline QByteArray randomBitmap(qint32 width, qint32 height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    return makeBitmap(width, height, [&](qint32, qint32) {
        return Rgb{uchar(byte(random)), uchar(byte(random)), uchar(byte(random))};
    });
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace robotlink::test
