/*
 * Runs the flip sweep on one bitmap image. It takes the header and pixel bytes either from
 * imageBuffer or from a single unbuffered read of the file. It sizes the sweep from the header's
 * width and the file length, and lets flipSweep fill the sector sums and, when output is wanted,
 * the swept pixels after a copied header. That output is written whole, through image2File and a
 * rename for JPEG-origin images, in place for turned bitmaps. It is then swapped into imageBuffer,
 * so the caller holds the new file bytes and the scratch output keeps the old storage for the next
 * call.
 */
#include "jpgflip.h"

#include "bitmapheader.h"
#include "controlerror.h"
#include "imagefiles.h"
#include "imagetables.h"
#include "pageblock.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace robotlink::imaging {

namespace {

[[noreturn]] void readError(const QFile &file)
{
    throw ControlError(ControlError::Code::FileError,
                       QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

} // namespace

FlipOutcome jpgflip(const FlipRequest &request, ImageTables &tables, QByteArray &imageBuffer)
{
    FlipOutcome outcome;
    if (request.imageKind != 0 && request.imageKind != 1)
        return outcome;
    // Kind 1 follows jpegFlip and kind 0 follows bmpFlip.
    const bool flip = request.imageKind == 1 ? request.jpegFlip : request.bmpFlip;

    QFile file(request.imageFile);
    // held is a view into imageBuffer; it stays valid because the swap at the end comes after its
    // last use.
    const QByteArrayView held = request.bufferIsFile ? QByteArrayView(imageBuffer) : QByteArrayView();
    qint64 length = held.size();
    outcome.ran = true;
    if (request.bufferIsFile) {
        outcome.header = held.first(std::min<qsizetype>(HeaderSize, held.size())).toByteArray();
    } else {
        // One read of the whole pixel data, straight into the scratch buffer.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            readError(file);
        length = file.size();
        outcome.header = file.read(HeaderSize);
        // A short read is no error here; the width check below decides whether the header is
        // usable.
        if (file.error() != QFileDevice::NoError)
            readError(file);
    }
    const qint32 width = getxwidth(outcome.header);
    outcome.valid = width > 0;
    if (!outcome.valid)
        return outcome;

    const SweepGeometry g = sweepGeometry(length, width, request.xSectors, request.ySectors);
    outcome.geometry = g;

    // The pixel count is rounded, so the last pixel may lack a byte: only
    // what the file holds is read and the rest counts as 0.
    const qsizetype pixelBytes = qsizetype(g.rows) * g.width * 3;
    // For example, 2 rows of width 3 need 18 bytes; a 70-byte file holds 16 past the header, so 2
    // are zeroed below.
    const qint64 stored = std::min<qint64>(pixelBytes, length - HeaderSize);
    const char *pixels = nullptr;
    // The buffer is used in place only when it holds every pixel byte. Otherwise the bytes are
    // copied into scratch, so the zero padding never touches imageBuffer.
    if (request.bufferIsFile && stored == pixelBytes) {
        pixels = held.data() + HeaderSize;
    } else {
        PageArray<char> &in = tables.fileBytes;
        in.resize(size_t(pixelBytes));
        const qint64 got = request.bufferIsFile ? stored : file.read(in.data(), stored);
        if (got < 0)
            readError(file);
        if (request.bufferIsFile)
            std::memcpy(in.data(), held.data() + HeaderSize, size_t(got));
        std::memset(in.data() + got, 0, size_t(pixelBytes - got));
        file.close();
        pixels = in.data();
    }

    // An unturned bitmap is only swept for its sums: flipSweep gets no output pointer and the file
    // is left alone.
    const bool writes = request.imageKind == 1 || flip;
    QByteArray &out = tables.outputBytes;
    if (writes) {
        // The output's storage is reused unless someone else holds it.
        if (!out.isDetached())
            out = QByteArray();
        reserveLarge(out, HeaderSize + pixelBytes);
        out.resize(HeaderSize + pixelBytes);
        std::memcpy(out.data(), outcome.header.constData(), HeaderSize);
    }
    flipSweep(reinterpret_cast<const uchar *>(pixels), g, request.xSectors, request.ySectors, flip, tables,
              writes ? reinterpret_cast<uchar *>(out.data()) + HeaderSize : nullptr);
    if (!writes)
        return outcome;

    if (request.imageKind == 1) {
        writeWholeFile(request.image2File, {QByteArrayView(out)});
        try {
            replaceFile(request.image2File, request.imageFile);
        } catch (...) {
            QFile::remove(request.image2File);
            throw;
        }
    } else {
        writeWholeFile(request.imageFile, {QByteArrayView(out)});
    }
    // The old buffer's storage is kept for the next image.
    imageBuffer.swap(out);
    outcome.rewritten = true;
    return outcome;
}

} // namespace robotlink::imaging
