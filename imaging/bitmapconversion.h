#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace robotlink::imaging {

// Converts a received JPEG file into a 24-bit bitmap file: a 54-byte header
// (file header and 40-byte info header, no palette), then the rows bottom-up,
// three bytes per pixel in blue, green, red order, each row padded to a
// multiple of four bytes. Grey and colour pictures alike give 24 bits.
//
// The decoded picture and the row buffer are kept between conversions, so
// a stream of pictures of one size allocates nothing after the first.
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

    // The picture of the last conversion.
    const QImage &picture() const { return m_picture; }

private:
    QImage m_picture;
    QByteArray m_band; // rows on their way to the file
};

} // namespace robotlink::imaging
