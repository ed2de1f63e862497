#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

namespace robotlink::imaging {

// Converts a received JPEG file into a 24-bit bitmap file: a 54-byte header
// (file header and 40-byte info header, no palette), then the rows bottom-up,
// three bytes per pixel in blue, green, red order, each row padded to a
// multiple of four bytes. Grey and colour pictures alike give 24 bits.
//
// A JPEG is decoded by libjpeg straight into the bitmap's bottom-up rows of
// blue, green and red, its size read from its header first; other pictures
// (and JPEGs in CMYK) go through the picture services. The file's bytes and
// the bitmap are kept between conversions, so a stream of pictures of one
// size allocates nothing after the first.
class BitmapConversion
{
public:
    static constexpr int HeaderSize = 54;

    // Reads `source` (any format the picture services read) and writes the
    // bitmap at `target`. Throws ControlError when either step fails; the
    // source file is never changed.
    void convert(const QString &source, const QString &target);

    // The bitmap bytes of a picture, as convert() writes them.
    static void encode(const QImage &picture, QByteArray &out);

    // The picture of a plain 24-bit bitmap (the 54-byte header above, rows
    // bottom-up, no compression, no palette, sides up to MaxSide) as a
    // Format_RGB32 image, as the picture services read it; false, with
    // picture unchanged, for any other content. The picture's storage is
    // reused when it is of that size and format and not shared.
    static bool decodePlainBitmap(QByteArrayView bytes, QImage &picture);

    // The size of the last converted picture.
    QSize size() const { return m_size; }

private:
    enum class Jpeg { Decoded, TooLarge, Other };
    // The JPEG in m_source into m_bitmap.
    Jpeg decodeJpeg(QString &reason);
    // The picture at source, through the picture services, into m_bitmap.
    void encodePicture(const QString &source);

    QSize m_size;
    QByteArray m_source; // the source file's bytes
    QByteArray m_bitmap; // the bitmap file's bytes
    std::vector<uchar *> m_rows;
};

} // namespace robotlink::imaging
