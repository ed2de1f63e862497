// The simulator's cameras without sockets: the parameter block, the frames a
// picture is cut into, the synthetic scene at every resolution as bitmap and
// as JPEG, the object that follows servo 1, and the folder camera.

#include "cameraframes.h"
#include "commandexecutor.h"
#include "foldercamera.h"
#include "robotmodel.h"
#include "robotsession.h"
#include "syntheticcamera.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace robotsim;

namespace {

// Holds one picture as a client rebuilds it from frames. The -1 defaults stay only when nothing
// could be read, and unframe also returns this default state whenever a frame lacks its markers.
struct Unframed {
    // Stays -1 until the first frame's header is read; unframe uses that to know whether the next
    // frame still carries a header.
    int kind = -1;
    qint32 announced = -1;
    QByteArray file;
    // The payload size of each frame, with the 4-byte header already taken off the first, so these
    // sizes add up to the file's length.
    QList<qsizetype> pieces;
    // Set when "-iss1" occurs anywhere other than as the frame's own trailing marker, which is the
    // case framing must never produce.
    bool markerInside = false;
};

// Reads frames back the way a client does: "rr1-" payload "-iss1", header first.
Unframed unframe(const QList<QByteArray> &frames)
{
    Unframed out;
    for (const QByteArray &frame : frames) {
        // A single bad frame spoils the whole result: kind -1 and an empty file then fail every
        // comparison the callers make.
        if (!frame.startsWith("rr1-") || !frame.endsWith("-iss1"))
            return {};
        // indexOf gives the first occurrence. For a clean 20-byte frame it is the trailing marker
        // at offset 15; any earlier hit means a marker sits inside the payload.
        if (frame.indexOf("-iss1") != frame.size() - 5)
            out.markerInside = true;
        // Drops the 4 bytes of "rr1-" and the 5 bytes of "-iss1", so size - 9 bytes remain from
        // offset 4.
        QByteArray payload = frame.sliced(4, frame.size() - 9);
        if (out.kind < 0) {
            // The first three payload bytes give the file length, most significant byte first:
            // 5000 arrives as 0x00 0x13 0x88. The fourth byte is the picture kind.
            out.announced = (uchar(payload[0]) << 16) | (uchar(payload[1]) << 8) | uchar(payload[2]);
            out.kind = uchar(payload[3]);
            // The header is removed so that pieces and file count only picture bytes. For
            // 2048-byte packets on a 5000-byte file this gives 2048, 2048 and 904.
            payload.remove(0, 4);
        }
        out.pieces << payload.size();
        out.file += payload;
    }
    return out;
}

// loadFromData guesses the format from the bytes. Data it cannot read leaves a null image of size
// 0x0, which then fails the size comparisons.
QImage decoded(const QByteArray &file)
{
    QImage image;
    image.loadFromData(file);
    return image;
}

// The column where the brightest pixels of the middle row are.
int brightestColumn(const QImage &image)
{
    // Scans only the middle row. A zero-width image returns -1.
    const int y = image.height() / 2;
    int best = -1;
    int bestValue = -1;
    for (int x = 0; x < image.width(); ++x) {
        const int v = qGray(image.pixel(x, y));
        // The strict comparison keeps the leftmost column among equally bright pixels, so the
        // result is the left edge of a flat bright area.
        if (v > bestValue) {
            bestValue = v;
            best = x;
        }
    }
    return best;
}

} // namespace

// Exercises the camera pieces directly: request parsing, framing, the end-marker check, both
// cameras, and one session that streams a picture.
class tst_SimulatorCamera : public QObject
{
    Q_OBJECT

private slots:
    void parameterBlock_data();
    void parameterBlock();
    void framesCarryTheFile_data();
    void framesCarryTheFile();
    void endMarkerDetection();
    void syntheticPictureAtEveryResolution_data();
    void syntheticPictureAtEveryResolution();
    void objectFollowsServoOne();
    void folderCameraServesInTurn();
    void onePicturePerArrival();
};

// A block is a two-digit resolution code, one compression digit, one colour digit, and then an
// optional packet size.
void tst_SimulatorCamera::parameterBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("colour");
    QTest::addColumn<qint64>("packet");

    // "03011024" splits as 03 | 0 | 1 | 1024: code 3 is 160 wide, compression 0, colour 1, packets
    // of 1024 bytes.
    QTest::newRow("160x120 bitmap") << QByteArray("03011024") << true << 3 << 160 << 0 << 1 << qint64(1024);
    QTest::newRow("1600x1200 JPEG") << QByteArray("17932048") << true << 17 << 1600 << 9 << 3 << qint64(2048);
    // Code 02 is not in the table and is read as code 3. The trailing "0" is the packet size.
    QTest::newRow("unknown code as 3") << QByteArray("02010") << true << 3 << 160 << 0 << 1 << qint64(0);
    QTest::newRow("negative packet") << QByteArray("0101-5") << true << 1 << 80 << 0 << 1 << qint64(-5);
    // Nothing after the colour digit gives a packet size of 0. A present field that is not a
    // number, as in the last row, rejects the whole block.
    QTest::newRow("no packet size") << QByteArray("0501") << true << 5 << 320 << 0 << 1 << qint64(0);
    QTest::newRow("too short") << QByteArray("031") << false << 0 << 0 << 0 << 0 << qint64(0);
    QTest::newRow("letters") << QByteArray("0a011024") << false << 0 << 0 << 0 << 0 << qint64(0);
    QTest::newRow("packet not a number") << QByteArray("0301x") << false << 0 << 0 << 0 << 0 << qint64(0);
}

// For invalid rows the remaining columns are placeholders and are never read.
void tst_SimulatorCamera::parameterBlock()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, valid);
    const std::optional<CameraRequest> r = CameraRequest::parse(block);
    QCOMPARE(r.has_value(), valid);
    if (!valid)
        return;
    QTEST(r->resolution, "resolution");
    QTEST(r->width, "width");
    QTEST(r->compression, "compression");
    QTEST(r->colour, "colour");
    QTEST(r->packetSize, "packet");
}

void tst_SimulatorCamera::framesCarryTheFile_data()
{
    QTest::addColumn<qint64>("packet");
    QTest::addColumn<QList<qsizetype>>("pieces");
    // A packet size of zero or below, or one larger than the file, sends the file in a single
    // frame.
    QTest::newRow("packet 0: one frame") << qint64(0) << QList<qsizetype>{5000};
    QTest::newRow("negative packet: one frame") << qint64(-3) << QList<qsizetype>{5000};
    QTest::newRow("2048-byte frames") << qint64(2048) << QList<qsizetype>{2048, 2048, 904};
    QTest::newRow("packet larger than the file") << qint64(9000) << QList<qsizetype>{5000};
    QTest::newRow("packet divides the file") << qint64(1000) << QList<qsizetype>{1000, 1000, 1000, 1000, 1000};
    // Packet 1 is raised to 256 bytes, so 5000 bytes go out as 19 pieces of 256 (4864 bytes) and
    // one of 136.
    QList<qsizetype> floor(19, 256);
    floor.append(5000 - 19 * 256);
    QTest::newRow("tiny packets are sent at 256 bytes") << qint64(1) << floor;
}

void tst_SimulatorCamera::framesCarryTheFile()
{
    QFETCH(qint64, packet);
    QFETCH(QList<qsizetype>, pieces);
    // The repeating letters contain no '-', so no marker can occur in the file itself, and a piece
    // out of place would change the bytes compared below.
    QByteArray file(5000, Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char('a' + i % 26);
    // The kind passed to pictureFrames comes back as the header's fourth byte.
    const Unframed u = unframe(pictureFrames(file, 1, packet));
    QCOMPARE(u.kind, 1);
    // The header announces the whole file's length, not the size of the first frame.
    QCOMPARE(u.announced, 5000);
    QCOMPARE(u.file, file);
    QCOMPARE(u.pieces, pieces);
}

// holdsEndMarker(file, packet) tells whether framing the file with that packet size would put a
// marker inside a frame.
void tst_SimulatorCamera::endMarkerDetection()
{
    QVERIFY(!holdsEndMarker("plain picture bytes", 0));
    QVERIFY(holdsEndMarker("abc-iss1def", 0));
    // "rr1-" before a piece that starts with "iss1" makes a marker.
    const QByteArray atPiece = QByteArray(256, 'a') + "iss1xyz";
    // Cut at 256, the second piece begins with "iss1", and its frame starts "rr1-iss1", which
    // holds "-iss1".
    QVERIFY(holdsEndMarker(atPiece, 256));
    QVERIFY(holdsEndMarker(atPiece, 100)); // smaller packets are sent at 256 bytes
    // At 257 the second piece begins "ss1x" and no marker forms.
    QVERIFY(!holdsEndMarker(atPiece, 257));
    // The text "rr1-ERROR" is flagged too, as an error reply would start with it.
    QVERIFY(holdsEndMarker("xxrr1-ERROR", 0));
    // pictureFrames still frames such a file, and unframe finds "-iss1" at offset 3 of the second
    // frame.
    const QList<QByteArray> frames = pictureFrames(atPiece, 0, 256);
    QVERIFY(unframe(frames).markerInside); // what the check prevents
}

// Each resolution code is tried twice. "012048" asks for compression 0, colour 1 and 2048-byte
// packets (a bitmap), and "512048" asks for compression 5 (a JPEG).
void tst_SimulatorCamera::syntheticPictureAtEveryResolution_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("kind");
    const struct {
        int code, width, height;
    } sizes[] = {{1, 80, 60},   {3, 160, 120},  {5, 320, 240},   {7, 640, 480},
                 {8, 800, 600}, {9, 1024, 768}, {16, 1280, 960}, {17, 1600, 1200}};
    for (const auto &s : sizes) {
        // Pads to two digits: 1 becomes "01", while 17 stays "17". So code 9 gives the bitmap
        // block "09012048".
        const QByteArray code = QByteArray::number(s.code).rightJustified(2, '0');
        QTest::addRow("%dx%d bitmap", s.width, s.height) << code + "012048" << s.width << s.height << 0;
        QTest::addRow("%dx%d JPEG", s.width, s.height) << code + "512048" << s.width << s.height << 1;
    }
}

void tst_SimulatorCamera::syntheticPictureAtEveryResolution()
{
    QFETCH(QByteArray, block);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, kind);

    // The clock never moves, so the scene is the same on both calls at the end.
    RobotModel model([] { return qint64(0); });
    SyntheticCamera camera(model);
    const QList<QByteArray> frames = camera.imageFrames(block, false);
    const Unframed u = unframe(frames);
    QCOMPARE(u.kind, kind);
    // The announced length must equal the file put back together from all frames.
    QCOMPARE(u.announced, qint32(u.file.size()));
    QVERIFY(!u.markerInside);
    for (qsizetype piece : u.pieces)
        QVERIFY(piece <= 2048);
    if (kind == 0) {
        // Every width listed times 3 bytes is a multiple of 4 (80 x 3 = 240), so bitmap rows need
        // no padding. 80x60 is 54 + 14400 = 14454 bytes.
        QCOMPARE(u.file.size(), 54 + qsizetype(width) * height * 3);
        QCOMPARE(u.file.left(2), QByteArray("BM"));
        // Offset 28 of a bitmap file holds the bits per pixel: 24 means 3 bytes per pixel, as the
        // size check assumes.
        QCOMPARE(uchar(u.file[28]), uchar(24));
    } else {
        // Every JPEG file begins with the bytes FF D8.
        QVERIFY(u.file.startsWith("\xFF\xD8"));
    }
    const QImage image = decoded(u.file);
    QCOMPARE(image.size(), QSize(width, height));
    // The same request again gives the same picture.
    QCOMPARE(camera.imageFrames(block, false), frames);
}

void tst_SimulatorCamera::objectFollowsServoOne()
{
    // The model reads this variable as its clock, so advancing it moves the servos.
    qint64 now = 0;
    RobotModel model([&] { return now; });
    SyntheticCamera camera(model);

    // At maximum speed, the second of simulated time that follows lets servo 1 reach its target
    // before each picture.
    model.setServoSpeed(1, RobotModel::MaxSpeed);
    model.setServoTarget(1, 0);
    now += 1000;
    // "07010" asks for 640x480 in one frame (packet 0), and "07110" asks for the same size with
    // compression 1, a JPEG.
    const QImage left = decoded(unframe(camera.imageFrames("07010", false)).file);
    // A JPEG comes upside down: the object on the other side.
    const QImage leftJpeg = decoded(unframe(camera.imageFrames("07110", false)).file);
    model.setServoTarget(1, 255);
    now += 1000;
    const QImage right = decoded(unframe(camera.imageFrames("07010", false)).file);

    // With servo 1 at 0, the leftmost brightest pixel of the middle row lies 480 / 8 = 60 columns
    // left of the centre objectCentre gives for position 0.
    QCOMPARE(brightestColumn(left), SyntheticCamera::objectCentre(640, 480, 0).x() - 480 / 8);
    QVERIFY(brightestColumn(right) > 480);
    const QPoint centre = SyntheticCamera::objectCentre(640, 480, 0);
    // Flipped on both axes, the object's bright centre appears at (639 - x, 479 - y). The 200 and
    // 150 thresholds leave room for JPEG loss.
    QVERIFY(qGray(leftJpeg.pixel(639 - centre.x(), 479 - centre.y())) > 200);
    QVERIFY(qGray(leftJpeg.pixel(centre)) < 150);
    // The point that is bright with the servo at 0 is dark once the servo has moved to 255.
    QVERIFY(qGray(left.pixel(SyntheticCamera::objectCentre(640, 480, 0))) > 200);
    QVERIFY(qGray(right.pixel(SyntheticCamera::objectCentre(640, 480, 0))) < 150);
}

// Only picture files are listed and served in turn, and a file that framing cannot carry is passed
// over.
void tst_SimulatorCamera::folderCameraServesInTurn()
{
    QTemporaryDir dir;
    // The same 8x4 picture is saved once as a bitmap and once as a JPEG, so the two can be told
    // apart only by their kind.
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(qRgb(10, 20, 30));
    QVERIFY(picture.save(dir.filePath("a.bmp"), "BMP"));
    QVERIFY(picture.save(dir.filePath("b.jpg"), "JPEG"));
    QFile marker(dir.filePath("c.bmp"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    // Begins with "BM", so it is listed as a picture, but its "-iss1" cannot be framed.
    marker.write("BM with -iss1 inside");
    marker.close();
    QFile other(dir.filePath("d.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not a picture");
    other.close();

    FolderCamera camera(dir.path());
    // Three pictures: the text file is not listed, but c.bmp is.
    QCOMPARE(camera.pictures().size(), 3);
    // The request asks for 160x120, yet the files come back at 8x4: the folder camera sends each
    // file as it stands.
    const auto served = [&] { return unframe(camera.imageFrames("03010", false)); };
    const Unframed first = served();
    const Unframed second = served();
    const Unframed third = served(); // c.bmp is skipped: a.bmp again
    // The kind follows the file's format: 0 for the bitmap, then 1 for the JPEG, even though the
    // request's compression digit is 0.
    QCOMPARE(first.kind, 0);
    QCOMPARE(decoded(first.file).size(), QSize(8, 4));
    QCOMPARE(second.kind, 1);
    QCOMPARE(decoded(second.file).size(), QSize(8, 4));
    // The turn wraps to a.bmp, whose bytes come back unchanged.
    QCOMPARE(third.file, first.file);
}

// A burst of image requests in one arrival gets one picture, not one each.
void tst_SimulatorCamera::onePicturePerArrival()
{
    RobotModel model([] { return qint64(0); });
    CommandExecutor executor(model);
    SyntheticCamera camera(model);
    executor.setCamera(&camera);
    RobotSession session(executor);
    // The first arrival is the password, and it matches the expected one given alongside it, which
    // validates the session.
    session.receive("pw", "pw");
    const QByteArray request("rr1-29--0101512--0-ss1"); // 80x60 bitmap in 512-byte frames
    // 80x60 is a 14454-byte bitmap, so 512-byte frames give 29 streamed replies.
    const RobotSession::Output one = session.receive(request, "pw");
    QVERIFY(one.streamedReplies.size() > 1);
    // Three copies in one arrival stream as many replies as one request did; the two extra
    // requests are only logged.
    const RobotSession::Output burst = session.receive(request + request + request, "pw");
    QCOMPARE(burst.streamedReplies.size(), one.streamedReplies.size());
    QVERIFY(burst.log.join(u'\n').contains(QLatin1String("image request ignored")));
}

QTEST_GUILESS_MAIN(tst_SimulatorCamera)
#include "tst_simulatorcamera.moc"
