// Bitmap files as the robot sends them: the header fields, the flip sweep
// with its sector sums and the detection over arbitrary files, through the
// image operations the control uses. Input: a setup byte, the sector grid in
// two bytes, then the file.

#include "fuzzinput.h"
#include "fuzzsupport.h"

#include "bitmapheader.h"
#include "controlerror.h"
#include "imageoperations/imageoperations.h"

#include <chrono>

using robotlink::ControlError;
using robotlink::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    robotlink::fuzz::ensureApplication();
    static robotlink::ImageOperations operations([] {}, std::chrono::hours(1));

    FuzzInput in(data, size);
    const quint8 setup = in.byte();
    const qint16 xs = qint16(in.byte() % 24 + 1);
    const qint16 ys = qint16(in.byte() % 24 + 1);
    const QByteArray file = in.rest();

    const qint32 width = robotlink::imaging::getxwidth(file.left(54));
    const qint32 height = robotlink::imaging::getywidth(file.left(54));
    if ((file.size() < 54) != (width == -1 && height == -1) || width < -1 || height < -1)
        __builtin_trap();

    auto options = operations.options();
    options.bmpFlip = setup & 1;
    options.jpegFlip = setup & 2;
    operations.setOptions(options);
    const qint16 kind = setup & 4 ? 1 : 0;

    const QString path = robotlink::fuzz::scratchFile(QStringLiteral("image.bmp"), file);
    const QString path2 = robotlink::fuzz::scratchFolder() + QStringLiteral("/image2.bmp");
    QByteArray buffer;
    bool valid = false;
    try {
        const auto outcome = operations.jpgflip(path, path2, kind, xs, ys, buffer, valid);
        if (!outcome.ran)
            __builtin_trap();
    } catch (const ControlError &) {
        if (valid)
            __builtin_trap();
        return 0;
    }
    if (!valid)
        return 0;
    // A reference, then a comparison with the same sums.
    try {
        operations.imageVariancePro(0, xs, ys);
        operations.imageVariancePro(1, xs, ys);
        operations.convertColumn(kind, xs);
        for (qint16 x = 0; x <= xs; ++x)
            (void)operations.objectVarianceInSector(x, qint16(ys / 2));
    } catch (const ControlError &) {
        __builtin_trap();
    }
    if (operations.result().total != 0)
        __builtin_trap();
    return 0;
}
