// The processing block of received images with the real image operations,
// over loopback against a scripted robot server: the flip of bitmaps and of
// converted JPEG images, detection from a reference to a comparison, the
// rotation whose file the completion event carries, an image too wide for
// the tables, and the zoom and rotation members with their events.

#include "bitmapfixture.h"
#include "controlerrortest.h"
#include "imageframes.h"
#include "imagelink.h"

#include <QBuffer>
#include <QImage>

using robotlink::test::ImageLink;
using robotlink::test::Rgb;
using robotlink::test::fileBytes;
using robotlink::test::framesOf;

namespace {

constexpr int Width = 160;
constexpr int Height = 120;

// A dark picture; with `object`, a bright square in file columns 5..30 and
// file rows 5..25 (the bottom left of a bottom-up bitmap).
QByteArray scene(bool object)
{
    return robotlink::test::makeBitmap(Width, Height, [object](qint32 x, qint32 y) {
        const bool inside = object && x >= 5 && x <= 30 && y >= 5 && y <= 25;
        return inside ? Rgb{200, 200, 200} : Rgb{uchar(10 + x % 3), uchar(12 + y % 5), 14};
    });
}

QByteArray jpegFile()
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            picture.setPixel(x, y, x < Width / 2 ? qRgb(220, 40, 40) : qRgb(30, 30, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return out;
}

// Requests an image (or a detection image) of resolution code 3 and serves content.
[[nodiscard]] bool fetch(ImageLink &link, const QByteArray &content, int kind, bool detection = false)
{
    const qsizetype before = link.events.count("ImageFileReceived");
    if (detection)
        link.tarvex->DetectCameraImage(3, 4096, 0, 1);
    else
        link.tarvex->RequestImage(3, 4096, 0, 1);
    if (!link.deliver(framesOf(content, kind, 4096)))
        return false;
    return QTest::qWaitFor([&] { return link.events.count("ImageFileReceived") > before; });
}

} // namespace

class tst_TarvexImageProcessing : public QObject
{
    Q_OBJECT

private slots:
    void bitmapTurnedWhenAsked();
    void bitmapLeftAsReceived();
    void convertedJpegTurnedThroughSecondFile();
    void detectionFindsTheObject();
    void rotatedFileCarriesItsBytes();
    void tooWideForTheTables();
    void zoomAfterAnImage();
    void zoomWithoutAnImage();
    void rotateOnRequest();
};

void tst_TarvexImageProcessing::bitmapTurnedWhenAsked()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setBMP_Flip_Image_180(true);
    const QByteArray received = scene(true);
    QVERIFY(fetch(link, received, 0));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    const QString file = args.at(0).toString();
    QCOMPARE(file, link.path(QStringLiteral("image.bmp")));
    QCOMPARE(args.at(1).toByteArray(), fileBytes(file));
    QVERIFY(fileBytes(file) != received);
    QImage original;
    QVERIFY(original.loadFromData(received, "BMP"));
    QCOMPARE(QImage(file).convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32).mirrored(true, true));
    QVERIFY(link.tarvex->imageRecord().image_valid);
}

void tst_TarvexImageProcessing::bitmapLeftAsReceived()
{
    ImageLink link;
    QVERIFY(link.validate());
    const QByteArray received = scene(true);
    QVERIFY(fetch(link, received, 0));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(1).toByteArray(), received);
    QCOMPARE(fileBytes(args.at(0).toString()), received);
    QVERIFY(link.tarvex->imageRecord().image_valid);
    QCOMPARE(link.tarvex->imageRecord().image_width, Width);
    QCOMPARE(link.tarvex->imageRecord().image_rows, Height);
}

void tst_TarvexImageProcessing::convertedJpegTurnedThroughSecondFile()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setJpeg2BMP(true);
    QVERIFY(fetch(link, jpegFile(), 1));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    const QString file = args.at(0).toString();
    QCOMPARE(file, link.path(QStringLiteral("image.bmp")));
    const QByteArray bytes = fileBytes(file);
    QCOMPARE(args.at(1).toByteArray(), bytes);
    QCOMPARE(bytes.size(), 54 + Width * Height * 3);
    QVERIFY(!QFile::exists(link.path(QStringLiteral("image2.bmp"))));
    QVERIFY(QFile::exists(link.path(QStringLiteral("image.jpg"))));
    // Turned by 180 degrees: the red half is now on the right.
    const QImage turned(file);
    QVERIFY(qRed(turned.pixel(Width - 10, 60)) > 150);
    QVERIFY(qBlue(turned.pixel(10, 60)) > 150);
}

void tst_TarvexImageProcessing::detectionFindsTheObject()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setDetectObject(true);
    link.tarvex->setDetectXSectors(4);
    link.tarvex->setDetectYSectors(4);
    link.tarvex->setDetect_Threshhold_Upper(32767);

    // The reference: no object. It reports nothing of its own.
    QVERIFY(fetch(link, scene(false), 0));
    QCOMPARE(link.events.count("ImageDetectionArrived"), 0);
    QCOMPARE(link.tarvex->DetectXaxis(), qint16(-1));

    // The comparison: the object in file columns 5..30, file rows 5..25, which
    // is table sector (3, 0) of the 4 x 4 grid (40 x 30 pixels each).
    link.events.clear();
    QVERIFY(fetch(link, scene(true), 0, true));
    QTRY_COMPARE(link.events.count("ImageDetectionArrived"), 1);
    QCOMPARE(robotlink::test::imageEvents(link.events.log()).last().left(21), QStringLiteral("ImageDetectionArrived"));
    const QList<QVariant> args = link.events.spy("ImageDetectionArrived").first();
    // Seen on the picture (not turned): the left column, the bottom row.
    QCOMPARE(args.at(0).value<qint16>(), qint16(0));
    QCOMPARE(args.at(1).value<qint16>(), qint16(3));
    QCOMPARE(args.at(3).value<qint32>(), 1);
    QVERIFY(link.tarvex->ObjectDetectInSector(3, 0));
    QCOMPARE(args.at(2).value<qint32>(), link.tarvex->ObjectVarianceInSector(3, 0));
    QVERIFY(args.at(2).value<qint32>() > 1000);

    // Turned, the same object is seen at the top right.
    link.tarvex->setBMP_Flip_Image_180(true);
    QVERIFY(fetch(link, scene(false), 0));
    link.events.clear();
    QVERIFY(fetch(link, scene(true), 0, true));
    QTRY_COMPARE(link.events.count("ImageDetectionArrived"), 1);
    const QList<QVariant> turned = link.events.spy("ImageDetectionArrived").first();
    QCOMPARE(turned.at(0).value<qint16>(), qint16(3));
    QCOMPARE(turned.at(1).value<qint16>(), qint16(0));
}

void tst_TarvexImageProcessing::rotatedFileCarriesItsBytes()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setRotateImageArray(90);
    const QByteArray received = scene(true);
    QVERIFY(fetch(link, received, 0));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    const QString file = args.at(0).toString();
    QCOMPARE(file, link.path(QStringLiteral("ImageR.bmp")));
    QCOMPARE(args.at(1).toByteArray(), fileBytes(file));
    QVERIFY(args.at(1).toByteArray() != received);
    // A quarter turn of the central square: the point right of the centre
    // takes the colour from below it in the source (y pointing down).
    QImage source;
    QVERIFY(source.loadFromData(received, "BMP"));
    const QImage rotated(file);
    QCOMPARE(rotated.size(), source.size());
    QCOMPARE(rotated.pixel(80 + 30, 60), source.pixel(80, 60 + 30));
    QCOMPARE(rotated.pixel(5, 60), qRgb(0, 0, 0)); // outside the square
}

void tst_TarvexImageProcessing::tooWideForTheTables()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setBMP_Flip_Image_180(true);
    link.tarvex->setDetectObject(true);
    const QByteArray wide = robotlink::test::makeBitmap(1700, 4, [](qint32 x, qint32) {
        return Rgb{uchar(x), 1, 2};
    });
    link.tarvex->RequestImage(3, 8192, 0, 1);
    QVERIFY(link.deliver(framesOf(wide, 0, 8192)));
    QTRY_VERIFY(!link.tarvex->imageError().isEmpty());
    QVERIFY2(link.tarvex->imageError().contains(QStringLiteral("1700")), qPrintable(link.tarvex->imageError()));
    QCOMPARE(fileBytes(link.path(QStringLiteral("image.bmp"))), wide);
    QVERIFY(!link.tarvex->imageRecord().image_valid);
    QCOMPARE(link.events.count("ImageDetectionArrived"), 0);
}

void tst_TarvexImageProcessing::zoomAfterAnImage()
{
    ImageLink link;
    QVERIFY(link.validate());
    QVERIFY(fetch(link, scene(true), 0));
    link.events.clear();
    link.tarvex->DigitalZoom(7, 0); // as 4, 1
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    QCOMPARE(robotlink::test::imageEvents(link.events.log()),
             (QStringList{QStringLiteral("DigitalZoomCompleted(\"%1\")").arg(zoomFile),
                          QStringLiteral("DigitalZoomStatus(0,\"Zoom Successful\")")}));
    QCOMPARE(link.tarvex->imageRecord().image_file, zoomFile);
    QCOMPARE(fileBytes(zoomFile).size(), 54 + Width * Height * 3);

    // 160 x 120 is not a multiple of 3 (Zoom 9 .. 15).
    link.events.clear();
    link.tarvex->DigitalZoomAdjust(1, 1, 9);
    QCOMPARE(robotlink::test::imageEvents(link.events.log()),
             QStringList{QStringLiteral("DigitalZoomStatus(1,\"Invalid Zoom Request\")")});
    QCOMPARE(link.tarvex->imageRecord().image_file, zoomFile);
}

void tst_TarvexImageProcessing::zoomWithoutAnImage()
{
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    tarvex.DigitalZoom(1, 1);
    tarvex.DigitalZoomAdjust(1, 1, -4);
    const QString refused = QStringLiteral("DigitalZoomStatus(2,\"Cannot Zoom Image Try different Quality or use Raw capture BMP\")");
    QCOMPARE(events.log(), (QStringList{refused, refused}));
}

void tst_TarvexImageProcessing::rotateOnRequest()
{
    ImageLink link;
    QVERIFY(link.validate());
    QVERIFY(fetch(link, scene(true), 0));
    const QString current = link.tarvex->imageRecord().image_file;
    link.events.clear();
    link.tarvex->RotateImage(0);
    const QString rotated = link.path(QStringLiteral("ImageR.bmp"));
    QCOMPARE(robotlink::test::imageEvents(link.events.log()),
             QStringList{QStringLiteral("RotateImageEvent(\"%1\")").arg(rotated)});
    QCOMPARE(link.tarvex->imageRecord().image_file, current);
    QCOMPARE(QImage(rotated).size(), QSize(Width, Height));

    // No image to rotate: the call fails, no event.
    Tarvex fresh;
    fresh.setImageFilePath(link.dir.path() + QStringLiteral("/nowhere"));
    SignalSpies none(&fresh);
    QCOMPARE(robotlink::test::errorCodeOf([&] { fresh.RotateImage(90); }), robotlink::ControlError::Code::FileError);
    QCOMPARE(none.log(), QStringList());
}

QTEST_MAIN(tst_TarvexImageProcessing)
#include "tst_tarvex_imageprocessing.moc"
