// Received pictures that the processing cannot or must not handle: a JPEG
// that announces a huge picture, a conversion that fails half-way, images
// whose bitmap header is unusable, and processing steps that fail. Each ends
// in one event and leaves earlier files as they were.

#include "bitmapfixture.h"
#include "controlerrortest.h"
#include "imageframes.h"
#include "imagelink.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <csignal>
#include <sys/resource.h>

using robotlink::test::ImageLink;
using robotlink::test::fileBytes;
using robotlink::test::framesOf;
using robotlink::test::randomBitmap;

namespace {

// Encodes the picture as a JPEG of quality 90 straight into the returned array through the buffer;
// if saving fails, whatever was written so far, possibly nothing, is returned.
QByteArray jpegOf(const QImage &picture)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return out;
}

// Builds a 160 x 120 picture: columns 0..79 take `left`, columns 80..159 take `right`. At 24 bits,
// a row is 480 bytes, a multiple of 4, so its bitmap is 54 + 57600 = 57654 bytes with no row
// padding.
QByteArray jpegPicture(QRgb left, QRgb right)
{
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, x < picture.width() / 2 ? left : right);
    return jpegOf(picture);
}

// A small JPEG whose frame header announces side x side pixels: the stream
// ends long before such a picture would.
QByteArray jpegAnnouncing(quint16 side)
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(90, 120, 150));
    QByteArray jpeg = jpegOf(picture);
    // Looks for the baseline frame marker. If the encoder wrote no such marker, the empty result
    // fails the caller's isEmpty check instead of patching the wrong bytes.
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
        // With SIGXFSZ ignored, a write past the limit returns an error to the writer instead of
        // ending the test process.
        std::signal(SIGXFSZ, SIG_IGN);
        // m_ok holds only if both reading and setting the limit succeed. Only the soft limit
        // changes, so a value above the hard limit makes setrlimit fail and ok() false.
        m_ok = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Puts back the limits read in the constructor, so later tests and teardown write normally.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    // A copy would restore the saved limit a second time on its own destruction.
    Q_DISABLE_COPY_MOVE(FileSizeLimit)
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

} // namespace

class tst_TarvexImageFaults : public QObject
{
    Q_OBJECT

private slots:
    void oversizedJpegRefused_data();
    void oversizedJpegRefused();
    void failedConversionKeepsThePreviousBitmap();
    void invalidImageNotZoomedOrRotated_data();
    void invalidImageNotZoomedOrRotated();
    void failedProcessingReported_data();
    void failedProcessingReported();
};

// One row converts the JPEG to a bitmap, the other leaves it a JPEG but asks for a 90-degree
// rotation. Both must refuse the same oversized picture.
void tst_TarvexImageFaults::oversizedJpegRefused_data()
{
    QTest::addColumn<bool>("convert");
    QTest::addColumn<qint16>("rotate");
    QTest::newRow("converted") << true << qint16(0);
    QTest::newRow("rotated") << false << qint16(90);
}

void tst_TarvexImageFaults::oversizedJpegRefused()
{
    QFETCH(bool, convert);
    QFETCH(qint16, rotate);
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setJpeg2BMP(convert);
    link.tarvex->setRotateImageArray(rotate);
    // The stream stays under 2000 bytes while claiming 5600 x 5600 pixels. The refusal must name
    // 5600, so it comes from the announced size, not from a decode that ran out of data.
    const QByteArray jpeg = jpegAnnouncing(5600);
    QVERIFY(!jpeg.isEmpty());
    QVERIFY(jpeg.size() < 2000);

    link.tarvex->RequestImage(3, 4096, 0, 1);
    QVERIFY(link.deliver(framesOf(jpeg, 1, 4096)));
    QTRY_COMPARE(link.events.count("ImageFileReceivedwithError"), 1);
    const QList<QVariant> args = link.events.spy("ImageFileReceivedwithError").last();
    QCOMPARE(args.at(0).toString(), link.path(QStringLiteral("image.jpg")));
    QCOMPARE(args.at(1).toByteArray(), jpeg);
    QVERIFY2(link.tarvex->imageError().contains(QStringLiteral("5600")), qPrintable(link.tarvex->imageError()));
    QCOMPARE(link.events.count("ImageFileReceived"), 0);
    // Only the received JPEG is on disk: neither a converted bitmap nor a rotated file was
    // started.
    QCOMPARE(QDir(link.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("image.jpg")});
}

void tst_TarvexImageFaults::failedConversionKeepsThePreviousBitmap()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setJpeg2BMP(true);
    QVERIFY(link.fetch(jpegPicture(qRgb(220, 40, 40), qRgb(30, 30, 200)), 1));
    const QString bitmap = link.path(QStringLiteral("image.bmp"));
    const QByteArray previous = fileBytes(bitmap);
    // 54 header bytes plus 160 * 120 * 3 = 57600 pixel bytes.
    QCOMPARE(previous.size(), 54 + 160 * 120 * 3);

    // The next picture's JPEG fits under the limit; its bitmap does not.
    const QByteArray next = jpegPicture(qRgb(20, 200, 40), qRgb(200, 200, 20));
    QVERIFY(next.size() < 16384);
    {
        // 16384 bytes admit the JPEG, checked just above, but not the 57654-byte bitmap. The wait
        // stays inside the block so the limit holds until processing has failed.
        FileSizeLimit limit(16384);
        QVERIFY(limit.ok());
        link.tarvex->RequestImage(3, 4096, 0, 1);
        QVERIFY(link.deliver(framesOf(next, 1, 4096)));
        QTRY_VERIFY(!link.tarvex->imageError().isEmpty());
    }
    QCOMPARE(fileBytes(link.path(QStringLiteral("image.jpg"))), next);
    // The earlier bitmap is byte for byte as before, so a conversion that fails half-way neither
    // truncates nor replaces it.
    QCOMPARE(fileBytes(bitmap), previous);
    QCOMPARE(QDir(link.dir.path()).entryList(QDir::Files),
             (QStringList{QStringLiteral("image.bmp"), QStringLiteral("image.jpg")}));
}

void tst_TarvexImageFaults::invalidImageNotZoomedOrRotated_data()
{
    QTest::addColumn<QByteArray>("content");
    // One row's header announces width 0 over a full 57600-byte pixel block. The other row is 30
    // bytes, shorter than a 54-byte bitmap header.
    QTest::newRow("width 0") << robotlink::test::bitmapHeader(0, 120, 160 * 120 * 3) + QByteArray(160 * 120 * 3, '\x40');
    QTest::newRow("30 bytes") << QByteArray(30, '\x10');
}

void tst_TarvexImageFaults::invalidImageNotZoomedOrRotated()
{
    QFETCH(QByteArray, content);
    ImageLink link;
    QVERIFY(link.validate());
    // A valid image comes first, so the refusals below are checked against an earlier image that
    // did exist.
    QVERIFY(link.fetch(randomBitmap(160, 120, 21), 0));
    QVERIFY(link.fetch(content, 0));
    QVERIFY(!link.tarvex->imageRecord().image_valid);
    const QString current = link.tarvex->imageRecord().image_file;

    link.events.clear();
    // Both zoom calls are refused with status 2, and the current image file stays the same.
    link.tarvex->DigitalZoom(1, 1);
    link.tarvex->DigitalZoomAdjust(1, 1, 4);
    const QString refused =
        QStringLiteral("DigitalZoomStatus(2,\"Cannot Zoom Image Try different Quality or use Raw capture BMP\")");
    QCOMPARE(robotlink::test::imageEvents(link.events.log()), (QStringList{refused, refused}));
    QCOMPARE(link.tarvex->imageRecord().image_file, current);

    QString message;
    // Rotation reports the refusal by throwing, with the zoom wording. It emits no event, and no
    // rotated file appears next to image.bmp.
    try {
        link.tarvex->RotateImage(90);
    } catch (const robotlink::ControlError &e) {
        message = QString::fromUtf8(e.what());
    }
    QVERIFY2(message.startsWith(QStringLiteral("Cannot Zoom Image")), qPrintable(message));
    QCOMPARE(robotlink::test::imageEvents(link.events.log()), (QStringList{refused, refused}));
    QCOMPARE(QDir(link.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("image.bmp")});
}

void tst_TarvexImageFaults::failedProcessingReported_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("file");
    // 3000 bytes of one value are not a JPEG and fail conversion. The 1700-pixel row is wider than
    // the tables and fails the flip, which is enabled below so that path runs.
    QTest::newRow("undecodable jpeg") << QByteArray(3000, '\x5A') << 1 << QStringLiteral("image.jpg");
    QTest::newRow("wider than the tables")
        << randomBitmap(1700, 4, 22) << 0 << QStringLiteral("image.bmp");
}

void tst_TarvexImageFaults::failedProcessingReported()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(QString, file);
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setJpeg2BMP(true);
    link.tarvex->setBMP_Flip_Image_180(true);
    link.tarvex->RequestImage(3, 4096, 0, 1);
    QVERIFY(link.deliver(framesOf(content, kind, 4096)));
    QTRY_COMPARE(link.events.count("ImageFileReceivedwithError"), 1);
    const QList<QVariant> args = link.events.spy("ImageFileReceivedwithError").last();
    QCOMPARE(args.at(0).toString(), link.path(file));
    QCOMPARE(args.at(1).toByteArray(), content);
    QVERIFY(!link.tarvex->imageError().isEmpty());
    QCOMPARE(link.events.count("ImageFileReceived"), 0);
    // After the failure, no reply is left pending.
    QCOMPARE(link.tarvex->pendingReply(), qint16(Tarvex::NoReply));
}

QTEST_MAIN(tst_TarvexImageFaults)
#include "tst_tarvex_imagefaults.moc"
