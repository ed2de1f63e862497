// Camera images through the robot client control over real loopback
// connections to a scripted robot server: request texts, frames as the server
// writes them (one per write, merged, split), files, events and their order,
// the watchdog on Timer1, the first-frame time-out and the properties, and
// the reception's own bookkeeping between requests.

#include "bitmapfixture.h"
#include "controlerrortest.h"
#include "imageframes.h"
#include "pictures.h"
#include "robotlink.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using robotlink::ControlError;
using robotlink::test::framesOf;
using robotlink::test::failureOf;
using robotlink::test::fileBytes;
using robotlink::test::imageEvents;
using robotlink::test::randomBitmap;

namespace {

// Builds a width×height RGB32 picture whose red, green and blue values vary with x, y and x+y, and
// returns it saved as a BMP in memory. Because the bytes change along the file, a frame written at
// the wrong offset shows up in byte comparisons. For example, at x=100 the red value is 300 % 256
// = 44.
QByteArray bitmapFile(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 3 % 256, y * 5 % 256, (x + y) % 256));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Writing through a QBuffer keeps the whole file in memory, so tests can compare received
    // bytes and files on disk without reading a source file.
    picture.save(&buffer, "BMP");
    return out;
}

// Builds a picture filled with one colour and returns the JPEG bytes that robotlink::test::jpegOf
// makes from it with 80. The JPEG rows in other tests are framed with 1 as the second framesOf
// argument, bitmaps with 0.
QByteArray jpegFile(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(qRgb(200, 100, 50));
    return robotlink::test::jpegOf(picture, 80);
}

} // namespace

// Qt Test class: each private slot runs as one test, and a slot ending in _data supplies the rows
// its partner fetches with QFETCH.
class tst_TarvexImageTransfer : public QObject
{
    Q_OBJECT

private slots:
    void propertyPuts_data();
    void propertyPuts();
    void firstFrameTimeoutMustBePositive();
    void hiddenMembers();
    void membersByName();

    void requestTexts_data();
    void requestTexts();
    void requestBeforeValidationSendsNothing();

    void multiFrameImage_data();
    void multiFrameImage();
    void splitFirstFrame();
    void serverError_data();
    void serverError();
    void stallEndsAfterEleventhTick();
    void fewerBytesAnnouncedThanSent();
    void firstFrameNeverCompletes();
    void archiveAndFixedNames();
    void missingFolderIsAnErrorOfThatTransfer();
    void processingBlock_data();
    void processingBlock();

    // Bookkeeping between requests.
    void nextRequestFromTheLastFrame();
    void newRequestDropsWhatIsLeft_data();
    void newRequestDropsWhatIsLeft();
    void slowFirstFrame();
};

// ---------------------------------------------------------------------------
// Properties and hidden members

void tst_TarvexImageTransfer::propertyPuts_data()
{
    // Each row gives a property name, the value a new Tarvex reports for it, and a value to write.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("initial");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("ImageArchive") << QByteArray("ImageArchive") << QVariant(false) << QVariant(true);
    QTest::newRow("Jpeg2BMP") << QByteArray("Jpeg2BMP") << QVariant(false) << QVariant(true);
    QTest::newRow("ResetCameraAfterJPG") << QByteArray("ResetCameraAfterJPG") << QVariant(false) << QVariant(true);
    QTest::newRow("RotateImageArray") << QByteArray("RotateImageArray") << QVariant(0) << QVariant(-45);
    QTest::newRow("ImageFirstFrameTimeout") << QByteArray("ImageFirstFrameTimeout") << QVariant(10000) << QVariant(250);
}

// Reads and writes the property by name through QObject. Values are compared as strings so that
// bool and int rows share one check. setProperty returns true only for a declared property that
// accepted the write, and the log must then hold exactly one propertyChanged naming it.
void tst_TarvexImageTransfer::propertyPuts()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, initial);
    QFETCH(QVariant, value);
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    QCOMPARE(tarvex.property(name.constData()).toString(), initial.toString());
    QVERIFY(tarvex.setProperty(name.constData(), value));
    QCOMPARE(tarvex.property(name.constData()).toString(), value.toString());
    QCOMPARE(events.log(), QStringList{QStringLiteral("propertyChanged(\"%1\")").arg(QString::fromLatin1(name))});
}

// Zero is refused with InvalidArgument. The stored time-out keeps its default of 10000 and no
// event is emitted, so a refused write leaves no trace.
void tst_TarvexImageTransfer::firstFrameTimeoutMustBePositive()
{
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    QCOMPARE(failureOf([&] { tarvex.setImageFirstFrameTimeout(0); }), std::optional(ControlError::Code::InvalidArgument));
    QCOMPARE(tarvex.ImageFirstFrameTimeout(), 10000);
    QVERIFY(events.log().isEmpty());
}

void tst_TarvexImageTransfer::hiddenMembers()
{
    Tarvex tarvex;
    // These two argument sets are also used in membersByName and requestTexts. There, RequestImage
    // takes the second and third values in the other order.
    QCOMPARE(tarvex.Imageparms_fn(2, 12, 1024, 0), QByteArray("02011024"));
    QCOMPARE(tarvex.Imageparms_fn(16, 5, 512, 6), QByteArray("1656512"));
    // The three bytes 0x00 0x10 0x01 read as a big-endian count give 0x10·256 + 0x01 = 4097. A
    // two-byte input is refused and leaves the earlier size in place.
    tarvex.get_file_size(QByteArray("\x00\x10\x01", 3));
    QCOMPARE(tarvex.imageRecord().image_size, 4097);
    QCOMPARE(failureOf([&] { tarvex.get_file_size("ab"); }), std::optional(ControlError::Code::InvalidArgument));
    QCOMPARE(tarvex.imageRecord().image_size, 4097);
}

void tst_TarvexImageTransfer::membersByName()
{
    Tarvex tarvex;
    // invokeMember calls a member by its name with a list of variants and returns the same bytes
    // as the direct call in hiddenMembers.
    QCOMPARE(tarvex.invokeMember(QStringLiteral("Imageparms_fn"), {2, 12, 1024, 0}).toByteArray(), QByteArray("02011024"));
    tarvex.invokeMember(QStringLiteral("RotateImageArray"), {90});
    QCOMPARE(tarvex.RotateImageArray(), qint16(90));
    // A number that does not fit the member is refused, not wrapped.
    QCOMPARE(failureOf([&] { tarvex.invokeMember(QStringLiteral("RotateImageArray"), {70000}); }),
             std::optional(ControlError::Code::Overflow));
    // 70000 exceeds the qint16 maximum of 32767, so the refused call leaves the 90 stored just
    // before.
    QCOMPARE(tarvex.RotateImageArray(), qint16(90));
    // 2^40 does not fit RequestImage's second parameter. The call fails with Overflow before
    // anything is sent.
    QCOMPARE(failureOf([&] { tarvex.invokeMember(QStringLiteral("RequestImage"), {3, qint64(1) << 40, 0, 1}); }),
             std::optional(ControlError::Code::Overflow));
}

// ---------------------------------------------------------------------------
// Requests

void tst_TarvexImageTransfer::requestTexts_data()
{
    // detect selects DetectCameraImage over RequestImage and reset sets ResetCameraAfterJPG. sent
    // is the exact text the server must receive, and pending is the expected pendingReply.
    QTest::addColumn<bool>("detect");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QList<int>>("arguments");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("pending");

    // The same arguments give "02011024" from Imageparms_fn, but the request carries "03011024",
    // as the row name says.
    QTest::newRow("code 2 as 3, compression 12 as 0, colour 0 as 1")
        << false << false << QList<int>{2, 1024, 12, 0} << QByteArray("rr1-29--03011024--0-ss1") << 4;
    QTest::newRow("1280x960") << false << false << QList<int>{16, 512, 5, 6} << QByteArray("rr1-29--1656512--0-ss1") << 4;
    QTest::newRow("camera reset") << false << true << QList<int>{16, 512, 5, 6} << QByteArray("rr1-40--1656512--0-ss1") << 4;
    // With detection the text keeps 29 although the reset is on, and the pending reply is 5
    // instead of 4.
    QTest::newRow("detection ignores the reset")
        << true << true << QList<int>{16, 512, 5, 6} << QByteArray("rr1-29--1656512--0-ss1") << 5;
}

void tst_TarvexImageTransfer::requestTexts()
{
    QFETCH(bool, detect);
    QFETCH(bool, reset);
    QFETCH(QList<int>, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(int, pending);

    // The link must be validated first, because requestBeforeValidationSendsNothing shows that an
    // unvalidated control sends no request.
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setResetCameraAfterJPG(reset);
    const auto a = arguments;
    if (detect)
        link.tarvex->DetectCameraImage(qint16(a[0]), a[1], qint16(a[2]), qint16(a[3]));
    else
        link.tarvex->RequestImage(qint16(a[0]), a[1], qint16(a[2]), qint16(a[3]));
    // QTRY polls because the bytes reach the server asynchronously over the loopback connection.
    QTRY_COMPARE(link.server.received(), sent);
    QCOMPARE(link.tarvex->pendingReply(), qint16(pending));
    QVERIFY(link.tarvex->imageRecord().first_frame_pending);
    QVERIFY(link.tarvex->Timer1()->isActive()); // the first frame is awaited under a time-out
}

// With an empty greeting the server never asks for the password, so validation never finishes.
void tst_TarvexImageTransfer::requestBeforeValidationSendsNothing()
{
    RobotLink link;
    link.tarvex->setRemotePort(link.server.port());
    link.server.setGreeting({}); // never asks for the password
    link.tarvex->TCPConnect();
    QTRY_VERIFY(link.server.hasClient());
    link.tarvex->RequestImage(9, 2048, 0, 1);
    // The absence of bytes cannot be polled for, so the test waits a fixed 100 ms before checking.
    QTest::qWait(100);
    QCOMPARE(link.server.received(), QByteArray());
    QCOMPARE(link.tarvex->pendingReply(), qint16(0));
    // The record still takes the resolution code and width from the refused request. Only the
    // sending, pendingReply and the Timer1 watchdog stay untouched.
    QCOMPARE(link.tarvex->imageRecord().resolution_code, 9);
    QCOMPARE(link.tarvex->imageRecord().image_width, 1024);
    QVERIFY(!link.tarvex->Timer1()->isActive());
}

// ---------------------------------------------------------------------------
// Frames

void tst_TarvexImageTransfer::multiFrameImage_data()
{
    // Merged writes test that the reception splits one buffer into frames by itself instead of
    // relying on write boundaries.
    QTest::addColumn<bool>("merged");
    QTest::newRow("one write per frame") << false;
    QTest::newRow("all frames in one write") << true;
}

void tst_TarvexImageTransfer::multiFrameImage()
{
    QFETCH(bool, merged);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    // 40 pixels × 3 bytes give 120-byte rows, already a multiple of 4. 30 rows plus a 54-byte
    // header make 3654 bytes, so 1024-byte frames come to 1024, 1024, 1024 and 582.
    const QByteArray file = bitmapFile(40, 30); // 3654 bytes
    const QList<QByteArray> frames = framesOf(file, 0, 1024);
    QCOMPARE(frames.size(), 4);

    link.tarvex->RequestImage(8, 1024, 0, 1);
    QVERIFY(link.deliverAll(merged ? QList<QByteArray>{frames.join()} : frames));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);

    const QString name = link.path("image.bmp");
    QCOMPARE(fileBytes(name), file);
    // One ImageFileIncomming per frame with its content and the progress, then the image.
    QStringList names;
    for (const QString &line : imageEvents(link.events.log()))
        names << line.left(line.indexOf(u'('));
    QCOMPARE(names, QStringList({"ImageFileIncomming", "ImageFileIncomming", "ImageFileIncomming",
                                 "ImageFileIncomming", "ImageFileReceived"}));
    const QSignalSpy &frameSpy = link.events.spy("ImageFileIncomming");
    for (qsizetype i = 0; i < frameSpy.count(); ++i) {
        // Frame i carries bytes i·1024 to i·1024+1023 of the file, or fewer for the last frame.
        QCOMPARE(frameSpy.at(i).at(0).toByteArray(), file.mid(i * 1024, 1024));
        // The progress is the running total capped at the file size: the fourth frame (i=3) gives
        // min(4096, 3654) = 3654.
        QCOMPARE(frameSpy.at(i).at(1).toInt(), int(std::min<qsizetype>((i + 1) * 1024, file.size())));
        QCOMPARE(frameSpy.at(i).at(2).toInt(), int(file.size()));
    }
    QCOMPARE(link.events.spy("ImageFileReceived").first().at(0).toString(), name);
    const QList<QVariant> received = link.events.spy("ImageFileReceived").first();
    QCOMPARE(received.at(1).toByteArray(), file);
    // After a complete image the reply is cleared to -1, Timer1 is stopped and rxBuffer is empty,
    // so nothing carries over into the next request.
    QCOMPARE(link.tarvex->pendingReply(), qint16(-1));
    QVERIFY(!link.tarvex->Timer1()->isActive());
    QVERIFY(link.tarvex->rxBuffer().isEmpty());
    // Loading the saved file with QImage checks that it is a valid bitmap and not just the same
    // bytes.
    QVERIFY(QImage(name).size() == QSize(40, 30));
}

// A frame size of 1<<20 puts the whole bitmap into one frame. It is then written in pieces of 3,
// 3, 100 and the remaining bytes, so the frame header itself arrives split.
void tst_TarvexImageTransfer::splitFirstFrame()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    const QByteArray file = bitmapFile(10, 10);
    const QByteArray frame = framesOf(file, 0, 1 << 20).first();
    link.tarvex->RequestImage(1, 0, 0, 1);
    // Each piece is handled on its own before the next is written.
    for (const QByteArray &piece : {frame.left(3), frame.mid(3, 3), frame.mid(6, 100), frame.mid(106)}) {
        QVERIFY(link.deliverAll({piece}));
        link.chunks.clear();
    }
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    QCOMPARE(link.events.spy("ImageFileReceived").first().at(1).toByteArray(), file);
    QCOMPARE(fileBytes(link.path("image.bmp")), file);
}

void tst_TarvexImageTransfer::serverError_data()
{
    QTest::addColumn<bool>("detect");
    QTest::newRow("image request") << false;
    QTest::newRow("detection request") << true;
}

// The error text is sent as the whole answer, for both request kinds.
void tst_TarvexImageTransfer::serverError()
{
    QFETCH(bool, detect);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    if (detect)
        link.tarvex->DetectCameraImage(3, 512, 0, 1);
    else
        link.tarvex->RequestImage(3, 512, 0, 1);
    // The only image event must be ImageFileNotReceived. The control clears the pending reply,
    // stops the watchdog and creates no file.
    QVERIFY(link.deliverAll({"rr1-ERROR-iss1"}));
    QTRY_COMPARE(link.events.count("ImageFileNotReceived"), 1);
    QCOMPARE(imageEvents(link.events.log()), QStringList{"ImageFileNotReceived()"});
    QCOMPARE(link.tarvex->pendingReply(), qint16(-1));
    QVERIFY(!link.tarvex->Timer1()->isActive());
    QVERIFY(!QFile::exists(link.path("image.bmp")));
}

// Delivers one full 500-byte frame and 100 bytes of the next, then lets the Timer1 watchdog end
// the transfer.
void tst_TarvexImageTransfer::stallEndsAfterEleventhTick()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    const QByteArray file = bitmapFile(20, 20);
    const QList<QByteArray> frames = framesOf(file, 0, 500);
    QSignalSpy ticks(link.tarvex->Timer1(), &QTimer::timeout);
    qsizetype ticksAtEvent = -1;
    // The handler records how many ticks the spy had seen when the control reported the error.
    QObject::connect(link.tarvex.get(), &Tarvex::ImageFileReceivedwithError, [&] { ticksAtEvent = ticks.count(); });

    // Ticks count from the last frame taken, whenever the test gets to see it.
    QObject::connect(link.tarvex.get(), &Tarvex::ImageFileIncomming, [&] { ticks.clear(); });

    link.tarvex->RequestImage(3, 500, 0, 1);
    QVERIFY(link.deliverAll({frames[0], frames[1].left(100)}));
    // The wait allows up to 10 s, because eleven watchdog ticks must pass before the event.
    QTRY_COMPARE_WITH_TIMEOUT(link.events.count("ImageFileReceivedwithError"), 1, 10000);

    // The event came from the 11th tick after the last frame (the spy sees a
    // tick after the control's own handler has run).
    QCOMPARE(ticksAtEvent, 10);
    QCOMPARE(ticks.count(), 11);
    const QList<QVariant> args = link.events.spy("ImageFileReceivedwithError").first();
    QCOMPARE(args.at(0).toString(), link.path("image.bmp"));
    // The event carries only the first complete frame. The 100 bytes of the unfinished second
    // frame are neither reported nor written.
    QCOMPARE(args.at(1).toByteArray(), file.left(500));
    QCOMPARE(fileBytes(link.tarvex->imageRecord().image_file), file.left(500)); // the partial file stays
    QCOMPARE(link.tarvex->pendingReply(), qint16(-1));
    QVERIFY(!link.tarvex->Timer1()->isActive());
    QVERIFY(link.tarvex->rxBuffer().isEmpty());
    QCOMPARE(link.events.count("ImageFileReceived"), 0);
}

// The single frame announces fewer bytes than it carries. The control still writes the surplus and
// marks the image valid, as the checks below show.
void tst_TarvexImageTransfer::fewerBytesAnnouncedThanSent()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    const QByteArray file = bitmapFile(10, 10);
    link.tarvex->RequestImage(3, 0, 0, 1);
    QVERIFY(link.deliverAll({framesOf(file, 0, 1 << 20, 100).first()}));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    QCOMPARE(fileBytes(link.tarvex->imageRecord().image_file), file); // the surplus is written too
    QCOMPARE(link.events.count("ImageFileIncomming"), 1);
    QVERIFY(link.tarvex->imageRecord().image_valid);
    QVERIFY(!link.tarvex->Timer1()->isActive());
}

// The first-frame time-out is lowered to 300 ms and only 40 bytes of the first frame arrive. The
// transfer must then end with ImageFileNotReceived and no file on disk.
void tst_TarvexImageTransfer::firstFrameNeverCompletes()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setImageFirstFrameTimeout(300);
    link.tarvex->RequestImage(3, 0, 0, 1);
    QVERIFY(link.deliverAll({framesOf(bitmapFile(10, 10), 0, 1 << 20).first().left(40)}));
    QTRY_COMPARE_WITH_TIMEOUT(link.events.count("ImageFileNotReceived"), 1, 10000);
    QCOMPARE(imageEvents(link.events.log()), QStringList{"ImageFileNotReceived()"});
    QCOMPARE(link.tarvex->pendingReply(), qint16(-1));
    QVERIFY(link.tarvex->rxBuffer().isEmpty());
    QVERIFY(!link.tarvex->Timer1()->isActive());
    QVERIFY(!QFile::exists(link.path("image.bmp")));
}

// With ImageArchive on, all three file names take a 12-digit stamp after image or image2. With it
// off, the fixed names are used again.
void tst_TarvexImageTransfer::archiveAndFixedNames()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    const QByteArray jpeg = jpegFile(16, 16);
    link.tarvex->setImageArchive(true);
    link.tarvex->RequestImage(8, 0, 0, 1);
    QVERIFY(link.deliverAll({framesOf(jpeg, 1, 1 << 20).first()}));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    const robotlink::ImageRecord archived = link.tarvex->imageRecord();
    const QRegularExpression stamped(QStringLiteral("^%1/image(2?)_\\d{12}\\.(jpg|bmp)$")
                                         .arg(QRegularExpression::escape(link.dir.path())));
    for (const QString &name : {archived.image_file, archived.bmp_file, archived.image2_file})
        QVERIFY2(stamped.match(name).hasMatch(), qPrintable(name));
    QCOMPARE(fileBytes(archived.image_file), jpeg);

    link.tarvex->setImageArchive(false);
    // The trailing slash on the path is kept, so the fixed names below contain a doubled slash and
    // are not normalized.
    link.tarvex->setImageFilePath(link.dir.path() + u'/');
    link.tarvex->RequestImage(8, 0, 0, 1);
    QVERIFY(link.deliverAll({framesOf(jpeg, 1, 1 << 20).first()}));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 2);
    const robotlink::ImageRecord fixed = link.tarvex->imageRecord();
    QCOMPARE(fixed.image_file, link.dir.path() + QStringLiteral("//image.jpg"));
    QCOMPARE(fixed.bmp_file, link.dir.path() + QStringLiteral("//image.bmp"));
    QCOMPARE(fixed.image2_file, link.dir.path() + QStringLiteral("//image2.bmp"));
    QCOMPARE(fileBytes(fixed.image_file), jpeg);
}

// An image folder that does not exist fails only that transfer. The error text names the path that
// could not be written.
void tst_TarvexImageTransfer::missingFolderIsAnErrorOfThatTransfer()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setImageFilePath(link.dir.path() + QStringLiteral("/no/such/folder"));
    link.tarvex->RequestImage(3, 100, 0, 1);
    QVERIFY(link.deliverAll({framesOf(bitmapFile(10, 10), 0, 100).join()}));
    QTRY_COMPARE(link.events.count("ImageFileNotReceived"), 1);
    QCOMPARE(imageEvents(link.events.log()), QStringList{"ImageFileNotReceived()"});
    QVERIFY(link.tarvex->imageError().contains(QStringLiteral("no/such/folder/image.bmp")));
    QCOMPARE(link.tarvex->pendingReply(), qint16(-1));
    QVERIFY(!link.tarvex->Timer1()->isActive());

    // The control goes on: the next image into a folder that exists arrives.
    link.tarvex->setImageFilePath(link.dir.path());
    link.tarvex->RequestImage(3, 100, 0, 1);
    QVERIFY(link.deliverAll({framesOf(bitmapFile(10, 10), 0, 100).join()}));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    // A successful transfer clears the error text left by the failed one.
    QVERIFY(link.tarvex->imageError().isEmpty());
}

void tst_TarvexImageTransfer::processingBlock_data()
{
    QTest::addColumn<bool>("jpeg");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<bool>("jpeg2bmp");
    QTest::addColumn<int>("rotate");
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("postprocessed");

    // At code 8 a JPEG stays as image.jpg without post-processing, even with Jpeg2BMP on.
    QTest::newRow("JPEG at code 8 with Jpeg2BMP: untouched") << true << 8 << true << 0 << "image.jpg" << false;
    // The same code 8 post-processes a bitmap, which keeps the name image.bmp.
    QTest::newRow("bitmap at code 8: processed") << false << 8 << false << 0 << "image.bmp" << true;
    // At code 3 with Jpeg2BMP on, the JPEG is converted and the event names image.bmp.
    QTest::newRow("JPEG with Jpeg2BMP: converted") << true << 3 << true << 0 << "image.bmp" << true;
    // 400 degrees rotate by 0 radians, and the rotated file is still produced.
    QTest::newRow("rotation 400 on a bitmap") << false << 7 << false << 400 << "ImageR.bmp" << true;
}

void tst_TarvexImageTransfer::processingBlock()
{
    QFETCH(bool, jpeg);
    QFETCH(int, resolution);
    QFETCH(bool, jpeg2bmp);
    QFETCH(int, rotate);
    QFETCH(QString, named);
    QFETCH(bool, postprocessed);

    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->setJpeg2BMP(jpeg2bmp);
    link.tarvex->setRotateImageArray(qint16(rotate));
    const QByteArray file = jpeg ? jpegFile(32, 24) : bitmapFile(32, 24);
    link.tarvex->RequestImage(qint16(resolution), 0, 0, 1);
    QVERIFY(link.deliverAll({framesOf(file, jpeg ? 1 : 0, 1 << 20).first()}));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);

    const QList<QVariant> args = link.events.spy("ImageFileReceived").first();
    QCOMPARE(args.at(0).toString(), link.path(named));
    QCOMPARE(link.tarvex->imageRecord().image_postprocessed, postprocessed);
    // The event carries the bytes of the file it names, and that file opens.
    QCOMPARE(args.at(1).toByteArray(), fileBytes(args.at(0).toString()));
    // Every row must give a file that decodes at 32×24, including the rotated one named
    // ImageR.bmp.
    QCOMPARE(QImage(args.at(0).toString()).size(), QSize(32, 24));
    if (jpeg)
        QCOMPARE(fileBytes(link.path("image.jpg")), file); // the JPEG stays
}

// Rotation by 90 makes the first image go through post-processing. The yield interval of 0 ms and
// the 3000 ms first-frame time-out set how that processing and the wait for the next frame run.
void tst_TarvexImageTransfer::nextRequestFromTheLastFrame()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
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
    // The handler acts only once, on the frame whose progress reaches the total. It requests the
    // next image right away and queues the server's answer on the event loop.
    QObject::connect(link.tarvex.get(), &Tarvex::ImageFileIncomming, [&](const QByteArray &, qint32 received, qint32 total) {
        if (asked || received < total)
            return;
        asked = true;
        link.tarvex->RequestImage(3, 65536, 0, 1);
        QTimer::singleShot(0, &link.server, [&] {
            // This records whether the answer was sent before the first image had been reported,
            // so the overlap really happened.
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
    // Both images are written to ImageR.bmp. The second report's bytes must equal that file, and
    // they must differ from the first report's bytes.
    QCOMPARE(secondReport.at(0).toString(), rotated);
    QCOMPARE(secondReport.at(1).toByteArray(), fileBytes(rotated));
    QVERIFY(firstReport.at(1).toByteArray() != secondReport.at(1).toByteArray());
    QCOMPARE(link.tarvex->pendingReply(), qint16(Tarvex::NoReply));
}

void tst_TarvexImageTransfer::newRequestDropsWhatIsLeft_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Each answer holds more than the first request's error: a second error, or a whole frame
    // after the error.
    QTest::newRow("two errors") << QByteArray("rr1-ERROR-iss1rr1-ERROR-iss1");
    QTest::newRow("an error, then a frame")
        << QByteArray("rr1-ERROR-iss1") + framesOf(randomBitmap(16, 8, 11), 0, 65536).first();
}

void tst_TarvexImageTransfer::newRequestDropsWhatIsLeft()
{
    QFETCH(QByteArray, answer);
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    link.tarvex->RequestImage(3, 65536, 0, 1);
    QVERIFY(link.deliverAll({answer}));
    QTRY_COMPARE(link.events.count("ImageFileNotReceived"), 1);

    // After clearing the log, a fresh fetch must not be disturbed by the leftover bytes. No second
    // ImageFileNotReceived may appear and the good image must arrive whole.
    link.events.clear();
    const QByteArray good = randomBitmap(16, 8, 12);
    QVERIFY(link.fetch(good, 0));
    QCOMPARE(link.events.count("ImageFileNotReceived"), 0);
    QCOMPARE(link.events.spy("ImageFileReceived").last().at(1).toByteArray(), good);
}

void tst_TarvexImageTransfer::slowFirstFrame()
{
    RobotLink link(ImageFolder);
    QVERIFY(link.validateAndReset());
    // The 400 ms first-frame time-out must apply to gaps between data, not to the whole first
    // frame.
    link.tarvex->setImageFirstFrameTimeout(400);

    // A single-frame image that trickles in for longer than the time-out,
    // with no gap as long as it.
    const QByteArray content = randomBitmap(64, 48, 13);
    const QByteArray frame = framesOf(content, 0, 65536).first();
    link.tarvex->RequestImage(3, 65536, 0, 1);
    // A piece of size/6+1 bytes splits the frame into at most six writes 150 ms apart. With six
    // writes the frame spans about 900 ms, yet no gap reaches 400 ms.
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
    // Only the first piece of the second image arrives, so the time-out must fire.
    link.server.send(frame.left(piece));
    QTRY_COMPARE(link.events.count("ImageFileNotReceived"), 1);
}

// QTEST_MAIN creates the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(tst_TarvexImageTransfer)
#include "tst_tarvex_imagetransfer.moc"
