// Camera image reception as plain code: request texts, frames fed as byte
// chunks into the reply buffer, ticks of the watchdog, files and the
// processing block, with a host and image steps that record what they see.

#include "imageframes.h"
#include "reception/imagetransfer.h"
#include "link/replyreader.h"

#include <QBuffer>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using robotlink::DetectionReport;
using robotlink::ImageRecord;
using robotlink::ImageTransfer;
using robotlink::ReplyReader;
using Kind = ImageTransfer::Kind;
using robotlink::test::framesOf;

namespace {

// Sets options of a transfer through a copy, as the control does.
template <typename Change>
void changeOptions(robotlink::ImageTransfer &transfer, Change &&change)
{
    // Reads the current options first, so that fields the change leaves alone keep their values
    // when the whole set goes back through setOptions.
    robotlink::ImageTransfer::Options options = transfer.options();
    change(options);
    transfer.setOptions(options);
}

// Everything the transfer tells the control and every image step it calls,
// in one log, so that the order is checked as a whole.
class Recorder : public ImageTransfer::Host, public robotlink::ImageSteps
{
public:
    // "ended" goes into the same list as the image steps, so a test can check where the end of the
    // transfer falls: before the last frame's event in multi-frame images, and before processing
    // in single-frame ones.
    void transferEnded() override { log << "ended"; }
    // Mirrors the watchdog state, so tests can check that the time-out runs only while a frame is
    // awaited.
    void watchdogRunning(bool running) override { timer = running; }
    // When this returns false, the tests expect the events before the last frame to carry empty
    // byte arrays.
    bool framesWatched() const override { return watched; }
    // Keeps each frame's bytes in arrival order and logs the received and total counts. onIncoming
    // lets a test act from inside the event, such as starting a new request or destroying the
    // transfer.
    void imageFileIncomming(const QByteArray &frame, qint32 received, qint32 total) override
    {
        frames << frame;
        log << QStringLiteral("incoming %1/%2").arg(received).arg(total);
        if (onIncoming)
            onIncoming();
    }
    // Records the file name and bytes that the transfer hands over. Only the file name is logged,
    // so the expected lists do not depend on the temporary folder's path.
    void imageFileReceived(const QString &file, const QByteArray &buffer) override
    {
        receivedFile = file;
        receivedBytes = buffer;
        log << QStringLiteral("received %1").arg(QFileInfo(file).fileName());
        if (onReceived)
            onReceived();
    }
    void imageFileNotReceived() override { log << "not received"; }
    // Shares receivedFile and receivedBytes with the normal case, so the watchdog test can check
    // the partial bytes that were handed over.
    void imageFileReceivedwithError(const QString &file, const QByteArray &buffer) override
    {
        receivedFile = file;
        receivedBytes = buffer;
        log << QStringLiteral("received with error %1").arg(QFileInfo(file).fileName());
    }
    void imageDetectionArrived(const DetectionReport &r) override
    {
        // The report comes from detectionReport below, so a logged "detection 2 3 40 5" shows that
        // the transfer passed that fixed report on.
        log << QStringLiteral("detection %1 %2 %3 %4").arg(r.xaxis).arg(r.yaxis).arg(r.maxThreshold).arg(r.total);
    }

    void processingWaits() override { log << "waits"; }

    // Never busy, so processing never has to wait in these tests.
    bool busy() const override { return false; }
    // Logs the source name, the target and the angle exactly as received. The processing tests
    // expect 1.5708 for a rotate option of 90, which is the angle in radians.
    bool rotatePicture(const QString &source, const QString &target, float angle) override
    {
        log << QStringLiteral("rotate %1 -> %2 by %3").arg(QFileInfo(source).fileName(), target).arg(angle);
        // Without rotationWrites, no file is written and false is returned. The processing tests
        // expect this to leave the handed-over file named image.bmp.
        if (!rotationWrites)
            return false;
        // Stands in for the rotation: a file of its own, distinct from the source.
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.write(rotatedBytes);
        return true;
    }
    // Logs and returns false. Per multiFrameImage, this leaves image_valid false for a multi-frame
    // image.
    bool flip(ImageRecord &image, bool) override
    {
        log << QStringLiteral("flip %1").arg(QFileInfo(image.image_file).fileName());
        return false;
    }
    // Decides whether detect is called at all; only detectionTransferReportsLast turns it on.
    bool detectObject() const override { return detectOn; }
    // compare prints as 0 or 1, so "detect 1" marks a comparing run.
    void detect(ImageRecord &, bool compare) override { log << QStringLiteral("detect %1").arg(compare); }
    // A fixed report whose four fields appear in the log in the order xaxis, yaxis, maxThreshold,
    // total.
    DetectionReport detectionReport() const override { return {2, 3, 40, 5}; }

    QStringList log;
    QList<QByteArray> frames;
    QString receivedFile;
    QByteArray receivedBytes;
    bool timer = false;
    bool watched = true; // whether the frames' bytes are wanted
    // Off by default, so rotation reports failure and writes nothing.
    bool rotationWrites = false;
    // Written to the rotated file when rotationWrites is on, so its bytes can be told apart from
    // those of the source.
    QByteArray rotatedBytes = "rotated picture";
    bool detectOn = false;
    // Called at the end of the matching events. These stay empty unless a test needs to act inside
    // an event.
    std::function<void()> onIncoming;
    std::function<void()> onReceived;
};

// Fills size bytes from sixteen hex digits at index (i * 7 + i / 13) % 16. For example, i = 0
// gives '0', i = 1 gives '7', and i = 13 gives 92 % 16 = 12, which is 'c'. The i / 13 term shifts
// the sequence every 13 bytes, so a chunk written at the wrong offset shows up as different
// content.
QByteArray pattern(qsizetype size)
{
    // Leaving the array uninitialized is fine because the loop writes every byte.
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char("0123456789abcdef"[(i * 7 + i / 13) % 16]);
    return out;
}

// A gradient with red rising along x, green rising along y and blue held at 128. Pixels therefore
// differ across the picture, and a wrong row or column order shows after conversion.
QImage testPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return picture;
}

// Encodes with the transfer's own bitmap conversion, which bitmapEncoding checks directly.
QByteArray bitmapOf(const QImage &picture)
{
    QByteArray out;
    robotlink::imaging::BitmapConversion::encode(picture, out);
    return out;
}

QByteArray jpegOf(const QImage &picture)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Saved at quality 90. JPEG is lossy, so tests compare against the decoded JPEG rather than
    // the source picture.
    picture.save(&buffer, "JPEG", 90);
    return out;
}

// Returns a marker instead of an empty array when the file cannot be opened, so a missing file
// never matches empty expected content.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// One transfer with its reply buffer, in a folder of its own.
struct Fixture {
    // Points the transfer at the temporary folder with a trailing separator and fixes the clock,
    // so archive names built from the time are predictable.
    Fixture()
    {
        changeOptions(transfer, [&](auto &o) { o.folder = dir.path() + u'/'; });
        transfer.setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
    }

    // Defaults are packet size 2048, compression 0, colour 1, and true as the last argument.
    // requestBeforeValidationOnlyStoresResolution shows that with false nothing is requested.
    void start(Kind kind = Kind::Image, qint16 resolution = 3)
    {
        transfer.request(kind, resolution, 2048, 0, 1, true);
    }
    // Each chunk is appended to what is already buffered, and receive sees the whole buffer, as
    // when bytes arrive in pieces over a link.
    void feed(const QByteArray &chunk)
    {
        buffer.append(chunk);
        transfer.receive(buffer);
    }
    // Joins with two slashes because the transfer adds its own separator after a folder that
    // already ends in one, as fileNames shows.
    QString path(const QString &name) const { return dir.path() + QStringLiteral("//") + name; }

    QTemporaryDir dir;
    Recorder recorder;
    ReplyReader buffer;
    // Declared last, so it is built after, and destroyed before, the folder its files live in and
    // the recorder it gets as both host and image steps.
    ImageTransfer transfer{recorder, recorder};
};

} // namespace

class tst_ImageTransfer : public QObject
{
    Q_OBJECT

private slots:
    void requestTexts_data();
    void requestTexts();
    void requestBeforeValidationOnlyStoresResolution();
    void parameterBlockClamps();

    void multiFrameImage_data();
    void multiFrameImage();
    void splitFirstFrameKeepsItsHeader();
    void serverErrorEndsTransfer_data();
    void serverErrorEndsTransfer();
    void firstFrameShorterThanHeader();
    void headerAnnouncingFewerBytesCompletesAtOnce();
    void watchdogFiresOnEleventhTick();
    void frameResetsWatchdog();
    void firstFrameTimeout();
    void fileNames_data();
    void fileNames();
    void unwritableFolderEndsTransfer();
    void previousFileIsReplaced_data();
    void previousFileIsReplaced();
    void newRequestFromInsideEvent();
    void destroyedFromInsideEvent();

    void processingBlock_data();
    void processingBlock();
    void bitmapEncoding_data();
    void bitmapEncoding();
    void jpegBecomesBitmap();
    void rotatedFileCarriesItsOwnBytes();
    void detectionTransferReportsLast();
};

// ---------------------------------------------------------------------------
// Request

void tst_ImageTransfer::requestTexts_data()
{
    // The columns follow the arguments of request; storedResolution is the code that image() keeps
    // afterwards.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("packet");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("colour");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("storedResolution");

    // Code 2 is stored as 3 and sent as "03". Compression 12 is sent as 0 and colour 0 as 1,
    // giving "03" "0" "1" "1024".
    QTest::newRow("unknown code, compression and colour clamped")
        << 4 << 2 << 1024 << 12 << 0 << false << QByteArray("rr1-29--03011024--0-ss1") << 3;
    // The parameter block is the resolution in two digits, then compression, colour and packet
    // size: 16, 5, 6, 512 gives "1656512".
    QTest::newRow("1280x960") << 4 << 16 << 512 << 5 << 6 << false << QByteArray("rr1-29--1656512--0-ss1") << 16;
    // With resetCamera on, an image request changes its command part from 29 to 40.
    QTest::newRow("camera reset") << 4 << 16 << 512 << 5 << 6 << true << QByteArray("rr1-40--1656512--0-ss1") << 16;
    QTest::newRow("detection never resets")
        << 5 << 16 << 512 << 5 << 6 << true << QByteArray("rr1-29--1656512--0-ss1") << 16;
    // Compression -1 becomes 0 and colour 7 becomes 1. The packet size is not clamped, so -5 is
    // sent as written: "01" "0" "1" "-5".
    QTest::newRow("negative compression, colour 7, negative packet")
        << 4 << 1 << -5 << -1 << 7 << false << QByteArray("rr1-29--0101-5--0-ss1") << 1;
    // Compression 9 and colour 3 are kept, and packet 0 is sent as "0".
    QTest::newRow("1600x1200, packet 0") << 5 << 17 << 0 << 9 << 3 << false << QByteArray("rr1-29--17930--0-ss1") << 17;
}

void tst_ImageTransfer::requestTexts()
{
    QFETCH(int, kind);
    QFETCH(int, resolution);
    QFETCH(int, packet);
    QFETCH(int, compression);
    QFETCH(int, colour);
    QFETCH(bool, reset);
    QFETCH(QByteArray, text);
    QFETCH(int, storedResolution);

    Fixture f;
    changeOptions(f.transfer, [&](auto &o) { o.resetCamera = reset; });
    // The last argument is true, so the request text is returned and the transfer starts.
    QCOMPARE(f.transfer.request(Kind(kind), qint16(resolution), packet, qint16(compression), qint16(colour), true), text);
    QCOMPARE(f.transfer.image().resolution_code, storedResolution);
    // request marks the first frame as pending, which the frame tests rely on.
    QVERIFY(f.transfer.image().first_frame_pending);
    QVERIFY(f.transfer.active());
    QVERIFY(f.recorder.timer); // the first frame is awaited under a time-out
}

void tst_ImageTransfer::requestBeforeValidationOnlyStoresResolution()
{
    Fixture f;
    // With false as the last argument, no text is produced and the transfer stays inactive. The
    // resolution code and the sizes it implies are still stored.
    QCOMPARE(f.transfer.request(Kind::Image, 9, 2048, 3, 1, false), QByteArray());
    const ImageRecord &image = f.transfer.image();
    QCOMPARE(image.resolution_code, 9);
    QCOMPARE(image.image_width, 1024);
    QCOMPARE(image.image_rows, 768);
    // 1024 × 768 = 786432, so the pixel count is width times rows.
    QCOMPARE(image.pixel_count, 786432);
    QVERIFY(!image.first_frame_pending);
    QVERIFY(!f.transfer.active());
    QVERIFY(!f.recorder.timer);
    QVERIFY(f.recorder.log.isEmpty());
}

void tst_ImageTransfer::parameterBlockClamps()
{
    // The arguments are ordered resolution, compression, packet, colour, but the text is ordered
    // resolution, compression, colour, packet. So 1, 3, 2048, 2 gives "01" "3" "2" "2048".
    QCOMPARE(ImageTransfer::parameterBlock(1, 3, 2048, 2), QByteArray("01322048"));
    // Compression 10 becomes 0, colour -1 becomes 1, and packet 7 is written without padding: "17"
    // "0" "1" "7".
    QCOMPARE(ImageTransfer::parameterBlock(17, 10, 7, -1), QByteArray("17017"));
}

// ---------------------------------------------------------------------------
// Frames

void tst_ImageTransfer::multiFrameImage_data()
{
    // merged chooses whether the frames arrive one by one or in a single append; watched sets what
    // framesWatched answers.
    QTest::addColumn<bool>("merged");
    QTest::addColumn<bool>("watched");
    QTest::newRow("one frame per arrival") << false << true;
    QTest::newRow("all frames merged into one arrival") << true << true;
    // With no one receiving the frames, the events before the last carry no
    // bytes; the file and the image buffer are the same.
    QTest::newRow("one frame per arrival, frames unwatched") << false << false;
    QTest::newRow("merged, frames unwatched") << true << false;
}

void tst_ImageTransfer::multiFrameImage()
{
    QFETCH(bool, merged);
    QFETCH(bool, watched);
    Fixture f;
    f.recorder.watched = watched;
    changeOptions(f.transfer, [&](auto &o) { o.resetCamera = false; });
    const QByteArray content = pattern(5000);
    const QList<QByteArray> frames = framesOf(content, 0, 2048); // 2048 + 2048 + 904 bytes
    QCOMPARE(frames.size(), 3);

    f.start(Kind::Image, 8);
    if (merged) {
        f.feed(frames.join());
    } else {
        // The bytes expected in the file after each arrival are the running totals of the frame
        // sizes 2048, 2048 and 904.
        const qsizetype onDisk[] = {2048, 4096, 5000};
        for (const QByteArray &frame : frames) {
            f.feed(frame);
            // What arrived is in the file before the next arrival.
            QCOMPARE(fileBytes(f.path("image.bmp")), content.left(onDisk[&frame - frames.data()]));
            // The watchdog stays on between frames; after the last frame it is off, as checked
            // below.
            if (&frame != &frames.last())
                QVERIFY(f.recorder.timer);
        }
    }

    // The transfer signals its end first, then reports the last frame, processes the bitmap and
    // hands over the file.
    QCOMPARE(f.recorder.log, QStringList({"incoming 2048/5000", "incoming 4096/5000", "ended", "incoming 5000/5000",
                                          "flip image.bmp", "received image.bmp"}));
    // The last frame is always carried: its event can wait behind earlier
    // processing, long enough for a host to start listening.
    QCOMPARE(f.recorder.frames, watched ? QList<QByteArray>({content.left(2048), content.mid(2048, 2048), content.mid(4096)})
                                        : QList<QByteArray>({{}, {}, content.mid(4096)}));
    QCOMPARE(f.recorder.receivedFile, f.path("image.bmp"));
    QCOMPARE(f.recorder.receivedBytes, content);
    QCOMPARE(fileBytes(f.path("image.bmp")), content);
    QVERIFY(!f.recorder.timer);
    // Every frame byte has been consumed from the reply buffer, in the merged case as well.
    QVERIFY(f.buffer.buffered().isEmpty());
    const ImageRecord &image = f.transfer.image();
    QVERIFY(image.image_complete);
    QVERIFY(image.image_postprocessed); // a bitmap is processed at every resolution
    QVERIFY(!image.image_valid);        // only the flip decides for a multi-frame image
    // 2048 + 2048 + 904 = 5000, the total both fields hold.
    QCOMPARE(image.bytes_received, 5000);
    QCOMPARE(image.image_size, 5000);
    QVERIFY(!f.transfer.active());
}

void tst_ImageTransfer::splitFirstFrameKeepsItsHeader()
{
    Fixture f;
    const QByteArray content = pattern(300);
    // 300 bytes in frames of 200 give two frames, of 200 and 100 bytes.
    const QList<QByteArray> frames = framesOf(content, 0, 200);
    const QByteArray all = frames.join();

    f.start();
    // Cut inside the header, then inside the end marker, then byte by byte.
    f.feed(all.left(6));
    // Six bytes are not enough for a header, so nothing is decided yet.
    QVERIFY(f.transfer.image().first_frame_pending);
    f.feed(all.mid(6, 204));
    f.feed(all.mid(210, 2));
    QVERIFY(f.transfer.image().first_frame_pending);
    qsizetype at = 212;
    // Feeding one byte at a time checks that each partial arrival is kept and completed by later
    // ones.
    for (; at < all.size(); ++at)
        f.feed(all.mid(at, 1));

    // The order matches multiFrameImage: the end is signalled before the second and last frame is
    // reported.
    QCOMPARE(f.recorder.log, QStringList({"incoming 200/300", "ended", "incoming 300/300", "flip image.bmp",
                                          "received image.bmp"}));
    QCOMPARE(fileBytes(f.path("image.bmp")), content);
    QCOMPARE(f.recorder.receivedBytes, content);
}

void tst_ImageTransfer::serverErrorEndsTransfer_data()
{
    // Values 4 and 5 are Kind::Image and Kind::Detection, as the row names say.
    QTest::addColumn<int>("kind");
    QTest::newRow("image request") << 4;
    QTest::newRow("detection request") << 5;
}

void tst_ImageTransfer::serverErrorEndsTransfer()
{
    QFETCH(int, kind);
    Fixture f;
    // The previous image stays untouched.
    QFile previous(f.path("image.bmp"));
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
    previous.close();

    f.start(Kind(kind));
    // The error answer is split over two arrivals; the first half alone produces no event.
    f.feed("rr1-ERR");
    QVERIFY(f.recorder.log.isEmpty());
    f.feed("OR-iss1");
    // A server error ends the transfer and reports that no image was received, without touching
    // the existing file.
    QCOMPARE(f.recorder.log, QStringList({"ended", "not received"}));
    QVERIFY(!f.recorder.timer);
    QVERIFY(!f.transfer.active());
    QCOMPARE(fileBytes(f.path("image.bmp")), QByteArray("previous"));
    // The answer is used up: the next request does not find it again.
    QVERIFY(f.buffer.buffered().isEmpty());
    f.recorder.log.clear();
    // A fresh request then succeeds with a three-byte, one-frame image, showing that nothing of
    // the error answer is left behind.
    f.start(Kind(kind));
    f.feed(framesOf("abc", 0, 10).first());
    QVERIFY(f.recorder.log.contains(QStringLiteral("received image.bmp")));
}

void tst_ImageTransfer::firstFrameShorterThanHeader()
{
    Fixture f;
    f.start();
    // The first frame's payload is shorter than a header, so the transfer ends with no image. Only
    // that frame is consumed, and the second reply stays in the buffer, as checked below.
    f.feed("rr1-\x01\x02-iss1rr1-more-iss1");
    QCOMPARE(f.recorder.log, QStringList({"ended", "not received"}));
    // No file is created when the header cannot be read.
    QVERIFY(!QFile::exists(f.path("image.bmp")));
    QVERIFY(!f.transfer.active());
    QCOMPARE(f.buffer.buffered(), QByteArrayView("rr1-more-iss1"));
}

void tst_ImageTransfer::headerAnnouncingFewerBytesCompletesAtOnce()
{
    Fixture f;
    const QByteArray content = pattern(10);
    f.start();
    // The fourth argument announces 3 bytes for 10 bytes of content. The transfer takes the frame
    // as complete at once and still writes all ten bytes.
    f.feed(framesOf(content, 0, 100, 3).first());
    // A single-frame image is processed before its frame is reported.
    QCOMPARE(f.recorder.log, QStringList({"ended", "flip image.bmp", "incoming 10/3", "received image.bmp"}));
    QCOMPARE(fileBytes(f.path("image.bmp")), content);
    // For this single frame at the default resolution, the image counts as valid even though the
    // flip step returns false.
    QVERIFY(f.transfer.image().image_valid);
    QVERIFY(!f.recorder.timer);
}

void tst_ImageTransfer::watchdogFiresOnEleventhTick()
{
    Fixture f;
    const QByteArray content = pattern(500);
    // 500 bytes in frames of 200 give three frames: 200, 200 and 100 bytes.
    const QList<QByteArray> frames = framesOf(content, 0, 200);
    f.start();
    f.feed(frames[0]);
    f.feed(frames[1].left(50)); // part of the next frame, which never ends
    f.recorder.log.clear();

    // WatchdogTicks ticks leave frame_ticks at 10, with nothing reported and the watchdog still
    // on; the next tick is the one that fires.
    for (int i = 0; i < ImageTransfer::WatchdogTicks; ++i)
        f.transfer.tick(f.buffer);
    QVERIFY(f.recorder.log.isEmpty());
    QVERIFY(f.recorder.timer);
    QCOMPARE(f.transfer.image().frame_ticks, qint16(10));

    // The eleventh tick ends the transfer as received with error and hands over only the first
    // frame's 200 bytes.
    f.transfer.tick(f.buffer);
    QCOMPARE(f.recorder.log, QStringList({"ended", "received with error image.bmp"}));
    QCOMPARE(f.recorder.receivedBytes, content.left(200));
    QCOMPARE(fileBytes(f.path("image.bmp")), content.left(200)); // the partial file stays
    // The unfinished second frame is dropped from the reply buffer.
    QVERIFY(f.buffer.buffered().isEmpty());
    QVERIFY(!f.recorder.timer);
    QVERIFY(!f.transfer.active());
}

void tst_ImageTransfer::frameResetsWatchdog()
{
    Fixture f;
    const QList<QByteArray> frames = framesOf(pattern(500), 0, 200);
    f.start();
    f.feed(frames[0]);
    // Ten ticks stop one short of firing. A full frame then sets frame_ticks back to 0, so another
    // ten ticks are allowed before the last frame.
    for (int i = 0; i < 10; ++i)
        f.transfer.tick(f.buffer);
    f.feed(frames[1]);
    QCOMPARE(f.transfer.image().frame_ticks, qint16(0));
    for (int i = 0; i < 10; ++i)
        f.transfer.tick(f.buffer);
    f.feed(frames[2]);
    QCOMPARE(f.recorder.log.last(), QStringLiteral("received image.bmp"));
    // No "received with error" appears anywhere in the log.
    QVERIFY(!f.recorder.log.join(u',').contains(u"error"));
}

void tst_ImageTransfer::firstFrameTimeout()
{
    Fixture f;
    changeOptions(f.transfer, [&](auto &o) { o.firstFrameTimeoutMs = 500; }); // 10 ticks
    f.start();
    // Only the first 20 bytes of a 50-byte single frame arrive, so the frame never completes.
    f.feed(framesOf(pattern(50), 0, 100).first().left(20)); // a first frame that never ends
    // After nine ticks the transfer is still active, with nothing logged.
    for (int i = 0; i < 9; ++i)
        f.transfer.tick(f.buffer);
    QVERIFY(f.recorder.log.isEmpty());
    QVERIFY(f.transfer.active());
    // The tenth tick gives up. The transfer logs ended and not received, empties the buffer,
    // clears first_frame_pending, sets an error text and creates no file.
    f.transfer.tick(f.buffer);
    QCOMPARE(f.recorder.log, QStringList({"ended", "not received"}));
    QVERIFY(f.buffer.buffered().isEmpty());
    QVERIFY(!f.recorder.timer);
    QVERIFY(!f.transfer.image().first_frame_pending);
    QVERIFY(!f.transfer.lastError().isEmpty());
    QVERIFY(!QFile::exists(f.path("image.bmp")));
}

void tst_ImageTransfer::fileNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("names"); // image_file, bmp_file, image2_file, rotated

    // Each file name is the folder joined with "/" and a name, so a folder ending in "/" gives a
    // double slash. The rotated name is the folder followed by "ImageR.bmp" with no extra
    // separator.
    QTest::newRow("fixed JPEG names, default folder")
        << "./" << false << 1 << QStringList({".//image.jpg", ".//image.bmp", ".//image2.bmp", "./ImageR.bmp"});
    // Format 0, a bitmap, leaves bmp_file and image2_file empty; only a JPEG gets the two bitmap
    // names.
    QTest::newRow("fixed bitmap name, folder with separator")
        << "/tmp/images/" << false << 0 << QStringList({"/tmp/images//image.bmp", "", "", "/tmp/images/ImageR.bmp"});
    // With archive on, each name gets "_" and a stamp from the fixture's fixed clock before the
    // extension.
    QTest::newRow("archive JPEG names")
        << "/tmp/a" << true << 1
        << QStringList({"/tmp/a/image_260304050607.jpg", "/tmp/a/image_260304050607.bmp",
                        "/tmp/a/image2_260304050607.bmp", "/tmp/a/ImageR_260304050607.bmp"});
    QTest::newRow("archive bitmap name")
        << "/tmp/a/" << true << 0 << QStringList({"/tmp/a//image_260304050607.bmp", "", "", "/tmp/a/ImageR_260304050607.bmp"});
}

void tst_ImageTransfer::fileNames()
{
    QFETCH(QString, folder);
    QFETCH(bool, archive);
    QFETCH(int, kind);
    QFETCH(QStringList, names);

    // The names are composed as given; files land in the test's own folder
    // (a relative folder is taken from there, others may not exist at all).
    Fixture f;
    const QString previous = QDir::currentPath();
    // Makes the temporary folder current, so a relative folder such as "./" resolves inside it.
    // The scope guard restores the previous folder even when a later check returns early.
    QVERIFY(QDir::setCurrent(f.dir.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    changeOptions(f.transfer, [&](auto &o) { o.folder = folder; });
    // A second changeOptions still keeps the folder set just before, since each call starts from
    // the current options.
    changeOptions(f.transfer, [&](auto &o) { o.archive = archive; });
    f.start();
    f.feed(framesOf("", kind, 10, 1).first()); // announced 1, so the file would stay open
    const ImageRecord &image = f.transfer.image();
    // The names are checked right after the first frame, while the transfer is still waiting for
    // the announced bytes.
    QCOMPARE(image.image_file, names[0]);
    QCOMPARE(image.bmp_file, names[1]);
    QCOMPARE(image.image2_file, names[2]);
    QCOMPARE(f.transfer.rotatedFile(), names[3]);
}

void tst_ImageTransfer::unwritableFolderEndsTransfer()
{
    Fixture f;
    // A subfolder that does not exist, so the file cannot be created.
    changeOptions(f.transfer, [&](auto &o) { o.folder = f.dir.path() + QStringLiteral("/missing/"); });
    f.start();
    // 100 bytes in frames of 40, merged into one arrival.
    f.feed(framesOf(pattern(100), 0, 40).join());
    QCOMPARE(f.recorder.log, QStringList({"ended", "not received"}));
    // The error text names the file that could not be opened, with the double slash from the
    // folder's trailing separator.
    QVERIFY(f.transfer.lastError().contains(u"missing//image.bmp"));
    QVERIFY(!f.transfer.active());
    QVERIFY(!f.recorder.timer);
    // The frames after the failed one are consumed from the buffer as well.
    QVERIFY(f.buffer.buffered().isEmpty());
}

void tst_ImageTransfer::previousFileIsReplaced_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("a plain file") << false;
    QTest::newRow("a link to a file elsewhere") << true;
}

// A longer previous image under the same name leaves nothing behind; its
// permissions stay, and a link is written through, as truncating it would.
void tst_ImageTransfer::previousFileIsReplaced()
{
    QFETCH(bool, throughLink);
    Fixture f;
    const QString named = f.path("image.bmp");
    // With a link, the previous content lives at real and named is a symbolic link to it; without
    // one, both are the same path.
    const QString real = throughLink ? f.path("elsewhere.bmp") : named;
    {
        QFile previous(real);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        // 300 bytes, longer than the new image's 100, so leftover bytes would show if the file
        // were not truncated.
        QCOMPARE(previous.write(pattern(300)), 300);
    }
    // Owner read and write only, so any change to the permissions when the file is rewritten would
    // show.
    QVERIFY(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (throughLink)
        QVERIFY(QFile::link(real, named));

    f.start();
    f.feed(framesOf(pattern(100), 0, 40).join());
    QCOMPARE(f.recorder.log.last(), QStringLiteral("received image.bmp"));
    // real holds exactly the new 100 bytes, whether it was reached directly or through the link.
    QCOMPARE(fileBytes(real), pattern(100));
    // The name is still a link, not replaced by a plain file.
    QCOMPARE(QFileInfo(named).isSymLink(), throughLink);
    // The nine owner, group and other bits. Masking with them drops Qt's separate user flags, so
    // the comparison sees only these.
    const QFileDevice::Permissions anyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(real) & anyone, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void tst_ImageTransfer::newRequestFromInsideEvent()
{
    Fixture f;
    // The first image is 100 bytes in frames of 40; the second is 30 bytes in a single frame.
    const QList<QByteArray> first = framesOf(pattern(100), 0, 40);
    const QList<QByteArray> second = framesOf(pattern(30), 0, 40);
    bool asked = false;
    // Starts a new request only on the first event, so later events cannot start further requests.
    f.recorder.onIncoming = [&] {
        if (!asked) {
            asked = true;
            f.start();
        }
    };
    f.start();
    // The rest of the first image is in the same arrival; the new request
    // takes over at once and the loop leaves those bytes alone.
    f.feed(first[0] + first[1]);
    // Only the first frame was reported; no end, file or error followed.
    QCOMPARE(f.recorder.log, QStringList({"incoming 40/100"}));
    // The new request reset the record, so the transfer awaits a first frame again.
    QVERIFY(f.transfer.image().first_frame_pending);
    // The loop left the first image's second frame in the buffer. Clearing it means the new
    // request sees only the second image.
    f.buffer.clear();
    f.feed(second[0]);
    QCOMPARE(f.recorder.log.last(), QStringLiteral("received image.bmp"));
    // The 30-byte image replaced whatever the first request had written.
    QCOMPARE(fileBytes(f.path("image.bmp")), pattern(30));
}

void tst_ImageTransfer::destroyedFromInsideEvent()
{
    // Built by hand rather than through Fixture, so the transfer can be owned by a unique_ptr and
    // destroyed from inside its event.
    QTemporaryDir dir;
    Recorder recorder;
    ReplyReader buffer;
    auto transfer = std::make_unique<ImageTransfer>(recorder, recorder);
    changeOptions(*transfer, [&](auto &o) { o.folder = dir.path(); });
    // Destroys the transfer from inside its own incoming event; the recorder and buffer outlive
    // it.
    recorder.onIncoming = [&] { transfer.reset(); };
    // Packet size 40, so the 100 bytes form three frames in one append.
    transfer->request(Kind::Image, 3, 40, 0, 1, true);
    buffer.append(framesOf(pattern(100), 0, 40).join());
    transfer->receive(buffer); // must return without touching the destroyed transfer
    QVERIFY(!transfer);
    // Only the first frame's event happened; nothing ran after the transfer was gone.
    QCOMPARE(recorder.log, QStringList({"incoming 40/100"}));
}

// ---------------------------------------------------------------------------
// Processing block

void tst_ImageTransfer::processingBlock_data()
{
    // kind is the content's format here: 0 for a bitmap, 1 for a JPEG.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<bool>("jpeg2bmp");
    QTest::addColumn<int>("rotate");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("postprocessed");
    QTest::addColumn<QString>("named");

    // At resolution code 8, a JPEG gets no processing steps even with Jpeg2BMP and rotation set,
    // and is itself the handed-over file.
    QTest::newRow("JPEG at code 8 is left alone even with Jpeg2BMP")
        << 1 << 8 << true << 90 << QStringList() << false << "image.jpg";
    QTest::newRow("JPEG without Jpeg2BMP or rotation") << 1 << 3 << false << 0 << QStringList() << false << "image.jpg";
    // Code 8 skips rotation for a bitmap even though rotate is 90; only the flip runs.
    QTest::newRow("bitmap at code 8 is flipped, not rotated")
        << 0 << 8 << false << 90 << QStringList({"flip image.bmp"}) << true << "image.bmp";
    QTest::newRow("JPEG with Jpeg2BMP is converted, then flipped")
        << 1 << 3 << true << 0 << QStringList({"flip image.bmp"}) << true << "image.bmp";
    // Rotation alone converts the JPEG, and rotation is tried. 90 is logged as 1.5708, which is 90
    // × π / 180. Rotation fails because rotationWrites is off, so image.bmp is handed over.
    QTest::newRow("rotation alone converts a JPEG too")
        << 1 << 5 << false << 90 << QStringList({"rotate image.bmp -> ./ImageR.bmp by 1.5708", "flip image.bmp"}) << true
        << "image.bmp";
    // A rotate option of 400 is logged as an angle of 0.
    QTest::newRow("rotation 400 turns by 0")
        << 0 << 7 << false << 400 << QStringList({"rotate image.bmp -> ./ImageR.bmp by 0", "flip image.bmp"}) << true
        << "image.bmp";
}

void tst_ImageTransfer::processingBlock()
{
    QFETCH(int, kind);
    QFETCH(int, resolution);
    QFETCH(bool, jpeg2bmp);
    QFETCH(int, rotate);
    QFETCH(QStringList, steps);
    QFETCH(bool, postprocessed);
    QFETCH(QString, named);

    Fixture f;
    // The folder ends in "/./", so rotated names contain "./ImageR.bmp", which the loop below
    // replaces with the full path.
    changeOptions(f.transfer, [&](auto &o) { o.folder = f.dir.path() + QStringLiteral("/./"); });
    changeOptions(f.transfer, [&](auto &o) { o.jpeg2bmp = jpeg2bmp; });
    changeOptions(f.transfer, [&](auto &o) { o.rotate = qint16(rotate); });
    const QImage picture = testPicture(16, 8);
    const QByteArray content = kind == 1 ? jpegOf(picture) : bitmapOf(picture);
    f.start(Kind::Image, qint16(resolution));
    // A packet of 1 << 20 bytes holds the whole picture in one frame.
    f.feed(framesOf(content, kind, 1 << 20).first());

    // The single-frame order is ended, then the processing steps, then the frame event and the
    // handed-over file.
    QStringList expected = {"ended"};
    for (QString step : steps)
        expected << step.replace(QStringLiteral("./ImageR.bmp"), f.dir.path() + QStringLiteral("/./ImageR.bmp"));
    expected << QStringLiteral("incoming %1/%1").arg(content.size()) << QStringLiteral("received %1").arg(named);
    QCOMPARE(f.recorder.log, expected);
    QCOMPARE(f.transfer.image().image_postprocessed, postprocessed);
    QCOMPARE(QFileInfo(f.recorder.receivedFile).fileName(), named);
    // The file as received stays on disk in every case.
    QCOMPARE(fileBytes(f.dir.path() + (kind == 1 ? QStringLiteral("/.//image.jpg") : QStringLiteral("/.//image.bmp"))).size() > 0, true);
    // Only when the JPEG itself is handed over are the received bytes its content; otherwise they
    // are the bitmap's.
    if (named == QLatin1String("image.jpg"))
        QCOMPARE(f.recorder.receivedBytes, content);
}

void tst_ImageTransfer::bitmapEncoding_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    // Widths that take every path of the row conversion, and rows that need padding.
    for (int width : {1, 3, 4, 5, 16, 21, 37})
        QTest::addRow("%d wide", width) << QSize(width, 3) << int(QImage::Format_RGB32);
    // Grey, alpha and 24-bit sources check that the encoder accepts formats other than RGB32.
    QTest::newRow("grey") << QSize(7, 5) << int(QImage::Format_Grayscale8);
    QTest::newRow("with alpha") << QSize(6, 2) << int(QImage::Format_ARGB32);
    QTest::newRow("other format") << QSize(9, 4) << int(QImage::Format_RGB888);
}

void tst_ImageTransfer::bitmapEncoding()
{
    QFETCH(QSize, size);
    QFETCH(int, format);
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 37 % 256, y * 91 % 256, (x * 13 + y * 7) % 256));
    // The picture is drawn in RGB32 and then converted, so the expected pixels are those of the
    // converted image.
    picture = picture.convertToFormat(QImage::Format(format));

    const QByteArray bitmap = bitmapOf(picture);
    // Each row is 3 bytes per pixel, rounded up to a multiple of 4. Width 5 gives 15, padded to
    // 16; width 4 gives 12, with no padding.
    const qsizetype rowBytes = (size.width() * 3 + 3) / 4 * 4;
    // 54 bytes of headers come before the rows.
    QCOMPARE(bitmap.size(), 54 + rowBytes * size.height());
    // Offset 28 holds the bits per pixel; 24 means no alpha is stored.
    QCOMPARE(uchar(bitmap[28]), uchar(24));
    QImage loaded;
    QVERIFY(loaded.loadFromData(bitmap, "BMP"));
    QCOMPARE(loaded.size(), size);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(loaded.pixel(x, y) & 0xFFFFFF, picture.pixel(x, y) & 0xFFFFFF);
}

void tst_ImageTransfer::jpegBecomesBitmap()
{
    Fixture f;
    changeOptions(f.transfer, [&](auto &o) { o.jpeg2bmp = true; });
    const QImage picture = testPicture(80, 60);
    const QByteArray jpeg = jpegOf(picture);
    // Resolution code 1 with packets of 300, so the JPEG arrives over several frames.
    f.start(Kind::Image, 1);
    for (const QByteArray &frame : framesOf(jpeg, 1, 300))
        f.feed(frame);

    QCOMPARE(f.recorder.receivedFile, f.path("image.bmp"));
    QCOMPARE(fileBytes(f.path("image.jpg")), jpeg); // the JPEG stays
    const QByteArray bitmap = fileBytes(f.path("image.bmp"));
    // 80 × 3 = 240 bytes per row is already a multiple of 4, so the size is 54 + 14400 = 14454.
    QCOMPARE(bitmap.size(), 54 + 80 * 60 * 3);
    QCOMPARE(bitmap.left(2), QByteArray("BM"));
    QCOMPARE(uchar(bitmap[28]), uchar(24));    // bits per pixel
    QCOMPARE(uchar(bitmap[10]), uchar(54));    // pixel data offset
    QCOMPARE(f.recorder.receivedBytes, bitmap); // the named file's bytes

    QImage loaded;
    QVERIFY(loaded.load(f.path("image.bmp")));
    QCOMPARE(loaded.size(), QSize(80, 60));
    QImage decoded;
    QVERIFY(decoded.loadFromData(jpeg));
    // Compared with the decoded JPEG rather than the source picture, because JPEG compression
    // changes pixel values.
    for (const QPoint p : {QPoint(0, 0), QPoint(79, 0), QPoint(40, 30), QPoint(0, 59)})
        QCOMPARE(loaded.pixel(p), decoded.pixel(p));
}

void tst_ImageTransfer::rotatedFileCarriesItsOwnBytes()
{
    Fixture f;
    // Rotation now writes a file, so the transfer hands over ImageR.bmp with the bytes
    // rotatePicture wrote, not those of image.bmp.
    f.recorder.rotationWrites = true;
    changeOptions(f.transfer, [&](auto &o) { o.rotate = 30; });
    f.start(Kind::Image, 5);
    f.feed(framesOf(bitmapOf(testPicture(8, 8)), 0, 4096).first());
    // The rotated name has a single slash: the folder and the name with no extra separator.
    QCOMPARE(f.recorder.receivedFile, f.dir.path() + QStringLiteral("/ImageR.bmp"));
    QCOMPARE(f.recorder.receivedBytes, f.recorder.rotatedBytes);
}

void tst_ImageTransfer::detectionTransferReportsLast()
{
    Fixture f;
    f.recorder.detectOn = true;
    // An 8 × 8 bitmap has rows of 24 bytes, so 54 + 192 = 246 bytes. Split by 100, these form
    // frames of 100, 100 and 46 bytes.
    const QList<QByteArray> frames = framesOf(bitmapOf(testPicture(8, 8)), 0, 100);
    // Single frame, code 5: image_valid is left to the flip, so no detection.
    f.start(Kind::Detection);
    f.feed(framesOf(bitmapOf(testPicture(8, 8)), 0, 4096).first());
    // Only the last four entries are checked; the report is logged after the file is handed over.
    QCOMPARE(f.recorder.log.mid(f.recorder.log.size() - 4),
             QStringList({"flip image.bmp", "incoming 246/246", "received image.bmp", "detection 2 3 40 5"}));
    // A single-frame reference image is valid and detection runs.
    f.recorder.log.clear();
    f.start(Kind::Image);
    f.feed(framesOf(bitmapOf(testPicture(8, 8)), 0, 4096).first());
    // The same single-frame order as before, with detect called with compare off between the flip
    // and the frame event.
    QCOMPARE(f.recorder.log, QStringList({"ended", "flip image.bmp", "detect 0", "incoming 246/246", "received image.bmp"}));
    // Now valid, a detection image is compared.
    f.recorder.log.clear();
    f.start(Kind::Detection);
    for (const QByteArray &frame : frames)
        f.feed(frame);
    // The multi-frame detection run calls detect with compare on before handing over the file,
    // then logs the report.
    QCOMPARE(f.recorder.log.mid(f.recorder.log.size() - 4),
             QStringList({"flip image.bmp", "detect 1", "received image.bmp", "detection 2 3 40 5"}));
}

QTEST_GUILESS_MAIN(tst_ImageTransfer)
#include "tst_imagetransfer.moc"
