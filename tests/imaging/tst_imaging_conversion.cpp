// JPEG to bitmap: the conversion's file against the bitmap of the picture as
// the picture services decode it, byte for byte, for colour, grey,
// progressive, odd-sized and damaged JPEGs and for a picture that is no JPEG;
// pictures above the tables' side are refused before they are decoded. A
// bitmap read directly gives the picture the picture services read.

#include "controlerrortest.h"

#include "bitmapconversion.h"
#include "imagefiles.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace robotlink::imaging;
using robotlink::ControlError;

namespace {

// Gradients under noise, in colour or in grey.
QImage scene(int w, int h, QImage::Format format)
{
    // The picture is drawn in RGB32 and only converted at the end, so a grey row gets the same
    // pattern reduced to one channel by convertToFormat.
    QImage picture(w, h, QImage::Format_RGB32);
    // A fixed seed makes every call with the same size and format give the same pixels, so each
    // row's picture is the same on every run.
    std::mt19937 random(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Noise runs from 0 to 23. The & 0xff wraps each channel into 0..255; for example, x =
            // 100 with noise 5 gives (300 + 5) & 0xff = 49.
            const int noise = int(random() % 24);
            picture.setPixel(x, y, qRgb((x * 3 + noise) & 0xff, (y * 2 + noise) & 0xff, ((x + y) / 3) & 0xff));
        }
    return picture.convertToFormat(format);
}

QByteArray encoded(const QImage &picture, const char *format, int quality = 90, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // Progressive scan and optimized write go on and off together, so only the progressive row
    // gets both.
    writer.setProgressiveScanWrite(progressive);
    writer.setOptimizedWrite(progressive);
    writer.write(picture);
    return bytes;
}

// The same JPEG with its frame header announcing side x side pixels.
QByteArray announcing(QByteArray jpeg, quint16 side)
{
    // In a JPEG frame header, the two-byte marker is followed by a two-byte length and a precision
    // byte, then height at +5 and width at +7, each big-endian. Only the baseline FF C0 marker is
    // searched, which matches the non-progressive JPEG this is given.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    for (const qsizetype at : {sof + 5, sof + 7}) {
        // The side 5600 is 0x15E0, so the high byte 0x15 goes first and then 0xE0.
        jpeg[at] = char(side >> 8);
        jpeg[at + 1] = char(side & 0xFF);
    }
    return jpeg;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes value little-endian, as bitmap header fields are stored. For example, -30 becomes E2 FF
// FF FF.
void put32(QByteArray &bytes, int at, qint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((quint32(value) >> (8 * i)) & 0xFF);
}

} // namespace

class tst_ImagingConversion : public QObject
{
    Q_OBJECT

private slots:
    void matchesPictureServices_data();
    void matchesPictureServices();
    void refusesAboveTheTables();
    void bitmapReadAsPictureServices_data();
    void bitmapReadAsPictureServices();

private:
    // All rows share one folder and overwrite the same picture.jpg and picture.bmp. The folder is
    // removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // One conversion for all rows, as the reception keeps one.
    BitmapConversion m_conversion;
};

void tst_ImagingConversion::matchesPictureServices_data()
{
    QTest::addColumn<QByteArray>("source");
    const QImage colour = scene(1600, 1200, QImage::Format_RGB32);
    // This quality-75 encoding is reused below for the truncated rows, so they are cut from a real
    // stream.
    const QByteArray big = encoded(colour, "JPEG", 75);
    QTest::newRow("1600x1200 colour") << big;
    QTest::newRow("33x17 colour, rows padded") << encoded(scene(33, 17, QImage::Format_RGB32), "JPEG");
    QTest::newRow("1x1 colour") << encoded(scene(1, 1, QImage::Format_RGB32), "JPEG");
    QTest::newRow("101x67 grey") << encoded(scene(101, 67, QImage::Format_Grayscale8), "JPEG");
    QTest::newRow("640x480 progressive") << encoded(scene(640, 480, QImage::Format_RGB32), "JPEG", 60, true);
    QTest::newRow("321x241 quality 100") << encoded(scene(321, 241, QImage::Format_RGB32), "JPEG", 100);
    // Half the stream keeps the headers but loses part of the scan data. The 600-byte row below
    // keeps little more than the headers.
    QTest::newRow("1600x1200 cut short") << big.left(big.size() / 2);
    QTest::newRow("header only") << big.left(600);
    QTest::newRow("JPEG marker then noise") << QByteArray("\xFF\xD8\xFF\xE0 not a picture", 19);
    // The PNG bytes are saved under a .jpg name. Whatever QImageReader makes of them decides which
    // branch of the test applies.
    QTest::newRow("PNG") << encoded(scene(45, 30, QImage::Format_RGB32), "PNG");
}

void tst_ImagingConversion::matchesPictureServices()
{
    QFETCH(QByteArray, source);
    const QString sourceFile = m_dir.filePath(QStringLiteral("picture.jpg"));
    const QString target = m_dir.filePath(QStringLiteral("picture.bmp"));
    writeFile(sourceFile, source);
    // Removes the bitmap left by the previous row, so the existence check in the failure branch
    // reflects only this row's conversion.
    QFile::remove(target);

    QImageReader reader(sourceFile);
    // With auto-transform off, any orientation tag is not applied, so the expected picture keeps
    // the stored orientation.
    reader.setAutoTransform(false);
    QImage picture;
    // When the picture services cannot decode the file, the conversion must throw ProviderError
    // and must not leave a bitmap behind.
    if (!reader.read(&picture)) {
        QCOMPARE(robotlink::test::errorCodeOf([&] { m_conversion.convert(sourceFile, target); }),
                 ControlError::Code::ProviderError);
        QVERIFY(!QFile::exists(target));
        return;
    }
    QByteArray expected;
    // Both sides go through the same encode, so the comparison checks only that the conversion
    // decodes as QImageReader does.
    BitmapConversion::encode(picture, expected);
    m_conversion.convert(sourceFile, target);
    const QByteArray converted = readFile(target);
    // Sizes are compared first so a mismatch reports two lengths. QVERIFY is used for the contents
    // to avoid printing megabytes of bytes.
    QCOMPARE(converted.size(), expected.size());
    QVERIFY(converted == expected);
    QCOMPARE(m_conversion.size(), picture.size());
}

void tst_ImagingConversion::refusesAboveTheTables()
{
    const QString sourceFile = m_dir.filePath(QStringLiteral("huge.jpg"));
    const QString target = m_dir.filePath(QStringLiteral("huge.bmp"));
    // A 16x16 JPEG claims 5600x5600 in its header, so refusal must come from the header alone.
    writeFile(sourceFile, announcing(encoded(scene(16, 16, QImage::Format_RGB32), "JPEG"), 5600));
    QFile::remove(target);
    QCOMPARE(robotlink::test::errorCodeOf([&] { m_conversion.convert(sourceFile, target); }),
             ControlError::Code::ProviderError);
    QVERIFY(!QFile::exists(target));

    // A file past 16 MiB is refused before it is read (a sparse file: no disk spent).
    QFile large(sourceFile);
    QVERIFY(large.open(QIODevice::ReadWrite));
    // The file grows to 64 MiB, which is past the limit of 16 MiB - 1 = 16777215 bytes that the
    // message must name.
    QVERIFY(large.resize(qint64(64) << 20));
    large.close();
    // If convert does not throw, what stays empty and the find check fails, reporting an empty
    // message.
    std::string what;
    try {
        m_conversion.convert(sourceFile, target);
    } catch (const ControlError &e) {
        QCOMPARE(e.code(), ControlError::Code::ProviderError);
        what = e.what();
    }
    QVERIFY2(what.find("larger than 16777215 bytes") != std::string::npos, what.c_str());
    QVERIFY(!QFile::exists(target));
}

void tst_ImagingConversion::bitmapReadAsPictureServices_data()
{
    QTest::addColumn<QByteArray>("bitmap");
    // The picture services leave the rows a short file lacks undefined: only
    // the rows it holds (the lowest, rows being stored bottom-up) are compared.
    QTest::addColumn<int>("missingRows");
    const auto plain = [](int w, int h) {
        QByteArray bytes;
        BitmapConversion::encode(scene(w, h, QImage::Format_RGB32), bytes);
        return bytes;
    };
    QTest::newRow("1600x1200") << plain(1600, 1200) << 0;
    for (const int w : {1, 2, 3, 5, 16, 17, 21, 33})
        QTest::addRow("%dx3, rows padded to %d bytes", w, (w * 3 + 3) / 4 * 4) << plain(w, 3) << 0;
    QByteArray noResolution = plain(40, 30);
    // Offsets 38 and 42 hold the horizontal and vertical resolution in pixels per metre. Both are
    // zeroed here, and the last two comparisons check that each reader treats zero the same way.
    put32(noResolution, 38, 0);
    put32(noResolution, 42, 0);
    QTest::newRow("no resolution") << noResolution << 0;
    QByteArray topDown = plain(40, 30);
    // Offset 22 is the height. A negative height stores the same rows top-down.
    put32(topDown, 22, -30);
    QTest::newRow("rows top-down") << topDown << 0;
    // 40 pixels make 120 bytes per row, already a multiple of four. 29 of the 30 rows remain, and
    // since rows are stored bottom-up, the missing one is the top row.
    QTest::newRow("cut short") << plain(40, 30).left(54 + 120 * 29) << 1;
    QByteArray palette = plain(40, 30);
    // Offset 46 is the number of colours used. It is set to 2 although no palette follows the
    // header.
    put32(palette, 46, 2);
    QTest::newRow("palette announced") << palette << 0;
    QTest::newRow("32-bit bitmap") << encoded(scene(20, 10, QImage::Format_ARGB32), "BMP") << 0;
}

void tst_ImagingConversion::bitmapReadAsPictureServices()
{
    QFETCH(QByteArray, bitmap);
    QFETCH(int, missingRows);
    const QString file = m_dir.filePath(QStringLiteral("picture.bmp"));
    writeFile(file, bitmap);
    QImageReader reader(file);
    reader.setAutoTransform(false);
    QImage expected;
    PageArray<char> fileBytes;
    // A file Qt cannot read must make loadPicture throw FileError.
    if (!reader.read(&expected)) {
        QImage read;
        QCOMPARE(robotlink::test::errorCodeOf([&] { loadPicture(file, fileBytes, read); }),
                 ControlError::Code::FileError);
        return;
    }
    // loadPicture is expected to give RGB32, and the format comparison below checks exactly that.
    expected.convertTo(QImage::Format_RGB32);
    QImage read;
    loadPicture(file, fileBytes, read);
    QCOMPARE(read.format(), expected.format());
    QCOMPARE(read.size(), expected.size());
    // With one row missing, rows 1 to 29 are compared and row 0 is skipped.
    const QRect held(0, missingRows, read.width(), read.height() - missingRows);
    QCOMPARE(read.copy(held), expected.copy(held));
    QCOMPARE(read.dotsPerMeterX(), expected.dotsPerMeterX());
    QCOMPARE(read.dotsPerMeterY(), expected.dotsPerMeterY());
}

QTEST_GUILESS_MAIN(tst_ImagingConversion)
#include "tst_imaging_conversion.moc"
