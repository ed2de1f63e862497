// Tarvex's image-operation members without a robot: property defaults,
// clamps and change signals, the read-only results, the table look-ups and
// the hidden helpers, by direct call and by name. Then over loopback, camera
// images that complete while a zoom or a rotation lets events run; the
// overlaps are driven, not timed: the operations yield at every step, and
// the scripted server sends the last frame from inside the operation's first
// yield.

#include "bitmapfixture.h"
#include "controlerrortest.h"
#include "imageframes.h"
#include "pictures.h"
#include "robotlink.h"
#include "tarvex.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using robotlink::test::fileBytes;
using robotlink::test::framesOf;
using robotlink::test::halvesJpeg;
using robotlink::test::randomBitmap;

namespace {

// Sends frames from inside the next event-loop pass: the first yield of the
// operation that the test starts right after this call.
void releaseDuringNextYield(RobotLink &link, const QList<QByteArray> &frames)
{
    // A zero-delay timer fires on the next event-loop pass, which is the first yield of the
    // operation started after this call. The frames are captured by value because callers pass a
    // temporary list such as {frames.last()}. The link is captured by reference, so it must
    // outlive the timer; tying the timer to link.server drops the lambda if the server goes away
    // first.
    QTimer::singleShot(0, &link.server, [&link, frames] {
        for (const QByteArray &frame : frames)
            link.server.send(frame);
    });
}

// Sends frames and waits until the control has reported each of them.
[[nodiscard]] bool deliverFrames(RobotLink &link, const QList<QByteArray> &frames)
{
    // Counting before sending keeps earlier reports out of the wait. For example, with 2 reports
    // already logged and 3 frames sent, the wait ends at 5 reports.
    const qsizetype before = link.events.count("ImageFileIncomming");
    for (const QByteArray &frame : frames)
        link.server.send(frame);
    // qWaitFor runs the event loop until the predicate holds or its default timeout passes, and
    // returns false on timeout. That result is why the function is nodiscard and callers wrap it
    // in QVERIFY.
    return QTest::qWaitFor([&] { return link.events.count("ImageFileIncomming") >= before + frames.size(); });
}

// Whether the frame that completes an image of total bytes was reported.
bool lastFrameReported(RobotLink &link, qsizetype total)
{
    // The event's second argument is matched against the image's total size. Only the report whose
    // count equals that total, the one for the completing frame, makes this return true.
    for (const QList<QVariant> &args : std::as_const(link.events.spy("ImageFileIncomming"))) {
        if (args.at(1).toInt() == total)
            return true;
    }
    return false;
}

// The names of the image events so far, in order.
QStringList eventNames(RobotLink &link)
{
    QStringList names;
    // Each log line has the form "Name(args)", so the text before '(' is the name. A line without
    // '(' gives indexOf -1, and QString::left with a negative count keeps the whole line.
    for (const QString &line : robotlink::test::imageEvents(link.events.log()))
        names << line.left(line.indexOf(u'('));
    return names;
}

// A bitmap of 24-bit pixels without row padding turned by 180 degrees: the
// pixels in reverse order, each pixel's bytes as they were.
QByteArray turned(const QByteArray &bitmap)
{
    // The 54-byte header is copied unchanged, then pixels are appended from the last to the first.
    // For a 2×1 image of 60 bytes, the loop takes offset 57 and then offset 54. The size past the
    // header must be a multiple of 3.
    QByteArray out = bitmap.left(54);
    for (qsizetype at = bitmap.size() - 3; at >= 54; at -= 3)
        out.append(bitmap.mid(at, 3));
    return out;
}

} // namespace


// QTest runs the private slots in declaration order. Each slot with a matching _data slot runs
// once per row that the _data slot adds.
class tst_TarvexImageOperations : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void sectorGridClamps_data();
    void sectorGridClamps();
    void everyPutSignalsItsName_data();
    void everyPutSignalsItsName();
    void resultsAreReadOnly();
    void tableLookupsBeforeAnyImage();
    void detectionThroughHiddenMembers();
    void hiddenHelpers();

    // Images that complete during an operation.
    void imageCompletesDuringZoomOutput();
    void imageCompletesDuringZoomStages();
    void zoomBetweenFrames_data();
    void zoomBetweenFrames();
    void imageCompletesDuringHostRotation();
};

void tst_TarvexImageOperations::defaults()
{
    Tarvex t;
    QCOMPARE(t.Jpeg_Flip_Image_180(), true);
    QCOMPARE(t.BMP_Flip_Image_180(), false);
    QCOMPARE(t.DetectObject(), false);
    QCOMPARE(t.FilterAmbientLight(), false);
    QCOMPARE(t.Detect_Threshhold_Lower(), qint16(32));
    QCOMPARE(t.Detect_Threshhold_Upper(), qint16(255));
    QCOMPARE(t.DetectXSectors(), qint16(8));
    QCOMPARE(t.DetectYSectors(), qint16(8));
    // The axes start at -1, the same value that image_variance_pro leaves when it places nothing.
    QCOMPARE(t.DetectXaxis(), qint16(-1));
    QCOMPARE(t.DetectYaxis(), qint16(-1));
    QCOMPARE(t.DetectionTotal(), 0);
    QCOMPARE(t.DetectMaxThreshold(), 0);
}

void tst_TarvexImageOperations::sectorGridClamps_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<int>("put");
    QTest::addColumn<int>("stored");
    // The rows pin both ends of the clamp: anything below 2 is stored as 2, X above 640 becomes
    // 640, and Y above 480 becomes 480. For example, -7 is stored as 2, 1000 as 640 and 481 as
    // 480.
    QTest::newRow("x 1") << QByteArray("DetectXSectors") << 1 << 2;
    QTest::newRow("x -7") << QByteArray("DetectXSectors") << -7 << 2;
    QTest::newRow("x 300") << QByteArray("DetectXSectors") << 300 << 300;
    QTest::newRow("x 1000") << QByteArray("DetectXSectors") << 1000 << 640;
    QTest::newRow("y 1") << QByteArray("DetectYSectors") << 1 << 2;
    QTest::newRow("y 480") << QByteArray("DetectYSectors") << 480 << 480;
    QTest::newRow("y 481") << QByteArray("DetectYSectors") << 481 << 480;
}

void tst_TarvexImageOperations::sectorGridClamps()
{
    QFETCH(QByteArray, property);
    QFETCH(int, put);
    QFETCH(int, stored);
    Tarvex t;
    // The value goes through the meta-object as a qint16, the property's type, so the clamp is
    // checked on the path a host would use. setProperty still returns true when the stored value
    // differs from the one put.
    QVERIFY(t.setProperty(property.constData(), QVariant::fromValue(qint16(put))));
    QCOMPARE(t.property(property.constData()).value<qint16>(), qint16(stored));
}

void tst_TarvexImageOperations::everyPutSignalsItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    // Every row puts a value that differs from the default checked in defaults(), so exactly one
    // change signal is expected per put.
    QTest::newRow("Jpeg_Flip_Image_180") << "Jpeg_Flip_Image_180" << QVariant(false);
    QTest::newRow("BMP_Flip_Image_180") << "BMP_Flip_Image_180" << QVariant(true);
    QTest::newRow("DetectObject") << "DetectObject" << QVariant(true);
    QTest::newRow("FilterAmbientLight") << "FilterAmbientLight" << QVariant(true);
    QTest::newRow("Detect_Threshhold_Lower") << "Detect_Threshhold_Lower" << QVariant::fromValue(qint16(5));
    QTest::newRow("Detect_Threshhold_Upper") << "Detect_Threshhold_Upper" << QVariant::fromValue(qint16(99));
    QTest::newRow("DetectXSectors") << "DetectXSectors" << QVariant::fromValue(qint16(12));
    QTest::newRow("DetectYSectors") << "DetectYSectors" << QVariant::fromValue(qint16(10));
    QTest::newRow("DetectXaxis") << "DetectXaxis" << QVariant::fromValue(qint16(3));
    QTest::newRow("DetectYaxis") << "DetectYaxis" << QVariant::fromValue(qint16(4));
}

void tst_TarvexImageOperations::everyPutSignalsItsName()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    Tarvex t;
    QSignalSpy changed(&t, &Tarvex::propertyChanged);
    QVERIFY(t.setProperty(name.toLatin1().constData(), value));
    QCOMPARE(changed.size(), 1);
    // The signal's only checked argument is the property name, which must equal the name used in
    // the put.
    QCOMPARE(changed.at(0).at(0).toString(), name);
    QCOMPARE(t.property(name.toLatin1().constData()), value);
}

void tst_TarvexImageOperations::resultsAreReadOnly()
{
    Tarvex t;
    QSignalSpy changed(&t, &Tarvex::propertyChanged);
    // These setters keep the results unchanged at 0, yet each still emits propertyChanged. The
    // signals arrive in the order of the calls.
    t.setDetectionTotal(5);
    t.setDetectMaxThreshold(77);
    QCOMPARE(t.DetectionTotal(), 0);
    QCOMPARE(t.DetectMaxThreshold(), 0);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("DetectionTotal"));
    QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("DetectMaxThreshold"));
}

void tst_TarvexImageOperations::tableLookupsBeforeAnyImage()
{
    Tarvex t;
    QCOMPARE(t.ObjectDetectInSector(0, 0), false);
    QCOMPARE(t.ObjectVarianceInSector(0, 0), 0);
    // Indices up to 640 and 480 are accepted, upper bounds included. One past either bound, or any
    // negative index, gives -1 for the variance and false for detection.
    QCOMPARE(t.ObjectVarianceInSector(640, 480), 0);
    QCOMPARE(t.ObjectVarianceInSector(641, 0), -1);
    QCOMPARE(t.ObjectVarianceInSector(0, -1), -1);
    QCOMPARE(t.ObjectDetectInSector(-1, 0), false);
}

void tst_TarvexImageOperations::detectionThroughHiddenMembers()
{
    // Without an image every sum is 0: a comparison against the all-zero
    // reference finds nothing, and the result properties say so.
    Tarvex t;
    t.setDetectXaxis(5);
    // A 4×4 grid is used. The axis put just before this call is back at -1 afterwards, so the call
    // resets the axes even when it finds nothing.
    t.image_variance_pro(1, 4, 4);
    QCOMPARE(t.DetectXaxis(), qint16(-1));
    QCOMPARE(t.DetectYaxis(), qint16(-1));
    QCOMPARE(t.DetectionTotal(), 0);
    // With the lower threshold at 0 every sector counts, though none changed.
    t.setDetect_Threshhold_Lower(0);
    t.image_variance_pro(1, 4, 4);
    // 4 × 4 = 16: every sector of the grid counts. Sector (3,3), the last one, is among them.
    QCOMPARE(t.DetectionTotal(), 16);
    QCOMPARE(t.ObjectDetectInSector(3, 3), true);
    // The axes stay at -1 even though sectors were counted.
    QCOMPARE(t.DetectXaxis(), qint16(-1));
    // A zero in the second argument is rejected with InvalidArgument instead of producing a grid.
    QCOMPARE(robotlink::test::errorCodeOf([&] { t.image_variance_pro(1, 0, 4); }),
             robotlink::ControlError::Code::InvalidArgument);
}

void tst_TarvexImageOperations::hiddenHelpers()
{
    Tarvex t;
    QCOMPARE(t.d4_compute_x_actual_fn(4), 2);
    QCOMPARE(t.max_fn3(300.0f, 255.0f), 255.0f);
    QCOMPARE(t.fn_linear(10, 20, 4.0f, 3.0f), quint8(17));
    QByteArray header(54, '\0');
    // Bytes 22–23 hold the bitmap header's height field, little-endian: 0x01E0 = 480.
    header[22] = char(0xe0);
    header[23] = char(0x01);
    QCOMPARE(t.getywidth(header), 480);
    // A 10-byte header cannot reach offset 22, so the result is -1.
    QCOMPARE(t.getywidth(header.left(10)), -1);
    quint8 byName = 0;
    // Calling by name works only if fn_linear is invokable through the meta-object. The argument
    // type names must match its signature.
    QVERIFY(QMetaObject::invokeMethod(&t, "fn_linear", Q_RETURN_ARG(quint8, byName), Q_ARG(quint8, 10),
                                      Q_ARG(quint8, 20), Q_ARG(float, 4.0f), Q_ARG(float, 1.0f)));
    QCOMPARE(byName, quint8(12));
}

void tst_TarvexImageOperations::imageCompletesDuringZoomOutput()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    // With the bitmap flip on, the received image is expected turned, as checked against
    // turned(second).
    link.tarvex->setBMP_Flip_Image_180(true);
    QVERIFY(link.fetch(randomBitmap(160, 120, 1), 0));
    // The zoom of that image, with nothing else going on.
    link.tarvex->digital_zoom(4, 1, 1);
    link.tarvex->digital_create_str_interpol();
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    const QByteArray expected = fileBytes(zoomFile);
    // 54 + 160·120·3 = 57654 bytes: the zoom output has the size of its 160×120 source.
    QCOMPARE(expected.size(), 54 + 160 * 120 * 3);

    // A larger picture, whose flip needs a larger output than the zoom's.
    const QByteArray second = randomBitmap(320, 240, 2);
    const QList<QByteArray> frames = framesOf(second, 0, 16384);
    link.tarvex->RequestImage(3, 16384, 0, 1);
    QVERIFY(deliverFrames(link, frames.first(frames.size() - 1)));
    // The zoom step runs before the yield interval and the release are set. This way only the
    // interpolation that follows yields and receives the last frame.
    link.tarvex->digital_zoom(4, 1, 1);
    link.tarvex->setImageYieldInterval(0ms);
    releaseDuringNextYield(link, {frames.last()});
    link.tarvex->digital_create_str_interpol();
    // No event loop runs between the return and this check, so a report found here happened inside
    // the interpolation.
    QVERIFY2(lastFrameReported(link, second.size()), "the last frame did not arrive during the zoom");
    // The zoom file equals the undisturbed run, so the interpolation kept working on the image it
    // started with.
    QCOMPARE(fileBytes(zoomFile), expected);

    // Two receptions are expected: the first fetch and the second image.
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 2);
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(0).toString(), link.path(QStringLiteral("image.bmp")));
    QCOMPARE(args.at(1).toByteArray(), turned(second));
    QCOMPARE(fileBytes(link.path(QStringLiteral("image.bmp"))), turned(second));
    // What the host was handed stays as it was through the next zoom.
    link.tarvex->DigitalZoom(2, 2);
    QCOMPARE(args.at(1).toByteArray(), turned(second));
}

void tst_TarvexImageOperations::imageCompletesDuringZoomStages()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    QVERIFY(link.fetch(randomBitmap(160, 120, 3), 0));
    link.tarvex->DigitalZoom(1, 1);
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    const QByteArray expected = fileBytes(zoomFile);
    QCOMPARE(expected.size(), 54 + 160 * 120 * 3);

    const QByteArray second = randomBitmap(160, 120, 4);
    // 57654 bytes at 8192 a frame make 8 frames, the last one 310 bytes long.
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
    // The image report comes first because it arrives inside the zoom. ImageFileReceived comes
    // after both zoom events, so processing of the completed image waits until the zoom returns.
    QCOMPARE(eventNames(link), (QStringList{QStringLiteral("ImageFileIncomming"), QStringLiteral("DigitalZoomCompleted"),
                                            QStringLiteral("DigitalZoomStatus"), QStringLiteral("ImageFileReceived")}));
    const QList<QVariant> args = link.events.spy("ImageFileReceived").last();
    QCOMPARE(args.at(0).toString(), link.path(QStringLiteral("image.bmp")));
    QCOMPARE(args.at(1).toByteArray(), second);
    // The next zoom enlarges the new image.
    link.tarvex->DigitalZoom(1, 1);
    // A different file shows that the zoom now reads the image that arrived during the previous
    // one.
    QVERIFY(fileBytes(zoomFile) != expected);
}

void tst_TarvexImageOperations::zoomBetweenFrames_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("bitmap") << 0;
    QTest::newRow("jpeg converted") << 1;
}

void tst_TarvexImageOperations::zoomBetweenFrames()
{
    QFETCH(int, kind);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    // JPEG-to-bitmap conversion is switched on, so both kinds end up in image.bmp.
    link.tarvex->setJpeg2BMP(true);
    QVERIFY(link.fetch(randomBitmap(160, 120, 5), 0));

    const QByteArray content = kind == 1 ? halvesJpeg() : randomBitmap(160, 120, 6);
    const QList<QByteArray> frames = framesOf(content, kind, 1024);
    // At least two frames are needed so the zoom can fall after the first frame and before the
    // rest.
    QVERIFY(frames.size() > 1);
    link.tarvex->RequestImage(3, 1024, 0, 1);
    QVERIFY(deliverFrames(link, frames.first(1)));
    // No yield interval is set here. The zoom runs between frames without overlapping a delivery.
    link.tarvex->DigitalZoom(1, 1);
    const QString zoomFile = link.path(QStringLiteral("CamOV528Zoom.bmp"));
    // After the zoom, the image record points at the zoom file. The later reception must not
    // overwrite that file.
    QCOMPARE(link.tarvex->imageRecord().image_file, zoomFile);
    const QByteArray zoomed = fileBytes(zoomFile);

    link.events.clear();
    QVERIFY(link.deliverAll(frames.mid(1)));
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
        // Pixel (150,60) is near the right edge and (10,60) near the left edge, both at
        // mid-height. The threshold of 150 leaves room for JPEG loss in the converted colours.
        QVERIFY(qRed(converted.pixel(150, 60)) > 150);
        QVERIFY(qBlue(converted.pixel(10, 60)) > 150);
    }
}

void tst_TarvexImageOperations::imageCompletesDuringHostRotation()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    // A rotation setting is in force, so the image received during the rotation is reported as the
    // rotated file.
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
    // The reception names ImageR.bmp rather than image.bmp, and its bytes equal that file's
    // contents.
    QCOMPARE(args.at(0).toString(), rotated);
    QCOMPARE(args.at(1).toByteArray(), fileBytes(rotated));
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_TarvexImageOperations)
#include "tst_tarvex_imageoperations.moc"
