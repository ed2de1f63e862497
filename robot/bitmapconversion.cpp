/*
 * Turns a picture into an uncompressed 24-bit bottom-up BMP and writes it to a file. convert reads
 * the source into m_picture, encode fills m_bitmap with the header and the padded pixel rows, and
 * the buffer is then written whole to the target. m_bitmap is resized rather than rebuilt on each
 * call. Every failure throws ControlError.
 */
#include "bitmapconversion.h"

#include "controlerror.h"

#include <QFile>
#include <QImageReader>

#include <cstring>

namespace robotlink {

namespace {

// Least significant byte first, whatever the host byte order: put16(at, 0x1234) stores 0x34 and
// then 0x12.
void put16(char *at, quint16 value)
{
    at[0] = char(value & 0xFF);
    at[1] = char(value >> 8);
}

void put32(char *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

std::string local(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

} // namespace

void BitmapConversion::encode(const QImage &picture, QByteArray &out)
{
    const int width = picture.width();
    const int height = picture.height();
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const qsizetype rowBytes = (qsizetype(width) * 3 + 3) & ~qsizetype(3);
    const qsizetype pixelBytes = rowBytes * height;
    const qsizetype fileBytes = HeaderSize + pixelBytes;
    // The BMP size field is 32 bits, so the total is checked in qsizetype before any of the
    // quint32 casts below.
    if (width <= 0 || height <= 0 || fileBytes > 0x7FFFFFFF)
        throw ControlError(ControlError::Code::InvalidArgument, "bitmap: the picture has no size or is too large");

    out.resize(fileBytes); // keeps the storage when it is large enough
    char *h = out.data();
    std::memset(h, 0, HeaderSize);
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, quint32(fileBytes));
    put32(h + 10, HeaderSize);
    // 40 is the size of the info header; the 1 plane and 24 bits follow, and compression stays 0
    // from the memset.
    put32(h + 14, 40);
    put32(h + 18, quint32(width));
    put32(h + 22, quint32(height)); // positive: rows bottom-up
    put16(h + 26, 1);
    put16(h + 28, 24);
    put32(h + 34, quint32(pixelBytes));
    put32(h + 38, 2835); // 72 dots per inch
    put32(h + 42, 2835);

    // Only Grayscale8 and (A)RGB32 are read directly; any other format is first converted to an
    // RGB32 copy, and the alpha of ARGB32 is ignored.
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    const bool rgb32 = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
    QImage converted;
    const QImage *source = &picture;
    if (!grey && !rgb32) {
        converted = picture.convertToFormat(QImage::Format_RGB32);
        source = &converted;
    }

    for (int y = 0; y < height; ++y) {
        // Picture row y goes to file row height-1-y: with a height of 3, the top row y=0 is stored
        // last, at row 2.
        uchar *row = reinterpret_cast<uchar *>(out.data()) + HeaderSize + rowBytes * (height - 1 - y);
        const uchar *in = source->constScanLine(y);
        uchar *o = row;
        if (grey) {
            for (int x = 0; x < width; ++x, o += 3)
                o[0] = o[1] = o[2] = in[x];
        } else {
            // 0xAARRGGBB words: blue, green, red are the first three bytes
            // in memory on a little-endian machine; read them by value to
            // stay independent of the byte order.
            const quint32 *px = reinterpret_cast<const quint32 *>(in);
            for (int x = 0; x < width; ++x, o += 3) {
                const quint32 v = px[x];
                // BMP pixels are stored blue, green, red.
                o[0] = uchar(v);
                o[1] = uchar(v >> 8);
                o[2] = uchar(v >> 16);
            }
        }
        // Zeroes the row padding, 1 byte for a width of 5, since the resized buffer may still hold
        // an earlier bitmap.
        std::memset(o, 0, size_t(row + rowBytes - o));
    }
}

void BitmapConversion::convert(const QString &source, const QString &target)
{
    QImageReader reader(source);
    // EXIF orientation is not applied, so the pixels are encoded as stored.
    reader.setAutoTransform(false);
    if (!reader.read(&m_picture))
        throw ControlError(ControlError::Code::ProviderError,
                           "cannot read the picture " + local(source) + ": " + local(reader.errorString()));
    encode(m_picture, m_bitmap);

    QFile file(target);
    // Truncate, so a longer earlier file leaves no trailing bytes behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw ControlError(ControlError::Code::FileError,
                           "cannot create " + local(target) + ": " + local(file.errorString()));
    // A short write counts as a failure too.
    if (file.write(m_bitmap) != m_bitmap.size())
        throw ControlError(ControlError::Code::FileError,
                           "cannot write " + local(target) + ": " + local(file.errorString()));
}

} // namespace robotlink
