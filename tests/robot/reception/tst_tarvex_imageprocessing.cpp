// The processing block of received images with the real image operations,
// over loopback against a scripted robot server: the flip of bitmaps and of
// converted JPEG images, detection from a reference to a comparison, the
// rotation whose file the completion event carries, an image too wide for
// the tables, and the zoom and rotation members with their events; and the
// pictures it cannot or must not handle: a JPEG that announces a huge
// picture, a conversion that fails half-way, images whose bitmap header is
// unusable, and processing steps that fail. Each of those ends in one event
// and leaves earlier files as they were.

#include "bitmapfixture.h"
#include "controlerrortest.h"
#include "imageframes.h"
#include "pictures.h"
#include "robotlink.h"

#include <QDir>
#include <QImage>

#include <csignal>
#include <sys/resource.h>

using robotlink::test::Rgb;
using robotlink::test::fileBytes;
using robotlink::test::framesOf;
using robotlink::test::halvesJpeg;
using robotlink::test::jpegOf;
using robotlink::test::randomBitmap;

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

// A small JPEG whose frame header announces side x side pixels: the stream
// ends long before such a picture would.
QByteArray jpegAnnouncing(quint16 side)
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(90, 120, 150));
    QByteArray jpeg = jpegOf(picture);
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return {};
    // Marker, length (2), precision (1), then height and width, big-endian.
    for (qsizetype at : {sof + 5, sof + 7}) {
        jpeg[at] = char(side >> 8);
        jpeg[at + 1] = char(side & 0xFF);
    }
    return jpeg;
}

// Limits the size of files this process writes for its lifetime: a write
// past it fails as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        m_ok = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    Q_DISABLE_COPY_MOVE(FileSizeLimit)
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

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

    // Pictures the processing cannot or must not handle.
    void oversizedJpegRefused_data();
    void oversizedJpegRefused();
    void failedConversionKeepsThePreviousBitmap();
    void invalidImageNotZoomedOrRotated_data();
    void invalidImageNotZoomedOrRotated();
    void failedProcessingReported_data();
    void failedProcessingReported();
};

void tst_TarvexImageProcessing::bitmapTurnedWhenAsked()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setBMP_Flip_Image_180(true);
    const QByteArray received = scene(true);
    QVERIFY(link.fetch(received, 0));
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
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    const QByteArray received = scene(true);
    QVERIFY(link.fetch(received, 0));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(1).toByteArray(), received);
    QCOMPARE(fileBytes(args.at(0).toString()), received);
    QVERIFY(link.tarvex->imageRecord().image_valid);
    QCOMPARE(link.tarvex->imageRecord().image_width, Width);
    QCOMPARE(link.tarvex->imageRecord().image_rows, Height);
}

void tst_TarvexImageProcessing::convertedJpegTurnedThroughSecondFile()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setJpeg2BMP(true);
    QVERIFY(link.fetch(halvesJpeg(), 1));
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
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setDetectObject(true);
    link.tarvex->setDetectXSectors(4);
    link.tarvex->setDetectYSectors(4);
    link.tarvex->setDetect_Threshhold_Upper(32767);

    // The reference: no object. It reports nothing of its own.
    QVERIFY(link.fetch(scene(false), 0));
    QCOMPARE(link.events.count("ImageDetectionArrived"), 0);
    QCOMPARE(link.tarvex->DetectXaxis(), qint16(-1));

    // The comparison: the object in file columns 5..30, file rows 5..25, which
    // is table sector (3, 0) of the 4 x 4 grid (40 x 30 pixels each).
    link.events.clear();
    QVERIFY(link.fetch(scene(true), 0, true));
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
    QVERIFY(link.fetch(scene(false), 0));
    link.events.clear();
    QVERIFY(link.fetch(scene(true), 0, true));
    QTRY_COMPARE(link.events.count("ImageDetectionArrived"), 1);
    const QList<QVariant> turned = link.events.spy("ImageDetectionArrived").first();
    QCOMPARE(turned.at(0).value<qint16>(), qint16(3));
    QCOMPARE(turned.at(1).value<qint16>(), qint16(0));
}

void tst_TarvexImageProcessing::rotatedFileCarriesItsBytes()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setRotateImageArray(90);
    const QByteArray received = scene(true);
    QVERIFY(link.fetch(received, 0));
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
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setBMP_Flip_Image_180(true);
    link.tarvex->setDetectObject(true);
    const QByteArray wide = robotlink::test::makeBitmap(1700, 4, [](qint32 x, qint32) {
        return Rgb{uchar(x), 1, 2};
    });
    link.tarvex->RequestImage(3, 8192, 0, 1);
    QVERIFY(link.deliverAll(framesOf(wide, 0, 8192)));
    QTRY_VERIFY(!link.tarvex->imageError().isEmpty());
    QVERIFY2(link.tarvex->imageError().contains(QStringLiteral("1700")), qPrintable(link.tarvex->imageError()));
    QCOMPARE(fileBytes(link.path(QStringLiteral("image.bmp"))), wide);
    QVERIFY(!link.tarvex->imageRecord().image_valid);
    QCOMPARE(link.events.count("ImageDetectionArrived"), 0);
}

void tst_TarvexImageProcessing::zoomAfterAnImage()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    QVERIFY(link.fetch(scene(true), 0));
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
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    QVERIFY(link.fetch(scene(true), 0));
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

void tst_TarvexImageProcessing::oversizedJpegRefused_data()
{
    QTest::addColumn<bool>("convert");
    QTest::addColumn<qint16>("rotate");
    QTest::newRow("converted") << true << qint16(0);
    QTest::newRow("rotated") << false << qint16(90);
}

void tst_TarvexImageProcessing::oversizedJpegRefused()
{
    QFETCH(bool, convert);
    QFETCH(qint16, rotate);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setJpeg2BMP(convert);
    link.tarvex->setRotateImageArray(rotate);
    const QByteArray jpeg = jpegAnnouncing(5600);
    QVERIFY(!jpeg.isEmpty());
    QVERIFY(jpeg.size() < 2000);

    link.tarvex->RequestImage(3, 4096, 0, 1);
    QVERIFY(link.deliverAll(framesOf(jpeg, 1, 4096)));
    QTRY_COMPARE(link.events.count("ImageFileReceivedwithError"), 1);
    const QList<QVariant> args = link.events.spy("ImageFileReceivedwithError").last();
    QCOMPARE(args.at(0).toString(), link.path(QStringLiteral("image.jpg")));
    QCOMPARE(args.at(1).toByteArray(), jpeg);
    QVERIFY2(link.tarvex->imageError().contains(QStringLiteral("5600")), qPrintable(link.tarvex->imageError()));
    QCOMPARE(link.events.count("ImageFileReceived"), 0);
    QCOMPARE(QDir(link.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("image.jpg")});
}

void tst_TarvexImageProcessing::failedConversionKeepsThePreviousBitmap()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setJpeg2BMP(true);
    QVERIFY(link.fetch(halvesJpeg(), 1));
    const QString bitmap = link.path(QStringLiteral("image.bmp"));
    const QByteArray previous = fileBytes(bitmap);
    QCOMPARE(previous.size(), 54 + 160 * 120 * 3);

    // The next picture's JPEG fits under the limit; its bitmap does not.
    const QByteArray next = halvesJpeg(qRgb(20, 200, 40), qRgb(200, 200, 20));
    QVERIFY(next.size() < 16384);
    {
        FileSizeLimit limit(16384);
        QVERIFY(limit.ok());
        link.tarvex->RequestImage(3, 4096, 0, 1);
        QVERIFY(link.deliverAll(framesOf(next, 1, 4096)));
        QTRY_VERIFY(!link.tarvex->imageError().isEmpty());
    }
    QCOMPARE(fileBytes(link.path(QStringLiteral("image.jpg"))), next);
    QCOMPARE(fileBytes(bitmap), previous);
    QCOMPARE(QDir(link.dir.path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("image.bmp"), QStringLiteral("image.jpg")}));
}

void tst_TarvexImageProcessing::invalidImageNotZoomedOrRotated_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("width 0") << robotlink::test::bitmapHeader(0, 120, 160 * 120 * 3) + QByteArray(160 * 120 * 3, '\x40');
    QTest::newRow("30 bytes") << QByteArray(30, '\x10');
}

void tst_TarvexImageProcessing::invalidImageNotZoomedOrRotated()
{
    QFETCH(QByteArray, content);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    QVERIFY(link.fetch(randomBitmap(160, 120, 21), 0));
    QVERIFY(link.fetch(content, 0));
    QVERIFY(!link.tarvex->imageRecord().image_valid);
    const QString current = link.tarvex->imageRecord().image_file;

    link.events.clear();
    link.tarvex->DigitalZoom(1, 1);
    link.tarvex->DigitalZoomAdjust(1, 1, 4);
    const QString refused =
        QStringLiteral("DigitalZoomStatus(2,\"Cannot Zoom Image Try different Quality or use Raw capture BMP\")");
    QCOMPARE(robotlink::test::imageEvents(link.events.log()), (QStringList{refused, refused}));
    QCOMPARE(link.tarvex->imageRecord().image_file, current);

    QString message;
    try {
        link.tarvex->RotateImage(90);
    } catch (const robotlink::ControlError &e) {
        message = QString::fromUtf8(e.what());
    }
    QVERIFY2(message.startsWith(QStringLiteral("Cannot Zoom Image")), qPrintable(message));
    QCOMPARE(robotlink::test::imageEvents(link.events.log()), (QStringList{refused, refused}));
    QCOMPARE(QDir(link.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("image.bmp")});
}

void tst_TarvexImageProcessing::failedProcessingReported_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("file");
    QTest::newRow("undecodable jpeg") << QByteArray(3000, '\x5A') << 1 << QStringLiteral("image.jpg");
    QTest::newRow("wider than the tables")
        << randomBitmap(1700, 4, 22) << 0 << QStringLiteral("image.bmp");
}

void tst_TarvexImageProcessing::failedProcessingReported()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(QString, file);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setJpeg2BMP(true);
    link.tarvex->setBMP_Flip_Image_180(true);
    link.tarvex->RequestImage(3, 4096, 0, 1);
    QVERIFY(link.deliverAll(framesOf(content, kind, 4096)));
    QTRY_COMPARE(link.events.count("ImageFileReceivedwithError"), 1);
    const QList<QVariant> args = link.events.spy("ImageFileReceivedwithError").last();
    QCOMPARE(args.at(0).toString(), link.path(file));
    QCOMPARE(args.at(1).toByteArray(), content);
    QVERIFY(!link.tarvex->imageError().isEmpty());
    QCOMPARE(link.events.count("ImageFileReceived"), 0);
    QCOMPARE(link.tarvex->pendingReply(), qint16(Tarvex::NoReply));
}

QTEST_MAIN(tst_TarvexImageProcessing)
#include "tst_tarvex_imageprocessing.moc"
