// Tarvex's image-operation part on files, without sockets: the zoom's
// availability rules, "Invalid Zoom Request", the fixed and time-stamped
// names, the column order that follows the flip, the rotation file (also
// against the rotation loop, through the cached map), and a sweep that fails
// leaving nothing to zoom.

#include "bitmapconversion.h"
#include "bitmapfixture.h"
#include "controlerrortest.h"
#include "imageoperations/imageoperations.h"
#include "imagefiles.h"
#include "imagetables.h"
#include "rotatepicture.h"
#include "yieldbudget.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using robotlink::ImageOperations;
using robotlink::test::Rgb;
using Status = ImageOperations::ZoomStatus;

Q_DECLARE_METATYPE(ImageOperations::ZoomStatus)

namespace {

// A bitmap of random pixels with its rows padded to four bytes, as bitmap
// writers store them, so that the picture services read every pixel of it.
QByteArray randomPaddedBitmap(int width, int height, unsigned seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, 0xff000000u | (random() & 0xffffffu));
    QByteArray bytes;
    robotlink::imaging::BitmapConversion::encode(picture, bytes);
    return bytes;
}

} // namespace

class tst_ImageOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void availability_data();
    void availability();
    void divisibility_data();
    void divisibility();
    void namesFixedAndStamped();
    void columnsFollowTheFlip();
    void failedSweepLeavesNothingToZoom();
    void rotationFile();
    void rotationFileMatchesLoop_data();
    void rotationFileMatchesLoop();
    void yieldsWhileWorking();

private:
    // Sweeps a width x rows bitmap of kind 0 whose first byte is its column.
    void sweep(qint32 width, qint32 rows, qint16 kind = 0);
    ImageOperations::ZoomContext context(qint16 kind = 0) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ImageOperations> m_ops;
    int m_yields = 0;
};

void tst_ImageOperations::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_yields = 0;
    m_ops = std::make_unique<ImageOperations>([this] { ++m_yields; });
}

void tst_ImageOperations::sweep(qint32 width, qint32 rows, qint16 kind)
{
    const QString file = m_dir->filePath(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, robotlink::test::makeBitmap(width, rows, [](qint32 x, qint32 y) {
        return Rgb{uchar(x), uchar(y), 7};
    })));
    QByteArray buffer;
    bool valid = false;
    m_ops->jpgflip(file, m_dir->filePath(QStringLiteral("image2.bmp")), kind, 8, 8, buffer, valid);
    QVERIFY(valid);
}

ImageOperations::ZoomContext tst_ImageOperations::context(qint16 kind) const
{
    ImageOperations::ZoomContext c;
    c.postprocessed = true;
    c.imageKind = kind;
    c.folder = m_dir->path() + QLatin1Char('/');
    return c;
}

void tst_ImageOperations::availability_data()
{
    QTest::addColumn<bool>("postprocessed");
    QTest::addColumn<qint16>("kind");
    QTest::addColumn<bool>("jpeg2BMP");
    QTest::addColumn<Status>("status");
    QTest::newRow("bitmap") << true << qint16(0) << false << Status::Done;
    QTest::newRow("converted JPEG") << true << qint16(1) << true << Status::Done;
    QTest::newRow("JPEG kept as JPEG") << true << qint16(1) << false << Status::Unavailable;
    QTest::newRow("not post-processed") << false << qint16(0) << false << Status::Unavailable;
    QTest::newRow("other kind") << true << qint16(2) << true << Status::Unavailable;
}

void tst_ImageOperations::availability()
{
    QFETCH(bool, postprocessed);
    QFETCH(qint16, kind);
    QFETCH(bool, jpeg2BMP);
    QFETCH(Status, status);
    sweep(64, 48);
    ImageOperations::ZoomContext c = context(kind);
    c.postprocessed = postprocessed;
    c.jpeg2BMP = jpeg2BMP;
    QString file = QStringLiteral("unchanged");
    QCOMPARE(m_ops->digitalZoom(4, 1, 1, false, c, file), status);
    QCOMPARE(file, status == Status::Done ? m_dir->filePath(QStringLiteral("CamOV528Zoom.bmp"))
                                          : QStringLiteral("unchanged"));
    QCOMPARE(QFileInfo::exists(m_dir->filePath(QStringLiteral("CamOV528Zoom.bmp"))), status == Status::Done);
}

void tst_ImageOperations::divisibility_data()
{
    QTest::addColumn<qint16>("factor");
    QTest::addColumn<Status>("status");
    QTest::newRow("3 on 640x480") << qint16(3) << Status::InvalidRequest;
    QTest::newRow("5 on 640x480") << qint16(5) << Status::Done;
    QTest::newRow("16 on 640x480") << qint16(16) << Status::Done;
    QTest::newRow("7 on 640x480") << qint16(7) << Status::InvalidRequest;
}

void tst_ImageOperations::divisibility()
{
    QFETCH(qint16, factor);
    QFETCH(Status, status);
    sweep(640, 480);
    QString file;
    QCOMPARE(m_ops->digitalZoom(factor, 1, 1, true, context(), file), status);
    // Without the check (DigitalZoom) any factor goes.
    QCOMPARE(m_ops->digitalZoom(factor, 1, 1, false, context(), file), Status::Done);
}

void tst_ImageOperations::namesFixedAndStamped()
{
    sweep(64, 48);
    QString first, second;
    QCOMPARE(m_ops->digitalZoom(4, 2, 2, false, context(), first), Status::Done);
    QCOMPARE(m_ops->digitalZoom(4, 2, 2, false, context(), second), Status::Done);
    QCOMPARE(first, second);
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("CamOV528Zoom.bmp"));
    QCOMPARE(robotlink::test::readFile(first).size(), 54 + 64 * 48 * 3);

    ImageOperations::ZoomContext archive = context();
    archive.archive = true;
    QString stamped;
    const QDateTime before = QDateTime::currentDateTime();
    QCOMPARE(m_ops->digitalZoom(4, 2, 2, false, archive, stamped), Status::Done);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^CamOV528Zoom_(\\d{12})\\.bmp$")).match(QFileInfo(stamped).fileName());
    QVERIFY2(m.hasMatch(), qPrintable(stamped));
    const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyMMddHHmmss")).addYears(100);
    QVERIFY(qAbs(at.secsTo(before)) <= 2);
    QVERIFY(QFileInfo::exists(stamped));
}

void tst_ImageOperations::columnsFollowTheFlip()
{
    // The first byte of each pixel is its input column (0-based). A bitmap
    // that was not turned has its columns mirrored in the table, so the zoom
    // takes the region from the other end and writes it reversed.
    for (const bool turned : {false, true}) {
        robotlink::ImageOperations::Options options = m_ops->options();
        options.bmpFlip = turned;
        m_ops->setOptions(options);
        sweep(64, 48);
        QString file;
        QCOMPARE(m_ops->digitalZoom(4, 1, 1, false, context(), file), Status::Done);
        const QByteArray out = robotlink::test::readFile(file);
        const int first = uchar(out[54]);
        const int last = uchar(out[54 + (64 - 1) * 3]);
        if (turned) {
            QCOMPARE(first, 0);  // region columns 1..16, left to right
            QVERIFY(last >= 15);
        } else {
            QCOMPARE(first, 63); // region columns 49..64, written from the right
            QVERIFY(last <= 49);
        }
    }
}

void tst_ImageOperations::failedSweepLeavesNothingToZoom()
{
    sweep(64, 48);
    // A bitmap wider than the tables: the sweep fails, the image is invalid.
    const QString wide = m_dir->filePath(QStringLiteral("wide.bmp"));
    const QByteArray bytes = robotlink::test::makeBitmap(1700, 2, [](qint32, qint32) { return Rgb{1, 2, 3}; });
    QVERIFY(robotlink::test::writeFile(wide, bytes));
    QByteArray buffer = "kept";
    bool valid = true;
    QCOMPARE(robotlink::test::errorCodeOf([&] { m_ops->jpgflip(wide, QString(), 0, 8, 8, buffer, valid); }),
             robotlink::ControlError::Code::Subscript);
    QVERIFY(!valid);
    QCOMPARE(buffer, QByteArray("kept"));
    QCOMPARE(robotlink::test::readFile(wide), bytes);
    QString file;
    QCOMPARE(m_ops->digitalZoom(4, 1, 1, false, context(), file), Status::Unavailable);
}

void tst_ImageOperations::rotationFile()
{
    sweep(64, 48);
    const QString target = m_dir->filePath(QStringLiteral("ImageR.bmp"));
    m_ops->rotateFile(m_dir->filePath(QStringLiteral("image.bmp")), target, 0.0f);
    QImage rotated(target);
    QCOMPARE(rotated.size(), QSize(64, 48));
    QCOMPARE(m_ops->picture2().size(), QSize(64, 48));
    // Outside the central square (R = 23 around column 32) the picture is blank.
    QCOMPARE(rotated.pixel(0, 20), qRgb(0, 0, 0));
    QVERIFY(rotated.pixel(32, 20) != qRgb(0, 0, 0));
    QCOMPARE(robotlink::test::errorCodeOf([&] {
                 m_ops->rotateFile(m_dir->filePath(QStringLiteral("missing.bmp")), target, 0.0f);
             }),
             robotlink::ControlError::Code::FileError);

    // A picture larger than the tables is refused before any table grows for it.
    const QString huge = m_dir->filePath(QStringLiteral("huge.bmp"));
    QImage wide(1601, 8, QImage::Format_RGB888);
    wide.fill(Qt::gray);
    QVERIFY(wide.save(huge, "BMP"));
    QCOMPARE(robotlink::test::errorCodeOf([&] { m_ops->rotateFile(huge, target, 0.0f); }),
             robotlink::ControlError::Code::InvalidArgument);
    QCOMPARE(QImage(target).size(), QSize(64, 48)); // the previous rotation stays
}

void tst_ImageOperations::rotationFileMatchesLoop_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QList<qint32>>("angles");
    // In a row on one control: the map of each angle is computed once and
    // reused while the angle and the size stay.
    QTest::newRow("64x48") << 64 << 48 << QList<qint32>{30, 30, 0, 211, 211, 30};
    QTest::newRow("33x21 then again") << 33 << 21 << QList<qint32>{45, 45, 359};
    QTest::newRow("640x480") << 640 << 480 << QList<qint32>{17, 17};
}

void tst_ImageOperations::rotationFileMatchesLoop()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QList<qint32>, angles);
    const QString file = m_dir->filePath(QStringLiteral("image.bmp"));
    const QString target = m_dir->filePath(QStringLiteral("ImageR.bmp"));
    const QString direct = m_dir->filePath(QStringLiteral("direct.bmp"));
    QVERIFY(robotlink::test::writeFile(file, randomPaddedBitmap(w, h, 5)));
    auto geometry = std::make_unique<robotlink::imaging::RotationGeometry>();
    // Every other call, the pictures are held as a host holds those shown: the
    // next rotation must leave them as they were (it reuses only its own).
    QImage held1, held2, was1, was2;
    for (qsizetype i = 0; i < angles.size(); ++i) {
        const float angle = robotlink::imaging::rotationAngle(angles[i]);
        m_ops->rotateFile(file, target, angle);
        QCOMPARE(held1, was1);
        QCOMPARE(held2, was2);
        // The same rotation as the loop draws it, step by step.
        const QImage source = robotlink::imaging::loadPicture(file);
        QImage drawn = robotlink::imaging::blankPicture(source);
        robotlink::imaging::YieldBudget budget;
        robotlink::imaging::rotate_picture(source, drawn, angle, *geometry, budget);
        robotlink::imaging::savePictureAsBitmap(drawn, direct);
        QCOMPARE(m_ops->picture1(), source);
        QCOMPARE(m_ops->picture2(), drawn);
        QVERIFY(robotlink::test::readFile(target) == robotlink::test::readFile(direct));
        held1 = i % 2 ? m_ops->picture1() : QImage();
        held2 = i % 2 ? m_ops->picture2() : QImage();
        was1 = held1.copy();
        was2 = held2.copy();
    }
}

void tst_ImageOperations::yieldsWhileWorking()
{
    // With no time budget at all, every chance to yield is taken: once per
    // column of offsets (R + 1 = 24) in the rotation, once per row in the zoom.
    ImageOperations eager([this] { ++m_yields; }, std::chrono::nanoseconds(0));
    const QString file = m_dir->filePath(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, robotlink::test::randomBitmap(64, 48, 1)));
    eager.rotateFile(file, m_dir->filePath(QStringLiteral("ImageR.bmp")), 1.0f);
    QCOMPARE(m_yields, 24);

    m_yields = 0;
    QByteArray buffer;
    bool valid = false;
    eager.jpgflip(file, QString(), 0, 8, 8, buffer, valid);
    QString zoomed;
    QCOMPARE(eager.digitalZoom(4, 1, 1, false, context(), zoomed), Status::Done);
    QCOMPARE(m_yields, 12 + 48 + 48); // stage rows, result rows, output rows

    // A yield that throws (the control went away) abandons the operation,
    // and the part stays usable: the next operation runs to its end.
    int calls = 0;
    ImageOperations abandoned(
        [&calls] {
            if (calls++ == 0)
                throw robotlink::ControlError(robotlink::ControlError::Code::InvalidArgument, "gone");
        },
        std::chrono::nanoseconds(0));
    abandoned.jpgflip(file, QString(), 0, 8, 8, buffer, valid);
    QCOMPARE(robotlink::test::errorCodeOf([&] { abandoned.digitalZoom(4, 1, 1, false, context(), zoomed); }),
             robotlink::ControlError::Code::InvalidArgument);
    QCOMPARE(abandoned.digitalZoom(4, 1, 1, false, context(), zoomed), Status::Done);
}

QTEST_APPLESS_MAIN(tst_ImageOperations)
#include "tst_imageoperations.moc"
