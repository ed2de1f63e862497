// The flip sweep: header readers, the 180-degree turn against QImage's own,
// sector sums against a direct sum, the pixel table, the file handling and
// the images that do not fit the tables.

#include "bitmapfixture.h"
#include "controlerrortest.h"

#include "bitmapheader.h"
#include "flipsweep.h"
#include "imagetables.h"
#include "jpgflip.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace robotlink::imaging;
using robotlink::ControlError;
using robotlink::test::Rgb;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

// Registering the optional error code as a metatype lets data rows carry an expected failure as a
// column, which QFETCH needs in maxFn3 and imagesThatDoNotFit.
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)

namespace {

// The empty outcome: a row expecting Ok expects failureOf to report no error at all.
const Outcome Ok = std::nullopt;

// The sum of the first byte of every pixel in each sector, straight from the
// definition: column col (1-based) goes to sector (xs - 1) - col / sw, at
// least 0; output row h (1-based) to sector row h / sh.
std::vector<qint64> directSums(const QByteArray &bitmap, qint32 width, qint32 rows, qint16 xs, qint16 ys, bool flip)
{
    // Sector sizes use integer division, so the last sector takes the remainder. For example,
    // width 70 on 3 sectors gives sw 23, and column 69 gives 69 / 23 = 3, then (3 - 1) - 3 = -1,
    // which is clamped to sector 0.
    const qint32 sw = width / xs;
    // With 50 rows on 7 sector rows, sh is 7, so output rows 49 and 50 give sector row 7, one past
    // the grid; the callers compare those rows too.
    const qint32 sh = rows / ys;
    // The table has the full size and is indexed sy * SectorColumns + sx, the same flat order the
    // callers use when they compare against sectorSum.at(x, y).
    std::vector<qint64> sums(size_t(SectorColumns) * SectorRows, 0);
    for (qint32 k = 0; k < rows; ++k) {
        // File row k becomes output row rows - k when turned and k + 1 otherwise. With 4 rows,
        // file row 0 becomes output row 4 turned and row 1 unturned.
        const qint32 h = flip ? rows - k : k + 1;
        for (qint32 col = 1; col <= width; ++col) {
            const qint32 sx = std::max(0, (xs - 1) - col / sw);
            const qint32 sy = h / sh;
            // The 54 header bytes are followed by 3 bytes per pixel with no row padding. For width
            // 5, k = 1 and col = 2, the index is 54 + (5 + 1) * 3 = 72. The uchar cast keeps bytes
            // above 127 positive.
            sums[size_t(sy) * SectorColumns + size_t(sx)] += uchar(bitmap[54 + (k * width + col - 1) * 3]);
        }
    }
    return sums;
}

} // namespace

// Runs the flip sweep on bitmaps written into a fresh temporary directory for each test, with one
// ImageTables object kept across all tests.
class tst_ImagingFlip : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void headerReaders();
    void pixelColumn_data();
    void pixelColumn();
    void maxFn3_data();
    void maxFn3();

    void turnMatchesQImage_data();
    void turnMatchesQImage();
    void twoByTwo();
    void sectorSumsMatchDirectSum_data();
    void sectorSumsMatchDirectSum();
    void sectorColumnsAt640();
    void sumsOutsideTheGridStartFromZero();
    void pixelTableByInputColumnAndOutputRow();

    void oddPixelCountDropsTheRest();
    void shortLastPixelReadsAsZero();
    void sweepFromTheBufferMatchesTheFile_data();
    void sweepFromTheBufferMatchesTheFile();
    void jpegOriginUnturnedIsRewrittenThroughSecondFile();
    void bitmapUnturnedIsLeftAlone();
    void otherKindDoesNothing();
    void invalidHeaderStops();

    void imagesThatDoNotFit_data();
    void imagesThatDoNotFit();
    void fileErrorsLeaveThePreviousFile();

private:
    // Joins a file name into the current test's temporary directory.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Replaced before every test, so each test starts in an empty directory; the directory it
    // replaces is removed when that QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created once and never reset, so each test runs on tables that earlier images have already
    // filled; sumsOutsideTheGridStartFromZero and shortLastPixelReadsAsZero rely on this.
    std::unique_ptr<ImageTables> m_tables;
};

// QTest calls this before each test function.
void tst_ImagingFlip::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only the first test builds the tables; later tests inherit whatever the previous sweep left
    // in them.
    if (!m_tables)
        m_tables = std::make_unique<ImageTables>();
}

void tst_ImagingFlip::headerReaders()
{
    // Width 0x030201 and height 0x060504 each use three distinct bytes, so a reader that swaps or
    // drops a byte returns a different number.
    QByteArray header = robotlink::test::bitmapHeader(0x030201, 0x060504, 0);
    // Bytes 21 and 25 are the top bytes of the four-byte width and height fields. The readers
    // still return the three-byte values, so they use only the low three bytes.
    header[21] = char(0x7f); // never read
    header[25] = char(0x7f);
    QCOMPARE(getxwidth(header), 0x030201);
    QCOMPARE(getywidth(header), 0x060504);
    // The readers return -1 for 53 bytes, 55 bytes and an empty array, so only a header of exactly
    // 54 bytes is read.
    QCOMPARE(getxwidth(header.left(53)), -1);
    QCOMPARE(getywidth(header + 'x'), -1);
    QCOMPARE(getxwidth(QByteArray()), -1);
}

void tst_ImagingFlip::pixelColumn_data()
{
    // psize is a 1-based byte count into the pixel data; column is the 1-based pixel that byte
    // belongs to, rounding up by threes: bytes 4 and 6 give column 2, byte 7 gives column 3, and 0
    // gives 0.
    QTest::addColumn<qint16>("psize");
    QTest::addColumn<qint32>("column");
    QTest::newRow("first byte") << qint16(1) << 1;
    QTest::newRow("third byte") << qint16(3) << 1;
    QTest::newRow("fourth byte") << qint16(4) << 2;
    QTest::newRow("sixth byte") << qint16(6) << 2;
    QTest::newRow("seventh byte") << qint16(7) << 3;
    QTest::newRow("last byte of 640") << qint16(1920) << 640;
    QTest::newRow("zero") << qint16(0) << 0;
}

void tst_ImagingFlip::pixelColumn()
{
    QFETCH(qint16, psize);
    QFETCH(qint32, column);
    QCOMPARE(d4_compute_x_actual_fn(psize), column);
}

void tst_ImagingFlip::maxFn3_data()
{
    QTest::addColumn<float>("m1");
    QTest::addColumn<float>("max1");
    QTest::addColumn<float>("result");
    QTest::addColumn<Outcome>("outcome");
    // m1 is clamped to max1 and then rounded half to even. So 12.5 gives 12, 13.5 gives 14, and
    // 300 against 254.5 gives 254.
    QTest::newRow("byte unchanged") << 17.0f << 255.0f << 17.0f << Ok;
    QTest::newRow("above the maximum") << 300.0f << 255.0f << 255.0f << Ok;
    QTest::newRow("tie to even down") << 12.5f << 255.0f << 12.0f << Ok;
    QTest::newRow("tie to even up") << 13.5f << 255.0f << 14.0f << Ok;
    QTest::newRow("maximum rounded") << 300.0f << 254.5f << 254.0f << Ok;
    // 40000 fails with Overflow even though 300 against the same maximum is only clamped, so the
    // range check applies to m1 before the clamp.
    QTest::newRow("beyond 16 bits") << 40000.0f << 255.0f << 0.0f << Outcome(ControlError::Code::Overflow);
}

void tst_ImagingFlip::maxFn3()
{
    QFETCH(float, m1);
    QFETCH(float, max1);
    QFETCH(float, result);
    QFETCH(Outcome, outcome);
    // Starts at -1 so that a result that was never assigned shows up in the comparison.
    float got = -1;
    QCOMPARE(failureOf([&] { got = max_fn3(m1, max1); }), outcome);
    // The result is compared only when no failure is expected.
    if (!outcome)
        QCOMPARE(got, result);
}

void tst_ImagingFlip::turnMatchesQImage_data()
{
    QTest::addColumn<qint32>("width");
    QTest::addColumn<qint32>("height");
    // Kind 0 is a bitmap and kind 1 a JPEG origin, as the row names say; both flips are requested,
    // so every row is turned.
    QTest::addColumn<qint16>("imageKind");
    QTest::newRow("4x2 bitmap") << 4 << 2 << qint16(0);
    QTest::newRow("8x6 bitmap") << 8 << 6 << qint16(0);
    QTest::newRow("16x12 JPEG origin") << 16 << 12 << qint16(1);
    QTest::newRow("80x60 bitmap") << 80 << 60 << qint16(0);
}

void tst_ImagingFlip::turnMatchesQImage()
{
    QFETCH(qint32, width);
    QFETCH(qint32, height);
    QFETCH(qint16, imageKind);
    // Widths that are multiples of 4 have no row padding, so QImage writes
    // and reads exactly the rows the sweep works on.
    QImage original(width, height, QImage::Format_RGB32);
    // Each pixel gets distinct channel values that depend on x and y, so any pixel moved to the
    // wrong place changes the image comparison.
    for (qint32 y = 0; y < height; ++y)
        for (qint32 x = 0; x < width; ++x)
            original.setPixel(x, y, qRgb((x * 37 + y) & 0xff, (y * 53 + x * 3) & 0xff, (x * y + 11) & 0xff));
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(original.save(file, "BMP"));
    // 54 + w * h * 3 confirms a 24-bit file with no row padding, which is the layout the sweep
    // expects.
    QCOMPARE(robotlink::test::readFile(file).size(), 54 + width * height * 3);

    FlipRequest request;
    request.imageFile = file;
    request.image2File = path(QStringLiteral("image2.bmp"));
    request.imageKind = imageKind;
    request.jpegFlip = true;
    request.bmpFlip = true;
    request.xSectors = 2;
    request.ySectors = 2;
    // The buffer starts with unrelated bytes, so the comparison below shows that a rewrite
    // replaces it with the file's new contents.
    QByteArray buffer = "as received";
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QVERIFY(outcome.valid);
    QVERIFY(outcome.rewritten);
    QCOMPARE(outcome.geometry.width, width);
    QCOMPARE(outcome.geometry.rows, height);
    QCOMPARE(buffer, robotlink::test::readFile(file));
    // A JPEG-origin turn must not leave the second file behind.
    QVERIFY(!QFile::exists(request.image2File));

    QImage turned(file);
    QVERIFY(!turned.isNull());
    // QImage::mirrored(true, true) is QImage's own 180-degree turn, the reference for the sweep's
    // result.
    QCOMPARE(turned.convertToFormat(QImage::Format_RGB32), original.mirrored(true, true));
}

void tst_ImagingFlip::twoByTwo()
{
    const Rgb A{1, 2, 3}, B{4, 5, 6}, C{7, 8, 9}, D{10, 11, 12};
    const QByteArray bitmap = robotlink::test::makeBitmap(2, 2, [&](qint32 x, qint32 y) {
        return y == 0 ? (x == 0 ? A : B) : (x == 0 ? C : D);
    });
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    FlipRequest request{file, QString(), 0, true, true, 2, 2};
    QByteArray buffer;
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QVERIFY(outcome.rewritten);
    // A 180-degree turn reverses the order of the four pixels while keeping each pixel's three
    // bytes in order: D, C, B, A after the unchanged header.
    const QByteArray expected = bitmap.left(54) + QByteArray("\x0a\x0b\x0c\x07\x08\x09\x04\x05\x06\x01\x02\x03", 12);
    QCOMPARE(robotlink::test::readFile(file), expected);
    QCOMPARE(buffer, expected);
}

void tst_ImagingFlip::sectorSumsMatchDirectSum_data()
{
    QTest::addColumn<qint32>("width");
    QTest::addColumn<qint32>("height");
    QTest::addColumn<qint16>("xs");
    QTest::addColumn<qint16>("ys");
    QTest::addColumn<bool>("flip");
    QTest::newRow("64x48 on 8x8, turned") << 64 << 48 << qint16(8) << qint16(8) << true;
    QTest::newRow("64x48 on 8x8, unturned") << 64 << 48 << qint16(8) << qint16(8) << false;
    QTest::newRow("70x50 on 3x7, uneven sectors") << 70 << 50 << qint16(3) << qint16(7) << true;
    // Here each sector is one pixel wide and one row high, so every pixel has its own sum.
    QTest::newRow("160x120 on 160x120, one pixel each") << 160 << 120 << qint16(160) << qint16(120) << false;
    // 33 on 2 gives a sector width of 16, so column 33 gives (2 - 1) - 2 = -1 and is clamped to
    // sector 0. 17 rows on 2 gives 8, so rows 16 and 17 fall into sector row 2.
    QTest::newRow("33x17 on 2x2") << 33 << 17 << qint16(2) << qint16(2) << false;
}

void tst_ImagingFlip::sectorSumsMatchDirectSum()
{
    QFETCH(qint32, width);
    QFETCH(qint32, height);
    QFETCH(qint16, xs);
    QFETCH(qint16, ys);
    QFETCH(bool, flip);
    // The seed comes from the size, so each row gets different but repeatable pixel data.
    const QByteArray bitmap = robotlink::test::randomBitmap(width, height, unsigned(width * 7 + height));
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    FlipRequest request{file, QString(), 0, true, flip, xs, ys};
    QByteArray buffer;
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QCOMPARE(outcome.geometry.sectorWidth, width / xs);
    QCOMPARE(outcome.geometry.sectorHeight, height / ys);
    const std::vector<qint64> expected = directSums(bitmap, width, height, xs, ys, flip);
    // Only the sector rows the sweep reports as touched are compared, column by column up to xs.
    for (qint32 y = 0; y < outcome.geometry.sectorRowsTouched; ++y)
        for (qint32 x = 0; x < xs; ++x)
            QCOMPARE(qint64(m_tables->sectorSum.at(x, y)), expected[size_t(y) * SectorColumns + size_t(x)]);
}

void tst_ImagingFlip::sectorColumnsAt640()
{
    // Only columns 1, 79, 80 and 640 (1-based) are bright, each with its own value.
    const QByteArray bitmap = robotlink::test::makeBitmap(640, 16, [](qint32 x, qint32) {
        const uchar v = x == 0 ? 1 : x == 78 ? 2 : x == 79 ? 4 : x == 639 ? 8 : 0;
        return Rgb{v, 0, 0};
    });
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    FlipRequest request{file, QString(), 0, true, false, 8, 2};
    QByteArray buffer;
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    // 640 / 8 gives 80. Columns 1 and 79 give 7 - 0 = 7, column 80 gives 7 - 1 = 6, and column 640
    // gives 7 - 8 = -1, clamped to 0.
    QCOMPARE(outcome.geometry.sectorWidth, 80);
    // Rows 1..7 are sector row 0, rows 8..15 row 1, row 16 row 2 (beyond the grid).
    QCOMPARE(m_tables->sectorSum.at(7, 0), 7 * (1 + 2));
    QCOMPARE(m_tables->sectorSum.at(6, 0), 7 * 4);
    QCOMPARE(m_tables->sectorSum.at(0, 0), 7 * 8);
    // Sector row 1 holds the eight rows 8 to 15, so columns 1 and 79 add 8 * (1 + 2).
    QCOMPARE(m_tables->sectorSum.at(7, 1), 8 * 3);
    // Sector row 2 holds only row 16, where column 640 adds its 8.
    QCOMPARE(m_tables->sectorSum.at(0, 2), 8);
    // Sectors 1 to 5 cover columns 160 to 559 (col / 80 from 2 to 6), and all of those columns are
    // dark.
    for (qint32 x = 1; x <= 5; ++x)
        QCOMPARE(m_tables->sectorSum.at(x, 0), 0);
}

void tst_ImagingFlip::sumsOutsideTheGridStartFromZero()
{
    // 16 rows on 2 sector rows: the last row falls into sector row 2, outside
    // the grid. Its sum must be this image's alone, not a running total.
    const QByteArray bitmap = robotlink::test::makeBitmap(8, 16, [](qint32, qint32) { return Rgb{100, 0, 0}; });
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    FlipRequest request{file, QString(), 0, true, false, 2, 2};
    QByteArray buffer;
    // The same image is swept three times; a sum carried over from an earlier sweep would give
    // 1000 and 1500 on the second pass.
    for (int image = 0; image < 3; ++image) {
        jpgflip(request, *m_tables, buffer);
        // Width 8 in 2 sectors of 4: columns 1..3 in sector 1, 4..8 in sector 0.
        QCOMPARE(m_tables->sectorSum.at(0, 2), 100 * 5);
        QCOMPARE(m_tables->sectorSum.at(1, 2), 100 * 3);
    }
}

void tst_ImagingFlip::pixelTableByInputColumnAndOutputRow()
{
    const QByteArray bitmap = robotlink::test::makeBitmap(5, 4, [](qint32 x, qint32 y) {
        // Each pixel's bytes record its input column, its file row and a mix of both, so each
        // entry of the table shows where it came from.
        return Rgb{uchar(x), uchar(y), uchar(10 * x + y)};
    });
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    for (const bool flip : {false, true}) {
        FlipRequest request{file, QString(), 0, true, flip, 2, 2};
        // The original bytes are written back before each pass, so that each pass reads the
        // untouched image.
        QVERIFY(robotlink::test::writeFile(file, bitmap));
        QByteArray buffer;
        jpgflip(request, *m_tables, buffer);
        for (qint32 h = 1; h <= 4; ++h) {
            // Turned, output row h holds file row 4 - h (so h = 1 reads file row 3); unturned, it
            // holds file row h - 1.
            const qint32 fileRow = flip ? 4 - h : h - 1;
            for (qint32 col = 1; col <= 5; ++col) {
                const uchar *p = m_tables->pixelBuffer.pixel(col, h);
                // The table is addressed by input column in both passes: byte 0 is always col - 1,
                // so only the row order changes with the turn.
                QCOMPARE(int(p[0]), col - 1);
                QCOMPARE(int(p[1]), fileRow);
                QCOMPARE(int(p[2]), 10 * (col - 1) + fileRow);
            }
        }
    }
}

void tst_ImagingFlip::oddPixelCountDropsTheRest()
{
    // 10 pixels with width 4: two whole rows; the last two pixels are dropped.
    QByteArray bitmap = robotlink::test::bitmapHeader(4, 2, 30);
    for (int i = 0; i < 30; ++i)
        bitmap.append(char(i + 1));
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    FlipRequest request{file, QString(), 0, true, false, 2, 2};
    request.bmpFlip = true;
    QByteArray buffer;
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QCOMPARE(outcome.geometry.rows, 2);
    // Both the buffer and the rewritten file keep only the header and the 24 bytes of whole rows.
    QCOMPARE(buffer.size(), 54 + 24);
    QCOMPARE(robotlink::test::readFile(file).size(), 54 + 24);
    // The first output pixel is the last whole pixel: bytes 22, 23, 24.
    QCOMPARE(buffer.mid(54, 3), QByteArray("\x16\x17\x18", 3));
}

void tst_ImagingFlip::shortLastPixelReadsAsZero()
{
    // 3 rows of 4 pixels less one byte: the pixel count rounds up to 12, so
    // the last pixel's third byte is not in the file and counts as 0.
    QByteArray bitmap = robotlink::test::bitmapHeader(4, 3, 35);
    for (int i = 0; i < 35; ++i)
        bitmap.append(char(i + 1));
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    // The scratch buffer held bright bytes from an earlier image.
    m_tables->fileBytes.resize(4096);
    std::fill_n(m_tables->fileBytes.data(), 4096, char(0xee));
    FlipRequest request{file, QString(), 0, true, true, 2, 3};
    QByteArray buffer;
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QCOMPARE(outcome.geometry.rows, 3);
    QCOMPARE(buffer.size(), 54 + 36);
    // Turned, the first output pixel is the last one in the file: bytes 34 and 35 (0x22, 0x23) and
    // then the missing byte as 0.
    QCOMPARE(buffer.mid(54, 3), QByteArray("\x22\x23\x00", 3));
    // Column 4 of output row 1 is that same last pixel in the table.
    QCOMPARE(int(m_tables->pixelBuffer.pixel(4, 1)[2]), 0);
}

void tst_ImagingFlip::sweepFromTheBufferMatchesTheFile_data()
{
    QTest::addColumn<QByteArray>("bitmap");
    QTest::addColumn<bool>("flip");
    const QByteArray whole = robotlink::test::makeBitmap(7, 5, [](qint32 x, qint32 y) {
        return Rgb{uchar(x * 31 + y), uchar(y * 17), uchar(x ^ y)};
    });
    QTest::newRow("turned") << whole << true;
    QTest::newRow("unturned") << whole << false;
    // Two bytes short of the last pixel, as in shortLastPixelReadsAsZero.
    QTest::newRow("last pixel short") << whole.chopped(2) << true;
    // Five extra bytes after the last whole pixel, which the sweep must ignore.
    QTest::newRow("surplus after the pixels") << whole + QByteArray(5, 'x') << true;
}

// The same image swept from the received bytes and from its file: the same
// file, bytes, pixel table and sector sums.
void tst_ImagingFlip::sweepFromTheBufferMatchesTheFile()
{
    QFETCH(QByteArray, bitmap);
    QFETCH(bool, flip);
    const auto sweep = [&](bool fromBuffer, QByteArray &buffer, ImageTables &tables) {
        // The buffer's file is not there at all: the sweep must not read it.
        const QString file = path(fromBuffer ? QStringLiteral("buffer.bmp") : QStringLiteral("file.bmp"));
        // Only the run from the file writes its input; the buffer run's file name is never written
        // beforehand.
        if (!fromBuffer && !robotlink::test::writeFile(file, bitmap))
            return FlipOutcome();
        FlipRequest request{file, QString(), 0, true, flip, 3, 2};
        // Makes the sweep take the image from the buffer instead of opening the file.
        request.bufferIsFile = fromBuffer;
        buffer = bitmap;
        const FlipOutcome outcome = jpgflip(request, tables, buffer);
        return outcome;
    };
    QByteArray fromFile, fromBuffer;
    // Separate tables, so the buffer run cannot reuse anything the file run left behind.
    auto other = std::make_unique<ImageTables>();
    const FlipOutcome a = sweep(false, fromFile, *m_tables);
    const FlipOutcome b = sweep(true, fromBuffer, *other);
    QVERIFY(a.valid && b.valid);
    QCOMPARE(b.rewritten, a.rewritten);
    // A bitmap is rewritten exactly when it is turned.
    QCOMPARE(b.rewritten, flip);
    QCOMPARE(b.header, a.header);
    QCOMPARE(b.geometry.rows, a.geometry.rows);
    QCOMPARE(fromBuffer, fromFile);
    // Only a turned sweep writes buffer.bmp, so the two files are compared only then.
    if (flip)
        QCOMPARE(robotlink::test::readFile(path(QStringLiteral("buffer.bmp"))),
                 robotlink::test::readFile(path(QStringLiteral("file.bmp"))));
    for (qint32 y = 1; y <= a.geometry.rows; ++y)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(other->pixelBuffer.row(y)), 7 * 3),
                 QByteArray(reinterpret_cast<const char *>(m_tables->pixelBuffer.row(y)), 7 * 3));
    // Sector rows 0 to 2 and columns 0 to 3 cover the 3 x 2 grid plus the row and column just
    // beyond it.
    for (qint32 sy = 0; sy <= 2; ++sy)
        for (qint32 sx = 0; sx <= 3; ++sx)
            QCOMPARE(other->sectorSum.at(sx, sy), m_tables->sectorSum.at(sx, sy));
}

void tst_ImagingFlip::jpegOriginUnturnedIsRewrittenThroughSecondFile()
{
    const QByteArray bitmap = robotlink::test::randomBitmap(8, 4, 3);
    QByteArray withTail = bitmap + "xy"; // not a whole pixel: dropped by the rewrite
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, withTail));
    // A JPEG origin with neither flip set is still rewritten, going through the second file.
    FlipRequest request{file, path(QStringLiteral("image2.bmp")), 1, false, false, 2, 2};
    QByteArray buffer = withTail;
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QVERIFY(outcome.rewritten);
    // The rewrite drops the incomplete tail, leaving exactly the original bitmap in both the file
    // and the buffer.
    QCOMPARE(robotlink::test::readFile(file), bitmap);
    QCOMPARE(buffer, bitmap);
    // The second file is gone once the rewrite is done.
    QVERIFY(!QFile::exists(request.image2File));
}

void tst_ImagingFlip::bitmapUnturnedIsLeftAlone()
{
    const QByteArray bitmap = robotlink::test::makeBitmap(8, 4, [](qint32, qint32) { return Rgb{9, 0, 0}; });
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    // The modification time shows whether the file was written at all.
    const QDateTime before = QFileInfo(file).lastModified();
    FlipRequest request{file, path(QStringLiteral("image2.bmp")), 0, true, false, 2, 2};
    QByteArray buffer = "as received";
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QVERIFY(outcome.valid);
    QVERIFY(!outcome.rewritten);
    QCOMPARE(buffer, QByteArray("as received"));
    QCOMPARE(robotlink::test::readFile(file), bitmap);
    QCOMPARE(QFileInfo(file).lastModified(), before);
    // Sector 0 holds columns 4..8, sector row 0 only row 1.
    QCOMPARE(m_tables->sectorSum.at(0, 0), 9 * 5 * 1);
    // Even without a rewrite, the sweep still fills the pixel table down to its last row and
    // column.
    QCOMPARE(int(m_tables->pixelBuffer.pixel(8, 4)[0]), 9);
}

void tst_ImagingFlip::otherKindDoesNothing()
{
    // Kind 2 on a file that does not exist: the sweep neither runs nor reports a file error, so it
    // never opens the file.
    FlipRequest request{path(QStringLiteral("missing.bmp")), QString(), 2, true, true, 2, 2};
    QByteArray buffer = "kept";
    const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
    QVERIFY(!outcome.ran);
    QCOMPARE(buffer, QByteArray("kept"));
}

void tst_ImagingFlip::invalidHeaderStops()
{
    const QString file = path(QStringLiteral("image.bmp"));
    // A header with width 0, and 40 bytes that are shorter than a header; both are read but marked
    // invalid, and neither the buffer nor the file changes.
    for (const QByteArray &bytes : {robotlink::test::bitmapHeader(0, 4, 24) + QByteArray(24, 'p'),
                                    QByteArray(40, 'h')}) {
        QVERIFY(robotlink::test::writeFile(file, bytes));
        FlipRequest request{file, QString(), 0, true, true, 2, 2};
        QByteArray buffer = "kept";
        const FlipOutcome outcome = jpgflip(request, *m_tables, buffer);
        QVERIFY(outcome.ran);
        QVERIFY(!outcome.valid);
        QCOMPARE(buffer, QByteArray("kept"));
        QCOMPARE(robotlink::test::readFile(file), bytes);
    }
}

void tst_ImagingFlip::imagesThatDoNotFit_data()
{
    QTest::addColumn<qint32>("width");
    QTest::addColumn<qint32>("height");
    QTest::addColumn<qint16>("xs");
    QTest::addColumn<qint16>("ys");
    QTest::addColumn<Outcome>("outcome");
    // 1600 columns fit the tables and 1601 fail with Subscript; the same limit applies to rows.
    QTest::newRow("1600 wide fits") << 1600 << 2 << qint16(2) << qint16(2) << Ok;
    QTest::newRow("1601 wide") << 1601 << 2 << qint16(2) << qint16(2) << Outcome(ControlError::Code::Subscript);
    QTest::newRow("1601 rows") << 1 << 1601 << qint16(1) << qint16(2) << Outcome(ControlError::Code::Subscript);
    // 7 / 8 gives a sector width of 0, so the sector division fails with DivisionByZero.
    QTest::newRow("sector narrower than a pixel")
        << 7 << 16 << qint16(8) << qint16(2) << Outcome(ControlError::Code::DivisionByZero);
    QTest::newRow("sector shorter than a row")
        << 16 << 7 << qint16(2) << qint16(8) << Outcome(ControlError::Code::DivisionByZero);
    // 600 / 480 gives 1, so output row 600 reaches sector row 600 and fails. With 480 rows the
    // highest sector row is 480, which still fits.
    QTest::newRow("sector row beyond the table")
        << 4 << 600 << qint16(2) << qint16(480) << Outcome(ControlError::Code::Subscript);
    QTest::newRow("480 rows on 480 sector rows fits") << 4 << 480 << qint16(2) << qint16(480) << Ok;
}

void tst_ImagingFlip::imagesThatDoNotFit()
{
    QFETCH(qint32, width);
    QFETCH(qint32, height);
    QFETCH(qint16, xs);
    QFETCH(qint16, ys);
    QFETCH(Outcome, outcome);
    const QByteArray bitmap = robotlink::test::randomBitmap(width, height, 5);
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    FlipRequest request{file, path(QStringLiteral("image2.bmp")), 1, true, true, xs, ys};
    QByteArray buffer = "as received";
    QCOMPARE(failureOf([&] { jpgflip(request, *m_tables, buffer); }), outcome);
    // A failed sweep leaves the file and the buffer as they were and creates no second file.
    if (outcome) {
        QCOMPARE(robotlink::test::readFile(file), bitmap);
        QCOMPARE(buffer, QByteArray("as received"));
        QVERIFY(!QFile::exists(request.image2File));
    }
}

void tst_ImagingFlip::fileErrorsLeaveThePreviousFile()
{
    QByteArray buffer = "kept";
    FlipRequest missing{path(QStringLiteral("missing.bmp")), QString(), 0, true, true, 2, 2};
    QCOMPARE(failureOf([&] { jpgflip(missing, *m_tables, buffer); }), Outcome(ControlError::Code::FileError));

    const QByteArray bitmap = robotlink::test::randomBitmap(8, 4, 9);
    const QString file = path(QStringLiteral("image.bmp"));
    QVERIFY(robotlink::test::writeFile(file, bitmap));
    // The second file cannot be created in a directory that does not exist; the error leaves the
    // bitmap and the buffer from the earlier failure untouched.
    FlipRequest unwritable{file, path(QStringLiteral("no/such/dir/image2.bmp")), 1, true, true, 2, 2};
    QCOMPARE(failureOf([&] { jpgflip(unwritable, *m_tables, buffer); }), Outcome(ControlError::Code::FileError));
    QCOMPARE(robotlink::test::readFile(file), bitmap);
    QCOMPARE(buffer, QByteArray("kept"));

}

// Runs the slots without creating a QApplication.
QTEST_APPLESS_MAIN(tst_ImagingFlip)
#include "tst_imaging_flip.moc"
