// Camera images that complete while a zoom or a rotation lets events run,
// and the reception's own bookkeeping between requests. The overlaps are
// driven, not timed: the operations yield at every step, and the scripted
// server sends the last frame from inside the operation's first yield.

#include "bitmapfixture.h"
#include "imageframes.h"
#include "imagelink.h"

#include <QBuffer>
#include <QImage>
#include <QTimer>

using namespace std::chrono_literals;
using robotlink::test::ImageLink;
using robotlink::test::fileBytes;
using robotlink::test::framesOf;
using robotlink::test::randomBitmap;

namespace {

// Sends frames from inside the next event-loop pass: the first yield of the
// operation that the test starts right after this call.
void releaseDuringNextYield(ImageLink &link, const QList<QByteArray> &frames)
{
    QTimer::singleShot(0, &link.server, [&link, frames] {
        for (const QByteArray &frame : frames)
            link.server.send(frame);
    });
}

// Sends frames and waits until the control has reported each of them.
[[nodiscard]] bool deliverFrames(ImageLink &link, const QList<QByteArray> &frames)
{
    const qsizetype before = link.events.count("ImageFileIncomming");
    for (const QByteArray &frame : frames)
        link.server.send(frame);
    return QTest::qWaitFor([&] { return link.events.count("ImageFileIncomming") >= before + frames.size(); });
}

// Whether the frame that completes an image of total bytes was reported.
bool lastFrameReported(ImageLink &link, qsizetype total)
{
    for (const QList<QVariant> &args : std::as_const(link.events.spy("ImageFileIncomming"))) {
        if (args.at(1).toInt() == total)
            return true;
    }
    return false;
}

// The names of the image events so far, in order.
QStringList eventNames(ImageLink &link)
{
    QStringList names;
    for (const QString &line : robotlink::test::imageEvents(link.events.log()))
        names << line.left(line.indexOf(u'('));
    return names;
}

// A bitmap of 24-bit pixels without row padding turned by 180 degrees: the
// pixels in reverse order, each pixel's bytes as they were.
QByteArray turned(const QByteArray &bitmap)
{
    QByteArray out = bitmap.left(54);
    for (qsizetype at = bitmap.size() - 3; at >= 54; at -= 3)
        out.append(bitmap.mid(at, 3));
    return out;
}

QByteArray jpegPicture()
{
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, x < picture.width() / 2 ? qRgb(220, 40, 40) : qRgb(30, 30, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return out;
}

} // namespace

class tst_TarvexImageReception : public QObject
{
    Q_OBJECT

private slots:
    void imageCompletesDuringZoomOutput();
    void imageCompletesDuringZoomStages();
    void zoomBetweenFrames_data();
    void zoomBetweenFrames();
    void nextRequestFromTheLastFrame();
    void imageCompletesDuringHostRotation();
    void newRequestDropsWhatIsLeft_data();
    void newRequestDropsWhatIsLeft();
    void slowFirstFrame();
};

void tst_TarvexImageReception::imageCompletesDuringZoomOutput()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setBMP_Flip_Image_180(true);
    QVERIFY(link.fetch(randomBitmap(160, 120, 1), 0));
    // The zoom of that image, with nothing else going on.
    link.tarvex->digital_zoom(4, 1, 1);
    link.tarvex->digital_create_str_interpol();
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    const QByteArray expected = fileBytes(zoomFile);
    QCOMPARE(expected.size(), 54 + 160 * 120 * 3);

    // A larger picture, whose flip needs a larger output than the zoom's.
    const QByteArray second = randomBitmap(320, 240, 2);
    const QList<QByteArray> frames = framesOf(second, 0, 16384);
    link.tarvex->RequestImage(3, 16384, 0, 1);
    QVERIFY(deliverFrames(link, frames.first(frames.size() - 1)));
    link.tarvex->digital_zoom(4, 1, 1);
    link.tarvex->setImageYieldInterval(0ms);
    releaseDuringNextYield(link, {frames.last()});
    link.tarvex->digital_create_str_interpol();
    QVERIFY2(lastFrameReported(link, second.size()), "the last frame did not arrive during the zoom");
    QCOMPARE(fileBytes(zoomFile), expected);

    QTRY_COMPARE(link.events.count("ImageFileReceived"), 2);
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(0).toString(), link.path(QStringLiteral("image.bmp")));
    QCOMPARE(args.at(1).toByteArray(), turned(second));
    QCOMPARE(fileBytes(link.path(QStringLiteral("image.bmp"))), turned(second));
    // What the host was handed stays as it was through the next zoom.
    link.tarvex->DigitalZoom(2, 2);
    QCOMPARE(args.at(1).toByteArray(), turned(second));
}

void tst_TarvexImageReception::imageCompletesDuringZoomStages()
{
    ImageLink link;
    QVERIFY(link.validate());
    QVERIFY(link.fetch(randomBitmap(160, 120, 3), 0));
    link.tarvex->DigitalZoom(1, 1);
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    const QByteArray expected = fileBytes(zoomFile);
    QCOMPARE(expected.size(), 54 + 160 * 120 * 3);

    const QByteArray second = randomBitmap(160, 120, 4);
    const QList<QByteArray> frames = framesOf(second, 0, 8192);
    link.tarvex->RequestImage(3, 8192, 0, 1);
    QVERIFY(deliverFrames(link, frames.first(frames.size() - 1)));
    link.tarvex->setImageYieldInterval(0ms);
    link.events.clear();
    releaseDuringNextYield(link, {frames.last()});
    link.tarvex->DigitalZoom(1, 1);
    QVERIFY2(lastFrameReported(link, second.size()), "the last frame did not arrive during the zoom");
    // The zoom enlarged the image it started from, and said so.
    QCOMPARE(fileBytes(zoomFile), expected);
    QCOMPARE(link.events.spy("DigitalZoomStatus").last().at(1).toString(), QStringLiteral("Zoom Successful"));

    // The image that completed meanwhile is processed once the zoom is done.
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    QCOMPARE(eventNames(link), (QStringList{QStringLiteral("ImageFileIncomming"), QStringLiteral("DigitalZoomCompleted"),
                                            QStringLiteral("DigitalZoomStatus"), QStringLiteral("ImageFileReceived")}));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(0).toString(), link.path(QStringLiteral("image.bmp")));
    QCOMPARE(args.at(1).toByteArray(), second);
    // The next zoom enlarges the new image.
    link.tarvex->DigitalZoom(1, 1);
    QVERIFY(fileBytes(zoomFile) != expected);
}

void tst_TarvexImageReception::zoomBetweenFrames_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("bitmap") << 0;
    QTest::newRow("jpeg converted") << 1;
}

void tst_TarvexImageReception::zoomBetweenFrames()
{
    QFETCH(int, kind);
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setJpeg2BMP(true);
    QVERIFY(link.fetch(randomBitmap(160, 120, 5), 0));

    const QByteArray content = kind == 1 ? jpegPicture() : randomBitmap(160, 120, 6);
    const QList<QByteArray> frames = framesOf(content, kind, 1024);
    QVERIFY(frames.size() > 1);
    link.tarvex->RequestImage(3, 1024, 0, 1);
    QVERIFY(deliverFrames(link, frames.first(1)));
    link.tarvex->DigitalZoom(1, 1);
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    QCOMPARE(link.tarvex->imageRecord().image_file, zoomFile);
    const QByteArray zoomed = fileBytes(zoomFile);

    link.events.clear();
    QVERIFY(link.deliver(frames.mid(1)));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    const QString bitmap = link.path(QStringLiteral("image.bmp"));
    QCOMPARE(args.at(0).toString(), bitmap);
    QCOMPARE(args.at(1).toByteArray(), fileBytes(bitmap));
    QCOMPARE(fileBytes(zoomFile), zoomed);
    if (kind == 0) {
        QCOMPARE(args.at(1).toByteArray(), content);
    } else {
        // The received JPEG, converted and turned: its red half is on the right.
        const QImage converted(bitmap);
        QCOMPARE(converted.size(), QSize(160, 120));
        QVERIFY(qRed(converted.pixel(150, 60)) > 150);
        QVERIFY(qBlue(converted.pixel(10, 60)) > 150);
    }
}

void tst_TarvexImageReception::nextRequestFromTheLastFrame()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setRotateImageArray(90);
    link.tarvex->setImageYieldInterval(0ms);
    link.tarvex->setImageFirstFrameTimeout(3000);
    const QByteArray first = randomBitmap(160, 120, 7);
    const QByteArray second = randomBitmap(160, 120, 8);
    const QList<QByteArray> firstFrames = framesOf(first, 0, 8192);

    // The host asks for the next image as soon as the last frame is in; the
    // server answers while the first image is still being rotated.
    bool asked = false;
    bool sentWhileProcessing = false;
    QObject::connect(link.tarvex.get(), &Tarvex::ImageFileIncomming, [&](const QByteArray &, qint32 received, qint32 total) {
        if (asked || received < total)
            return;
        asked = true;
        link.tarvex->RequestImage(3, 65536, 0, 1);
        QTimer::singleShot(0, &link.server, [&] {
            sentWhileProcessing = link.events.count("ImageFileReceived") == 0;
            link.server.send(framesOf(second, 0, 65536).first());
        });
    });
    link.tarvex->RequestImage(3, 8192, 0, 1);
    for (const QByteArray &frame : firstFrames)
        link.server.send(frame);

    QTRY_COMPARE(link.events.count("ImageFileReceived"), 2);
    QCOMPARE(link.events.count("ImageFileNotReceived"), 0);
    QVERIFY2(sentWhileProcessing, "the second image was not sent while the first was processed");
    const QString rotated = link.path(QStringLiteral("ImageR.bmp"));
    const QList<QVariant> firstReport = link.events.spy("ImageFileReceived").first();
    const QList<QVariant> secondReport = link.events.spy("ImageFileReceived").last();
    QCOMPARE(firstReport.at(0).toString(), rotated);
    QCOMPARE(secondReport.at(0).toString(), rotated);
    QCOMPARE(secondReport.at(1).toByteArray(), fileBytes(rotated));
    QVERIFY(firstReport.at(1).toByteArray() != secondReport.at(1).toByteArray());
    QCOMPARE(link.tarvex->pendingReply(), qint16(Tarvex::NoReply));
}

void tst_TarvexImageReception::imageCompletesDuringHostRotation()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setRotateImageArray(90);
    QVERIFY(link.fetch(randomBitmap(160, 120, 9), 0));

    const QByteArray second = randomBitmap(160, 120, 10);
    const QList<QByteArray> frames = framesOf(second, 0, 8192);
    link.tarvex->RequestImage(3, 8192, 0, 1);
    QVERIFY(deliverFrames(link, frames.first(frames.size() - 1)));
    link.tarvex->setImageYieldInterval(0ms);
    link.events.clear();
    releaseDuringNextYield(link, {frames.last()});
    link.tarvex->RotateImage(45);
    QVERIFY2(lastFrameReported(link, second.size()), "the last frame did not arrive during the rotation");

    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    QCOMPARE(eventNames(link), (QStringList{QStringLiteral("ImageFileIncomming"), QStringLiteral("RotateImageEvent"),
                                            QStringLiteral("ImageFileReceived")}));
    const QString rotated = link.path(QStringLiteral("ImageR.bmp"));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(0).toString(), rotated);
    QCOMPARE(args.at(1).toByteArray(), fileBytes(rotated));
}

void tst_TarvexImageReception::newRequestDropsWhatIsLeft_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("two errors") << QByteArray("rr1-ERROR-iss1rr1-ERROR-iss1");
    QTest::newRow("an error, then a frame")
        << QByteArray("rr1-ERROR-iss1") + framesOf(randomBitmap(16, 8, 11), 0, 65536).first();
}

void tst_TarvexImageReception::newRequestDropsWhatIsLeft()
{
    QFETCH(QByteArray, answer);
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->RequestImage(3, 65536, 0, 1);
    QVERIFY(link.deliver({answer}));
    QTRY_COMPARE(link.events.count("ImageFileNotReceived"), 1);

    link.events.clear();
    const QByteArray good = randomBitmap(16, 8, 12);
    QVERIFY(link.fetch(good, 0));
    QCOMPARE(link.events.count("ImageFileNotReceived"), 0);
    QCOMPARE(link.events.spy("ImageFileReceived").last().at(1).toByteArray(), good);
}

void tst_TarvexImageReception::slowFirstFrame()
{
    ImageLink link;
    QVERIFY(link.validate());
    link.tarvex->setImageFirstFrameTimeout(400);

    // A single-frame image that trickles in for longer than the time-out,
    // with no gap as long as it.
    const QByteArray content = randomBitmap(64, 48, 13);
    const QByteArray frame = framesOf(content, 0, 65536).first();
    link.tarvex->RequestImage(3, 65536, 0, 1);
    const qsizetype piece = frame.size() / 6 + 1;
    for (qsizetype at = 0; at < frame.size(); at += piece) {
        link.server.send(frame.mid(at, piece));
        QTest::qWait(150);
    }
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    QCOMPARE(link.events.count("ImageFileNotReceived"), 0);
    QCOMPARE(link.events.spy("ImageFileReceived").last().at(1).toByteArray(), content);

    // A first frame that stops coming still ends the transfer.
    link.tarvex->RequestImage(3, 65536, 0, 1);
    link.server.send(frame.left(piece));
    QTRY_COMPARE(link.events.count("ImageFileNotReceived"), 1);
}

QTEST_MAIN(tst_TarvexImageReception)
#include "tst_tarvex_imagereception.moc"
