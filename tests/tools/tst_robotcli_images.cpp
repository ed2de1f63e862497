// robot-cli's camera-image requests against robot-simulator as a process on
// free loopback ports: the files it writes, its failures, a detection that
// sees the object move, and the zoom and rotation of the last image.

#include "clitestsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace clitest;

// Starts a robot-simulator for each test, runs robot-cli against it with --json and a temporary
// image folder, and checks the JSON line printed for each camera request against the file it names
// on disk. In the data rows, request fields read as resolution, frame size and compression.
// Resolution 1 gives 80x60, 7 gives 640x480, 8 gives 800x600 and 17 gives 1600x1200, and
// compression 0 gives a bitmap. Standard output starts with a connection line, so result lines are
// indexed from 1. Failures are checked by exit status and a fragment of standard error.
class tst_RobotCliImages : public QObject
{
    Q_OBJECT

private slots:
    void fetchesImages_data();
    void fetchesImages();
    void imageFailures_data();
    void imageFailures();
    void detectionSeesTheObjectMove();
    void zoomAndRotateTheLastImage();
};

void tst_RobotCliImages::fetchesImages_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    // A nonzero compression in the third field yields a JPEG, and the second field sets the frame
    // size that the row names give.
    QTest::newRow("80x60 bitmap in 2048-byte frames") << "image:1:2048:0" << "bitmap" << "image.bmp" << QSize(80, 60);
    QTest::newRow("80x60 JPEG") << "image:1:512:5" << "JPEG" << "image.jpg" << QSize(80, 60);
    QTest::newRow("800x600 bitmap") << "image:8:65536:0" << "bitmap" << "image.bmp" << QSize(800, 600);
    // The result reports the JPEG kind, but the detection's file is image.bmp, the bitmap it works
    // on.
    QTest::newRow("640x480 JPEG, detection on its bitmap") << "detect-image:7:4096:3" << "JPEG" << "image.bmp" << QSize(640, 480);
    // A frame size of 0 is the case the row name calls one frame.
    QTest::newRow("1600x1200 bitmap in one frame") << "image:17:0:0" << "bitmap" << "image.bmp" << QSize(1600, 1200);
    QTest::newRow("1600x1200 JPEG") << "image:17:65536:2" << "JPEG" << "image.jpg" << QSize(1600, 1200);
}

void tst_RobotCliImages::fetchesImages()
{
    QFETCH(QString, request);
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start());
    // --json turns every output line into one JSON object, so the result can be read field by
    // field.
    const CliResult r = runCli(portArgs(sim) + QStringList{"--json", "--image-dir", dir.path(), request});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString()); // no progress bar when standard error is no terminal
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One connection line and one result line, so the result is at index 1.
    QCOMPARE(lines.size(), 2);
    const QJsonObject object = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    const QString path = dir.path() + u'/' + file;
    QCOMPARE(object.value("file").toString(), path);
    QCOMPARE(object.value("kind").toString(), kind);
    QCOMPARE(QSize(object.value("width").toInt(), object.value("height").toInt()), size);
    // bytes arrives as a JSON number, is read as a double and truncated, and must equal the file's
    // size on disk, so a short or padded write fails here.
    QCOMPARE(qint64(object.value("bytes").toDouble()), QFileInfo(path).size());
    QVERIFY(object.value("ms").toDouble() >= 0);
    QVERIFY(object.value("frames").toInt() >= 1);
    // Only detect requests are checked for the detected field.
    if (request.startsWith(u"detect"))
        QVERIFY(object.contains("detected"));
    // Loading with QImage shows the file is a readable picture of the reported size, not just the
    // right number of bytes.
    QImage image;
    QVERIFY(image.load(path));
    QCOMPARE(image.size(), size);
}

void tst_RobotCliImages::imageFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // This row supplies its own --image-dir, so the test adds none, and the missing folder is
    // refused with status 2.
    QTest::newRow("image folder missing")
        << QStringList{"--image-dir", "/nonexistent/images", "image:1"} << 2 << "is not a folder this user can write to";
    // Status 6: the simulator's camera folder holds only a file it cannot send, so the request
    // gets no image.
    QTest::newRow("camera folder without pictures")
        << QStringList{"image:1"} << 6 << "no image from";
}

void tst_RobotCliImages::imageFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir cameraDir;
    // The camera folder gets one .bmp whose bytes are a short text, not a picture, so the
    // simulator started on that folder has nothing usable to send.
    QFile picture(cameraDir.filePath("only.bmp"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write("BM holds -iss1, so it cannot be sent");
    picture.close();
    QTemporaryDir imageDir;
    Simulator sim;
    QVERIFY(sim.start({"--camera-dir", cameraDir.path()}));
    // Rows without their own --image-dir get a writable temporary one, so the first row's bad
    // folder is the only one on its command line.
    const QStringList base = arguments.contains(u"--image-dir") ? QStringList() : QStringList{"--image-dir", imageDir.path()};
    const CliResult r = runCli(portArgs(sim) + base + arguments);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

// The simulated camera's bright object follows servo 1: after a reference and
// a detection of the unchanged scene, a move makes the next detection flag the
// sectors the object left and entered.
void tst_RobotCliImages::detectionSeesTheObjectMove()
{
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start());
    // wait:1500 gives servo 1 time to reach 20 before the second detection, which compares against
    // the scene before the move.
    const CliResult r = runCli(portArgs(sim)
                               + QStringList{"--json", "--image-dir", dir.path(), "image:7", "detect-image:7",
                                             "move:1:20", "wait:1500", "detect-image:7"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five requests give four result lines after the connection line, and the two detections land
    // at indices 2 and 4.
    QCOMPARE(lines.size(), 5);
    const QJsonObject still = QJsonDocument::fromJson(lines[2].toUtf8()).object();
    const QJsonObject moved = QJsonDocument::fromJson(lines[4].toUtf8()).object();
    QCOMPARE(still.value("request").toString(), QString("detect-image"));
    // The unchanged scene flags no sector, and detect_x is -1 when nothing was found.
    QCOMPARE(still.value("detected").toInt(), 0);
    QCOMPARE(still.value("detect_x").toInt(), -1);
    QCOMPARE(moved.value("request").toString(), QString("detect-image"));
    QVERIFY2(moved.value("detected").toInt() > 0, qPrintable(lines[4]));
    // The default grid is 8 x 8, so a flagged sector's column and row each lie in 0 to 7.
    QVERIFY(moved.value("detect_x").toInt() >= 0 && moved.value("detect_x").toInt() < 8);
    QVERIFY(moved.value("detect_y").toInt() >= 0 && moved.value("detect_y").toInt() < 8);
    QVERIFY(moved.value("max_change").toInt() > 0);
}

// zoom and rotate work on the last image and name the file they wrote and
// the picture they worked on.
void tst_RobotCliImages::zoomAndRotateTheLastImage()
{
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start());
    // The third zoom field sets the factor: zoom:1:1:4 gives a factor of 2 on a 2 x 2 grid of
    // regions, read back on the last lines as factor 2 and region 1,1.
    const CliResult r = runCli(portArgs(sim)
                               + QStringList{"--json", "--image-dir", dir.path(), "image:7", "zoom:2:3", "rotate:90",
                                             "zoom:1:1:4"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    // Indices 2 to 4 are the first zoom, the rotation and the second zoom. Each must have written
    // a 640x480 file inside the image folder, so a zoomed 320x240 region comes back at full size.
    for (int i : {2, 3, 4}) {
        const QJsonObject object = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        const QString file = object.value("file").toString();
        QVERIFY2(file.startsWith(dir.path()), qPrintable(lines[i]));
        QImage image;
        QVERIFY2(image.load(file), qPrintable(file));
        QCOMPARE(image.size(), QSize(640, 480));
        QCOMPARE(qint64(object.value("bytes").toDouble()), QFileInfo(file).size());
    }
    // The rotation's result goes to ImageR.bmp in the image folder.
    QCOMPARE(QJsonDocument::fromJson(lines[3].toUtf8()).object().value("request").toString(), QString("rotate"));
    QCOMPARE(QFileInfo(QJsonDocument::fromJson(lines[3].toUtf8()).object().value("file").toString()).fileName(),
             QString("ImageR.bmp"));

    // A rotation after a zoom turns the zoom file, and says so.
    const QJsonObject rotated = QJsonDocument::fromJson(lines[3].toUtf8()).object();
    QCOMPARE(QFileInfo(rotated.value("source").toString()).fileName(), QString("CamOV528Zoom.bmp"));
    QCOMPARE(rotated.value("degrees").toInt(), 90);
    const QJsonObject zoomed = QJsonDocument::fromJson(lines[4].toUtf8()).object();
    // The second zoom works on image.bmp, the last fetched picture, not on the rotation's output.
    // So zoom and rotate do not pick their source the same way.
    QCOMPARE(QFileInfo(zoomed.value("source").toString()).fileName(), QString("image.bmp"));
    QCOMPARE(zoomed.value("factor").toInt(), 2);
    QCOMPARE(zoomed.value("region").toArray(), QJsonArray({1, 1}));
}

QTEST_GUILESS_MAIN(tst_RobotCliImages)
#include "tst_robotcli_images.moc"
