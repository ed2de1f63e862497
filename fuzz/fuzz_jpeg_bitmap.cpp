// JPEG (and any other picture the picture services read) to bitmap over
// arbitrary bytes, as a received image is converted. A picture that announces
// more than the image tables' 1600 pixels a side must be refused, not decoded.

#include "fuzzinput.h"
#include "fuzzsupport.h"

#include "bitmapconversion.h"
#include "controlerror.h"
#include "imagetables.h"

#include <QFile>
#include <QImageReader>

#include <cstdlib>

using robotlink::ControlError;
using robotlink::fuzz::check;
using robotlink::imaging::MaxSide;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    robotlink::fuzz::ensureApplication();
    static robotlink::imaging::BitmapConversion conversion;

    const QString source = robotlink::fuzz::scratchFile(QStringLiteral("image.jpg"),
                                                        QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QString target = robotlink::fuzz::scratchFolder() + QStringLiteral("/image.bmp");
    QFile::remove(target);
    const QSize announced = QImageReader(source).size();
    try {
        conversion.convert(source, target);
    } catch (const ControlError &) {
        check(!QFile::exists(target));
        return 0;
    }
    const QSize picture = conversion.size();
    // A bitmap's negative height (rows stored top-down) counts by its magnitude.
    check(std::abs(qint64(announced.width())) <= MaxSide && std::abs(qint64(announced.height())) <= MaxSide);
    check(picture.width() <= MaxSide && picture.height() <= MaxSide);
    // A 24-bit bitmap: header, then rows of 3 bytes a pixel padded to 4.
    const qint64 rowBytes = (qint64(picture.width()) * 3 + 3) / 4 * 4;
    check(QFile(target).size() == robotlink::imaging::BitmapConversion::HeaderSize + rowBytes * picture.height());
    return 0;
}
