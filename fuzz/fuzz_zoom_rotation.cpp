// The digital zoom and the rotation over arbitrary small bitmaps, through the
// image operations the control uses: the picture is swept into the pixel
// table, enlarged into the zoom file and turned into the rotation file.
// Input: a setup byte, width and height bytes, the zoom factor and region,
// the angle, then the pixels (repeated to fill the picture) or, when the
// setup asks for it, the bitmap file itself.

#include "fuzzinput.h"
#include "fuzzsupport.h"

#include "controlerror.h"
#include "digitalzoom.h"
#include "imagefiles.h"
#include "imageoperations/imageoperations.h"
#include "rotatepicture.h"

#include <QImage>

#include <chrono>

using robotlink::ControlError;
using robotlink::ImageOperations;
using robotlink::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    robotlink::fuzz::ensureApplication();
    static ImageOperations operations([] {}, std::chrono::hours(1));

    FuzzInput in(data, size);
    const quint8 setup = in.byte();
    const int width = in.byte() % 48 + 1;
    const int height = in.byte() % 48 + 1;
    const qint16 zoom = qint16(in.byte());
    const qint16 sx = qint16(qint8(in.byte()));
    const qint16 sy = qint16(qint8(in.byte()));
    const qint16 degrees = qint16(in.word() % 400);
    const QByteArray pixels = in.rest();

    const QString source = robotlink::fuzz::scratchFolder() + QStringLiteral("/small.bmp");
    if (setup & 1) {
        robotlink::fuzz::scratchFile(QStringLiteral("small.bmp"), pixels);
    } else {
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const qsizetype at = (qsizetype(y) * width + x) * 3;
                line[x] = pixels.isEmpty() ? 0u
                                           : qRgb(quint8(pixels[at % pixels.size()]), quint8(pixels[(at + 1) % pixels.size()]),
                                                  quint8(pixels[(at + 2) % pixels.size()]));
            }
        }
        robotlink::imaging::savePictureAsBitmap(picture, source);
    }

    auto options = operations.options();
    options.bmpFlip = setup & 2;
    operations.setOptions(options);
    QByteArray buffer;
    bool valid = false;
    try {
        operations.jpgflip(source, robotlink::fuzz::scratchFolder() + QStringLiteral("/small2.bmp"), 0, 4, 4,
                           buffer, valid);
    } catch (const ControlError &) {
        valid = false;
    }

    ImageOperations::ZoomContext context;
    context.postprocessed = true;
    context.imageKind = 0;
    context.folder = robotlink::fuzz::scratchFolder();
    QString zoomed;
    try {
        const auto status = operations.digitalZoom(robotlink::imaging::zoomFactor(zoom), sx, sy, setup & 4, context,
                                                   zoomed);
        if (status == ImageOperations::ZoomStatus::Unavailable && valid)
            __builtin_trap();
        if (status == ImageOperations::ZoomStatus::Done && zoomed.isEmpty())
            __builtin_trap();
    } catch (const ControlError &) {
    }

    const QString rotated = robotlink::fuzz::scratchFolder() + QStringLiteral("/rotated.bmp");
    try {
        operations.rotateFile(source, rotated, robotlink::imaging::rotationAngle(degrees));
        const QImage turned = robotlink::imaging::loadPicture(rotated);
        if (turned.size() != operations.picture1().size())
            __builtin_trap();
    } catch (const ControlError &) {
        if (!(setup & 1))
            __builtin_trap();
    }
    return 0;
}
