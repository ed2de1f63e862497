/*
 * Turns pictures into 24-bit bitmap file bytes, with rows stored bottom-up and each padded to four
 * bytes, and reads that one form back. encode converts a QImage row by row after writeHeader.
 * convert loads a file into m_source; when it starts with the checked marker and libjpeg reads it
 * as grey, YCbCr or RGB, it decodes straight into the rows of m_bitmap, otherwise it falls back to
 * readPicture and encode, then writes m_bitmap out. decodePlainBitmap accepts only the header that
 * writeHeader produces. m_source, m_bitmap and m_rows keep their storage between calls, and the
 * SSSE3 routines, chosen at run time, leave any remaining pixels to scalar loops.
 */
#include "bitmapconversion.h"

#include "controlerror.h"
#include "imagefiles.h"

#include "imagetables.h"
#include "pageblock.h"

#include <QFile>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ROBOTLINK_HAVE_SSSE3_PATH 1
#endif

namespace robotlink::imaging {

namespace {

// Little-endian, the byte order of every bitmap header field.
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

// Three bytes per pixel, rounded up to a multiple of four: a width of 7 gives 21, padded to 24; a
// width of 16 gives 48 unchanged.
qsizetype rowBytesOf(int width)
{
    return (qsizetype(width) * 3 + 3) & ~qsizetype(3);
}

// The picture in a form whose rows convert directly: grey bytes or 32-bit words.
const QImage &convertible(const QImage &picture, QImage &converted)
{
    // convertRow reads these three formats directly; any other format is converted to RGB32 in the
    // caller's converted, so the returned reference is valid only while that object lives.
    const QImage::Format f = picture.format();
    if (f == QImage::Format_Grayscale8 || f == QImage::Format_RGB32 || f == QImage::Format_ARGB32)
        return picture;
    converted = picture.convertToFormat(QImage::Format_RGB32);
    return converted;
}

void writeHeader(char *h, int width, int height)
{
    // For 16 by 12 this is 48 bytes a row and 576 pixel bytes, so the file size is HeaderSize plus
    // 576.
    const qsizetype pixelBytes = rowBytesOf(width) * height;
    // Zeroing leaves the compression field (offset 30) and the colours-used field (offset 46) at
    // 0, the two fields decodePlainBitmap requires to be zero.
    std::memset(h, 0, BitmapConversion::HeaderSize);
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, quint32(BitmapConversion::HeaderSize + pixelBytes));
    put32(h + 10, BitmapConversion::HeaderSize);
    put32(h + 14, 40);
    put32(h + 18, quint32(width));
    put32(h + 22, quint32(height)); // positive: rows bottom-up
    put16(h + 26, 1);
    put16(h + 28, 24);
    put32(h + 34, quint32(pixelBytes));
    put32(h + 38, 2835); // 72 dots per inch
    put32(h + 42, 2835);
}

#ifdef ROBOTLINK_HAVE_SSSE3_PATH
// Sixteen 32-bit pixels into 48 bytes of blue, green, red with byte shuffles.
// Returns how many pixels it converted.
__attribute__((target("ssse3"))) int packPixelsSsse3(const quint32 *px, int width, uchar *out)
{
    // Takes bytes 0 to 2 of each pixel word and drops byte 3, packing four pixels into the low 12
    // bytes; the -1 lanes become zero.
    const __m128i keep = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16, out += 48) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + x)), keep);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + x + 4)), keep);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + x + 8)), keep);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px + x + 12)), keep);
        // The three stores splice four 12-byte groups into 48 contiguous bytes: a with the first 4
        // bytes of b, the other 8 of b with 8 of c, then the last 4 of c with all 12 of d.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    // Always a multiple of 16, never past width; convertRow finishes the row from here.
    return x;
}

// Evaluated once during static initialisation, not per row.
const bool HaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

// One picture row as bitmap bytes: blue, green, red per pixel, then padding.
void convertRow(const QImage &source, int y, uchar *out)
{
    const int width = source.width();
    const uchar *in = source.constScanLine(y);
    uchar *o = out;
    if (source.format() == QImage::Format_Grayscale8) {
        for (int x = 0; x < width; ++x, o += 3)
            o[0] = o[1] = o[2] = in[x];
    } else {
        // 0xAARRGGBB words: the low three bytes are blue, green, red.
        const quint32 *px = reinterpret_cast<const quint32 *>(in);
        int x = 0;
#ifdef ROBOTLINK_HAVE_SSSE3_PATH
        if (HaveSsse3) {
            x = packPixelsSsse3(px, width, o);
            o += 3 * x;
        }
#endif
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        // Four pixels make three whole words of output.
        for (; x + 4 <= width; x += 4, o += 12) {
            const quint32 p0 = px[x], p1 = px[x + 1], p2 = px[x + 2], p3 = px[x + 3];
            // With little-endian pixels, the three words hold p0's blue, green, red plus p1's
            // blue; then p1's green and red plus p2's blue and green; then p2's red plus p3's
            // three bytes.
            const quint32 w[3] = {(p0 & 0xFFFFFFu) | (p1 << 24), ((p1 >> 8) & 0xFFFFu) | (p2 << 16),
                                  ((p2 >> 16) & 0xFFu) | (p3 << 8)};
            std::memcpy(o, w, sizeof w);
        }
#endif
        for (; x < width; ++x, o += 3) {
            const quint32 v = px[x];
            o[0] = uchar(v);
            o[1] = uchar(v >> 8);
            o[2] = uchar(v >> 16);
        }
    }
    // Zeroes the padding after the last pixel up to rowBytesOf(width); for a width of 7 these are
    // the 3 bytes after the 21 used, so a reused buffer keeps no stale bytes there.
    std::memset(o, 0, size_t(out + rowBytesOf(width) - o));
}

// libjpeg's decompressor, whose errors end the step that raised them instead
// of the process, and whose warnings are not printed.
struct JpegDecompress
{
    jpeg_decompress_struct info;
    // manager must stay the first member, since error_exit casts the err pointer back to Errors to
    // reach jump.
    struct Errors
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    } errors;

    JpegDecompress()
    {
        info.err = jpeg_std_error(&errors.manager);
        // libjpeg's standard error_exit ends the process; this one jumps back to the setjmp in
        // guarded instead.
        errors.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<Errors *>(common->err)->jump, 1);
        };
        errors.manager.output_message = [](j_common_ptr) {};
        // err is set before jpeg_create_decompress, as libjpeg requires, so that errors during
        // creation are reported through it.
        jpeg_create_decompress(&info);
    }
    ~JpegDecompress() { jpeg_destroy_decompress(&info); }
    // Copying and moving are disabled because info.err points into this object's own errors
    // member.
    Q_DISABLE_COPY_MOVE(JpegDecompress)

    // Runs step, which holds nothing that needs destroying, as libjpeg may
    // leave it at any point; false when libjpeg gave up.
    template <typename Step>
    bool guarded(Step &&step)
    {
        // setjmp returns 0 on entry and 1 when error_exit jumps back, and that jump skips the
        // destructors of anything the step created.
        if (setjmp(errors.jump) != 0)
            return false;
        step();
        return true;
    }
};

quint32 get32(const uchar *at)
{
    return quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16 | quint32(at[3]) << 24;
}

quint16 get16(const uchar *at)
{
    return quint16(at[0] | at[1] << 8);
}

#ifdef ROBOTLINK_HAVE_SSSE3_PATH
// 48 bytes of blue, green, red into sixteen opaque 32-bit pixels. Returns how
// many pixels it converted; it reads no byte past the last pixel's.
__attribute__((target("ssse3"))) int unpackPixelsSsse3(const uchar *in, int width, quint32 *px)
{
    // Spreads each 3-byte pixel into a 32-bit lane; the -1 lanes zero the fourth byte, which
    // opaque then sets to 0xFF.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    int x = 0;
    // Each load takes 16 bytes of which 12 are used: stop while 16 remain.
    for (; x + 16 <= width && (x + 16) * 3 + 4 <= width * 3; x += 16, in += 48) {
        // The four loads start 12 bytes apart, and the last one reads bytes 36 to 51 of a 48-byte
        // block, 4 bytes past it; the loop test keeps those bytes inside the row's width * 3. A
        // width of 16 would need 52 of 48 bytes, so it goes all scalar; a width of 20 has 60 bytes
        // and converts one block.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 24));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(px + x), _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(px + x + 4), _mm_or_si128(_mm_shuffle_epi8(b, spread), opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(px + x + 8), _mm_or_si128(_mm_shuffle_epi8(c, spread), opaque));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(px + x + 12), _mm_or_si128(_mm_shuffle_epi8(d, spread), opaque));
    }
    return x;
}
#endif

void checkSize(int width, int height)
{
    // Also rejects a total over 0x7FFFFFFF bytes, so the file size fits the 32-bit header field as
    // a signed count.
    if (width <= 0 || height <= 0 || BitmapConversion::HeaderSize + rowBytesOf(width) * height > 0x7FFFFFFF)
        throw ControlError(ControlError::Code::InvalidArgument, "bitmap: the picture has no size or is too large");
}

} // namespace

void BitmapConversion::encode(const QImage &picture, QByteArray &out)
{
    checkSize(picture.width(), picture.height());
    QImage converted;
    const QImage &source = convertible(picture, converted);
    const int width = source.width();
    const int height = source.height();
    const qsizetype rowBytes = rowBytesOf(width);
    // A shared out is swapped for a fresh array, so resizing does not copy contents that are about
    // to be overwritten.
    if (!out.isDetached())
        out = QByteArray();
    reserveLarge(out, HeaderSize + rowBytes * height);
    out.resize(HeaderSize + rowBytes * height); // keeps the storage when it is large enough
    writeHeader(out.data(), width, height);
    // Picture row y goes into bitmap slot height - 1 - y, so the top row is stored last.
    for (int y = 0; y < height; ++y)
        convertRow(source, y, reinterpret_cast<uchar *>(out.data()) + HeaderSize + rowBytes * (height - 1 - y));
}

void BitmapConversion::convert(const QString &source, const QString &target)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw ControlError(ControlError::Code::ProviderError,
                           "cannot read the picture " + local(source) + ": " + local(file.errorString()));
    // The limit is checked before m_source is sized, so an oversize file allocates nothing.
    if (file.size() > MaxPictureFileSize)
        throw ControlError(ControlError::Code::ProviderError,
                           "the picture " + local(source) + " is larger than " + std::to_string(MaxPictureFileSize)
                               + " bytes");
    m_source.resize(file.size());
    if (file.read(m_source.data(), m_source.size()) != m_source.size())
        throw ControlError(ControlError::Code::ProviderError,
                           "cannot read the picture " + local(source) + ": " + local(file.errorString()));
    file.close();

    QString reason;
    // Only input that starts with these bytes is tried with libjpeg; everything else goes straight
    // to encodePicture.
    const bool jpeg = m_source.startsWith("\xFF\xD8\xFF");
    switch (jpeg ? decodeJpeg(reason) : Jpeg::Other) {
    case Jpeg::Decoded:
        break;
    // An oversize JPEG throws here, and encodePicture is not tried.
    case Jpeg::TooLarge:
        throw ControlError(ControlError::Code::ProviderError,
                           "cannot read the picture " + local(source) + ": " + local(reason));
    case Jpeg::Other:
        encodePicture(source);
        break;
    }
    // Both cases leave the bitmap in m_bitmap, and the target file receives it whole.
    writeWholeFile(target, {QByteArrayView(m_bitmap)});
}

void BitmapConversion::encodePicture(const QString &source)
{
    QImage picture;
    QString reason;
    if (readPicture(source, picture, reason) != PictureRead::Read)
        throw ControlError(ControlError::Code::ProviderError,
                           "cannot read the picture " + local(source) + ": " + local(reason));
    encode(picture, m_bitmap);
    m_size = picture.size();
}

bool BitmapConversion::decodePlainBitmap(QByteArrayView bytes, QImage &picture)
{
    // Input shorter than a header is not this form, so the result is false rather than an error.
    if (bytes.size() < HeaderSize)
        return false;
    const auto *h = reinterpret_cast<const uchar *>(bytes.data());
    const qint32 width = qint32(get32(h + 18));
    const qint32 height = qint32(get32(h + 22));
    // Only the exact form that writeHeader makes is accepted: 24 bits, one plane, no compression,
    // no colour count, and sides from 1 to MaxSide. A negative height, which marks a top-down
    // file, reads as below 1 and is refused.
    if (h[0] != 'B' || h[1] != 'M' || get32(h + 10) != quint32(HeaderSize) || get32(h + 14) != 40 ||
        get16(h + 26) != 1 || get16(h + 28) != 24 || get32(h + 30) != 0 || get32(h + 46) != 0 || width < 1 ||
        width > MaxSide || height < 1 || height > MaxSide)
        return false;
    const qsizetype rowBytes = rowBytesOf(width);
    // Every row must be present; trailing bytes beyond the rows are allowed.
    if (bytes.size() < HeaderSize + rowBytes * height)
        return false;
    // The picture's own storage is reused when nothing else shares it.
    QImage decoded;
    if (picture.isDetached() && picture.format() == QImage::Format_RGB32 && picture.width() == width &&
        picture.height() == height)
        decoded = std::move(picture);
    else
        decoded = largePicture(width, height, QImage::Format_RGB32);
    // A picture that could not be allocated gives false.
    if (decoded.isNull())
        return false;
    for (qint32 y = 0; y < height; ++y) {
        // Row y of the picture comes from file row height - 1 - y, so the last stored row becomes
        // the top row.
        const uchar *in = h + HeaderSize + rowBytes * (height - 1 - y);
        auto *px = reinterpret_cast<quint32 *>(decoded.scanLine(y));
        int x = 0;
#ifdef ROBOTLINK_HAVE_SSSE3_PATH
        if (HaveSsse3) {
            x = unpackPixelsSsse3(in, width, px);
            in += 3 * x;
        }
#endif
        // Handles what the SSSE3 loop left, or the whole row without SSSE3; each pixel is set
        // opaque.
        for (; x < width; ++x, in += 3)
            px[x] = 0xFF000000u | quint32(in[2]) << 16 | quint32(in[1]) << 8 | in[0];
    }
    // As the picture services keep them; a zero leaves the default.
    decoded.setDotsPerMeterX(qint32(get32(h + 38)));
    decoded.setDotsPerMeterY(qint32(get32(h + 42)));
    picture = std::move(decoded);
    return true;
}

BitmapConversion::Jpeg BitmapConversion::decodeJpeg(QString &reason)
{
    JpegDecompress jpeg;
    const bool header = jpeg.guarded([&] {
        jpeg_mem_src(&jpeg.info, reinterpret_cast<const uchar *>(m_source.constData()),
                     static_cast<unsigned long>(m_source.size()));
        jpeg_read_header(&jpeg.info, TRUE);
    });
    // The picture services take the pictures that this path does not: a
    // stream libjpeg refuses (they fail as they always did) and CMYK.
    if (!header)
        return Jpeg::Other;
    const JDIMENSION width = jpeg.info.image_width;
    const JDIMENSION height = jpeg.info.image_height;
    // The sides are checked before the colour space, so a huge CMYK file is refused as too large
    // rather than handed on.
    if (width > JDIMENSION(MaxSide) || height > JDIMENSION(MaxSide)) {
        reason = tooLargeReason(qint64(width), qint64(height));
        return Jpeg::TooLarge;
    }
    const J_COLOR_SPACE space = jpeg.info.jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB)
        return Jpeg::Other;
    // This can still throw when the padded rows would take the file past 0x7FFFFFFF bytes.
    checkSize(int(width), int(height));

    // The rows go to their places in the bitmap, bottom-up.
    const qsizetype rowBytes = rowBytesOf(int(width));
    // The rows are decoded into m_bitmap at their final offsets, so no second copy is made.
    reserveLarge(m_bitmap, HeaderSize + rowBytes * qsizetype(height));
    m_bitmap.resize(HeaderSize + rowBytes * qsizetype(height));
    uchar *pixels = reinterpret_cast<uchar *>(m_bitmap.data()) + HeaderSize;
    m_rows.resize(height);
    // Pointer y, for scanline y, addresses slot height - 1 - y: libjpeg decodes from the top down,
    // and the bitmap stores rows from the bottom up.
    for (JDIMENSION y = 0; y < height; ++y)
        m_rows[y] = pixels + rowBytes * qsizetype(height - 1 - y);
    const bool decoded = jpeg.guarded([&] {
        // The BGR output form, a libjpeg-turbo extension, matches the byte order of a bitmap row.
        jpeg.info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&jpeg.info);
        // jpeg_read_scanlines may return fewer rows than asked for, so each call resumes from
        // output_scanline.
        while (jpeg.info.output_scanline < jpeg.info.output_height)
            jpeg_read_scanlines(&jpeg.info, m_rows.data() + jpeg.info.output_scanline,
                                jpeg.info.output_height - jpeg.info.output_scanline);
        jpeg_finish_decompress(&jpeg.info);
    });
    // A failure during decoding or different output sides also give Other; convert then rebuilds
    // m_bitmap through encodePicture.
    if (!decoded || jpeg.info.output_width != width || jpeg.info.output_height != height)
        return Jpeg::Other;
    // libjpeg writes only width * 3 bytes per row, so for a width of 7 the 3 trailing bytes are
    // zeroed here.
    const qsizetype padding = rowBytes - qsizetype(width) * 3;
    if (padding > 0) {
        for (uchar *row : m_rows)
            std::memset(row + rowBytes - padding, 0, size_t(padding));
    }
    // The header is written last, once every pixel row is complete.
    writeHeader(m_bitmap.data(), int(width), int(height));
    m_size = QSize(int(width), int(height));
    return Jpeg::Decoded;
}

} // namespace robotlink::imaging
