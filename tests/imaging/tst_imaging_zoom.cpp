// Digital zoom: interpolation values, factor and region rules, the two
// stages against a plain model of them, edges, cells of earlier images, the
// output rows, the file names, and the time-budget yield.

#include "controlerrortest.h"

#include "digitalzoom.h"
#include "imagetables.h"
#include "yieldbudget.h"
#include "zoomoutput.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace robotlink::imaging;
using robotlink::ControlError;

namespace {

using PixelFn = std::function<uchar(qint32 c, qint32 x, qint32 y)>; // 1-based x, y

// Writes all three colour bytes of each pixel in the width-by-rows area, with the 1-based x and y
// that pixelBuffer takes. Cells outside that area keep whatever an earlier test left, and
// noCellsOfAnEarlierImage depends on that.
void fillPixels(ImageTables &t, qint32 width, qint32 rows, const PixelFn &pixel)
{
    for (qint32 y = 1; y <= rows; ++y)
        for (qint32 x = 1; x <= width; ++x)
            for (qint32 c = 0; c < 3; ++c)
                t.pixelBuffer.pixel(x, y)[c] = pixel(c, x, y);
}

// The zoom written out as plainly as it reads: per pixel, per colour, with
// fn_linear, the nearest existing neighbour at every edge, and 0 for output
// cells no stage produced. Returns the output rows.
QByteArray modelZoom(qint32 W, qint32 H, qint16 f, qint16 sx, qint16 sy, bool reverse, const PixelFn &pixel)
{
    // The region comes from the same zoomRegion the zoom itself calls, so this model checks only
    // the two stages and the output rows. The region arithmetic has its own rows in region().
    const ZoomRegion region = zoomRegion(W, H, f, sx, sy, reverse);
    // Each region column becomes f stage columns. At 640 by 4 with region columns 1 to 160, the
    // stage is 640 columns wide.
    const qint32 cols = (region.lastColumn - region.firstColumn + 1) * f;
    const qint32 stageRows = region.lastRow - region.firstRow + 1;
    // One spare cell on every side keeps the 1-based q and r inside the buffer. The zero fill
    // stands for stage cells that the first stage never writes.
    std::vector<uchar> stage(size_t(cols + 2) * (stageRows + 2) * 3, 0);
    auto S = [&](qint32 c, qint32 q, qint32 r) -> uchar & { return stage[(size_t(r) * (cols + 2) + q) * 3 + c]; };
    qint32 r = 1;
    // First stage, across: source column x yields f values stepping from pixel x toward pixel x +
    // 1. Because x + 1 is held at W, the image's last column blends with itself. Columns 10 and 20
    // by 4 give 10, 12, 15, 17.
    for (qint32 y = region.firstRow; y <= region.lastRow; ++y, ++r) {
        qint32 q = 1;
        for (qint32 x = region.firstColumn; x <= region.lastColumn; ++x)
            for (qint32 k = 1; k <= f; ++k, ++q)
                for (qint32 c = 0; c < 3; ++c)
                    S(c, q, r) = fn_linear(pixel(c, x, y), pixel(c, std::min(x + 1, W), y), f, k - 1);
    }
    // Output columns past the stage width repeat its last column. In the 16x16 by 3 row only 15
    // columns are produced, so output column 16 copies column 15.
    const qint32 producedCols = std::min(cols, W);
    // Rows are indexed up to f times bands, and rounding can push that past H. The output loop
    // reads at most H rows, and rows that no band writes stay 0.
    std::vector<int> result(size_t(W + 1) * (MaxSide + 32) * 3, 0);
    auto R = [&](qint32 c, qint32 i, qint32 y) -> int & { return result[(size_t(y) * (W + 1) + i) * 3 + c]; };
    // bands is H / f rounded to nearest. 22 by 4 gives 6 bands and 24 rows, while 100 by 16 gives
    // 6 bands and 96 rows, leaving rows 97 to 100 at 0.
    const qint32 bands = qint32(std::nearbyint(double(H) / f));
    // Second stage, down: band F fills f rows from stage row F toward row F + 1, both held at the
    // last stage row. Bands beyond the stage therefore repeat that row.
    for (qint32 i = 1; i <= W; ++i)
        for (qint32 F = 1; F <= bands; ++F)
            for (qint32 G = 1; G <= f; ++G)
                for (qint32 c = 0; c < 3; ++c) {
                    const qint32 col = std::min(i, producedCols);
                    R(c, i, f * (F - 1) + G) = fn_linear(S(c, col, std::min(F, stageRows)),
                                                         S(c, col, std::min(F + 1, stageRows)), f, G - 1);
                }
    // Both sides are cut down to a multiple of 4, so 21x14 gives a 20x12 output.
    const qint32 zw = W - W % 4;
    const qint32 zh = H - H % 4;
    QByteArray out;
    for (qint32 i = 1; i <= zh; ++i)
        for (qint32 n = 1; n <= zw; ++n) {
            // Reversal mirrors each row: with zw = 8, the first output pixel is column 8 and the
            // last is column 1.
            const qint32 j = reverse ? zw - n + 1 : n;
            for (qint32 c = 0; c < 3; ++c)
                out.append(char(R(c, j, i)));
        }
    return out;
}

// Runs the zoom and then the output step on the shared tables. It passes a header of HeaderSize
// bytes and cuts it off again, so the result lines up byte for byte with modelZoom.
QByteArray runZoom(ImageTables &t, qint32 W, qint32 H, qint16 f, qint16 sx, qint16 sy, bool reverse)
{
    YieldBudget budget;
    digital_zoom(t, W, H, f, sx, sy, reverse, budget);
    QByteArray out;
    digital_create_str_interpol(t, QByteArray(HeaderSize, 'H'), W, H, reverse, out, budget);
    return out.mid(HeaderSize);
}

} // namespace

// One ImageTables is built in initTestCase and shared by every test, and nothing clears it between
// tests. Each test therefore refills the pixels it reads.
class tst_ImagingZoom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void linearValues_data();
    void linearValues();
    void linearRefusesZeroDivisor();
    void factor_data();
    void factor();
    void regionNumbersAreClamped();
    void region_data();
    void region();

    void zoomMatchesModel_data();
    void zoomMatchesModel();
    void rampValues();
    void noCellsOfAnEarlierImage_data();
    void noCellsOfAnEarlierImage();
    void outputKeepsHeaderAndClearsResult();
    void refusesWhatItCannotZoom();

    void yieldsOnATimeBudget();

private:
    std::unique_ptr<ImageTables> t;
};

void tst_ImagingZoom::initTestCase()
{
    t = std::make_unique<ImageTables>();
}

// Each row gives endpoints a and b, divisor d, and the values expected at steps 0, 1, 2 and so on.
// Results are cut toward zero: 10 + (20 - 10) / 4 * 1 = 12.5 gives 12. Going down, 20 + (10 - 20)
// / 4 * 1 = 17.5 gives 17, and 255 / 2 = 127.5 gives 127.
void tst_ImagingZoom::linearValues_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<float>("d");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("10 to 20 by 4") << 10 << 20 << 4.0f << QList<int>{10, 12, 15, 17};
    QTest::newRow("20 to 10 by 4") << 20 << 10 << 4.0f << QList<int>{20, 17, 15, 12};
    QTest::newRow("flat") << 7 << 7 << 3.0f << QList<int>{7, 7, 7};
    QTest::newRow("full range by 2") << 0 << 255 << 2.0f << QList<int>{0, 127};
    // (122 - 0) / 14 * 7 is 61 exactly; a double division rounds it to 60.99...
    QTest::newRow("exact half way by 14")
        << 0 << 122 << 14.0f << QList<int>{0, 8, 17, 26, 34, 43, 52, 61, 69, 78, 87, 95, 104, 113};
}

void tst_ImagingZoom::linearValues()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(float, d);
    QFETCH(QList<int>, values);
    for (int k = 0; k < values.size(); ++k)
        QCOMPARE(int(fn_linear(uchar(a), uchar(b), d, float(k))), values[k]);
    // Step 1.5 gives 100 / 4 * 1.5 = 37.5, which is cut to 37.
    QCOMPARE(int(fn_linear(0, 100, 4.0f, 1.5f)), 37); // a fractional step is computed as written
}

// Divisor 0 raises DivisionByZero. 200 + (250 - 200) / 1 * 2 = 300 does not fit a byte, so it
// raises Overflow rather than wrapping.
void tst_ImagingZoom::linearRefusesZeroDivisor()
{
    QCOMPARE(robotlink::test::errorCodeOf([] { fn_linear(1, 2, 0.0f, 1.0f); }), ControlError::Code::DivisionByZero);
    QCOMPARE(robotlink::test::errorCodeOf([] { fn_linear(200, 250, 1.0f, 2.0f); }), ControlError::Code::Overflow);
}

// The rows fix the edges of the mapping: 288 is the largest zoom still giving 16. 289 falls back
// to 2, and so do 0, 3, 4 and negative values down to the qint16 minimum.
void tst_ImagingZoom::factor_data()
{
    QTest::addColumn<qint16>("zoom");
    QTest::addColumn<qint16>("factor");
    QTest::newRow("16") << qint16(16) << qint16(4);
    QTest::newRow("15") << qint16(15) << qint16(3);
    QTest::newRow("0") << qint16(0) << qint16(2);
    QTest::newRow("3") << qint16(3) << qint16(2);
    QTest::newRow("4") << qint16(4) << qint16(2);
    QTest::newRow("256") << qint16(256) << qint16(16);
    QTest::newRow("288") << qint16(288) << qint16(16);
    QTest::newRow("289") << qint16(289) << qint16(2);
    QTest::newRow("-1") << qint16(-1) << qint16(2);
    QTest::newRow("-32768") << qint16(-32768) << qint16(2);
}

void tst_ImagingZoom::factor()
{
    QFETCH(qint16, zoom);
    QFETCH(qint16, factor);
    QCOMPARE(zoomFactor(zoom), factor);
}

// Region numbers are held to 1 through the count given: 7 becomes 4, and 0 or -3 become 1.
void tst_ImagingZoom::regionNumbersAreClamped()
{
    QCOMPARE(clampRegion(7, 4), qint16(4));
    QCOMPARE(clampRegion(0, 4), qint16(1));
    QCOMPARE(clampRegion(-3, 4), qint16(1));
    QCOMPARE(clampRegion(3, 4), qint16(3));
}

// Every row uses a 640x480 image, with columns counted from the left and rows from the bottom. By
// 4, sy 1 is rows 361 to 480 and sy 4 is rows 1 to 120. Reversal mirrors the column range, so sx 1
// becomes columns 481 to 640.
void tst_ImagingZoom::region_data()
{
    QTest::addColumn<qint16>("f");
    QTest::addColumn<qint16>("sx");
    QTest::addColumn<qint16>("sy");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QList<qint32>>("expected"); // first/last column, first/last row
    QTest::newRow("1,1") << qint16(4) << qint16(1) << qint16(1) << false << QList<qint32>{1, 160, 361, 480};
    QTest::newRow("1,1 reversed") << qint16(4) << qint16(1) << qint16(1) << true << QList<qint32>{481, 640, 361, 480};
    QTest::newRow("4,4") << qint16(4) << qint16(4) << qint16(4) << false << QList<qint32>{481, 640, 1, 120};
    QTest::newRow("by 3: 2,2") << qint16(3) << qint16(2) << qint16(2) << false << QList<qint32>{214, 427, 161, 320};
    QTest::newRow("by 7: 1,7") << qint16(7) << qint16(1) << qint16(7) << false << QList<qint32>{1, 91, 1, 69};
}

void tst_ImagingZoom::region()
{
    QFETCH(qint16, f);
    QFETCH(qint16, sx);
    QFETCH(qint16, sy);
    QFETCH(bool, reverse);
    QFETCH(QList<qint32>, expected);
    const ZoomRegion r = zoomRegion(640, 480, f, sx, sy, reverse);
    QCOMPARE((QList<qint32>{r.firstColumn, r.lastColumn, r.firstRow, r.lastRow}), expected);
}

// The rows pick sizes where the stage is narrower or shorter than the output, and where bands end
// before the last rows. They also include 1600 wide, the widest accepted, since
// refusesWhatItCannotZoom refuses 1601.
void tst_ImagingZoom::zoomMatchesModel_data()
{
    QTest::addColumn<qint32>("W");
    QTest::addColumn<qint32>("H");
    QTest::addColumn<qint16>("f");
    QTest::addColumn<qint16>("sx");
    QTest::addColumn<qint16>("sy");
    QTest::addColumn<bool>("reverse");
    QTest::newRow("160x120 by 4, 1,1") << 160 << 120 << qint16(4) << qint16(1) << qint16(1) << false;
    QTest::newRow("160x120 by 4, 4,4 reversed") << 160 << 120 << qint16(4) << qint16(4) << qint16(4) << true;
    QTest::newRow("64x48 by 2, 2,1") << 64 << 48 << qint16(2) << qint16(2) << qint16(1) << false;
    QTest::newRow("80x60 by 5, 3,2") << 80 << 60 << qint16(5) << qint16(3) << qint16(2) << false;
    QTest::newRow("16x16 by 3: columns past the stage") << 16 << 16 << qint16(3) << qint16(1) << qint16(1) << false;
    QTest::newRow("30x22 by 4: rows past the stage") << 30 << 22 << qint16(4) << qint16(2) << qint16(3) << false;
    QTest::newRow("100x100 by 16: rows no stage reaches") << 100 << 100 << qint16(16) << qint16(16) << qint16(16) << false;
    QTest::newRow("1600x16 by 4: last column of the table") << 1600 << 16 << qint16(4) << qint16(4) << qint16(2) << false;
    QTest::newRow("1600x1600 by 3, reversed") << 1600 << 1600 << qint16(3) << qint16(1) << qint16(3) << true;
}

void tst_ImagingZoom::zoomMatchesModel()
{
    QFETCH(qint32, W);
    QFETCH(qint32, H);
    QFETCH(qint16, f);
    QFETCH(qint16, sx);
    QFETCH(qint16, sy);
    QFETCH(bool, reverse);
    // Seeded from the row's own numbers, so each row gets a fixed random image and a failure
    // repeats exactly.
    std::mt19937 random(unsigned(W + H + f));
    std::vector<uchar> image(size_t(W) * H * 3);
    for (uchar &b : image)
        b = uchar(random());
    // The model reads the same bytes fillPixels wrote, so both sides zoom one image.
    const PixelFn pixel = [&](qint32 c, qint32 x, qint32 y) { return image[(size_t(y - 1) * W + (x - 1)) * 3 + c]; };
    fillPixels(*t, W, H, pixel);
    const QByteArray got = runZoom(*t, W, H, f, sx, sy, reverse);
    const QByteArray expected = modelZoom(W, H, f, sx, sy, reverse, pixel);
    // Comparing sizes first gives a readable failure when row or column counts differ, before the
    // bulk byte comparison.
    QCOMPARE(got.size(), expected.size());
    QVERIFY2(got == expected, "zoom output differs from the model");
}

void tst_ImagingZoom::rampValues()
{
    // Columns 10, 20, 30, ... in every colour and row: the first two region
    // columns enlarge by 4 to 10 12 15 17 20 22 25 27.
    fillPixels(*t, 8, 8, [](qint32, qint32 x, qint32) { return uchar(10 * x); });
    // With sx 1 on 8x8 by 4, the region is two columns wide, so the stage is 8 columns and matches
    // W. Every row holds the same ramp, so the down stage leaves these values unchanged. All
    // colours are equal, so checking colour 1 is enough.
    const QByteArray out = runZoom(*t, 8, 8, 4, 1, 4, false);
    QCOMPARE(out.size(), 8 * 8 * 3);
    const QList<int> expected{10, 12, 15, 17, 20, 22, 25, 27};
    for (qint32 row = 0; row < 8; ++row)
        for (qint32 j = 0; j < 8; ++j)
            QCOMPARE(int(uchar(out[(row * 8 + j) * 3 + 1])), expected[j]);
}

// In 6x6 by 4, 1.5 rounds to 2 bands. In 22x22 by 4, 5.5 rounds to 6 bands and 24 rows, more than
// the image has.
void tst_ImagingZoom::noCellsOfAnEarlierImage_data()
{
    QTest::addColumn<qint32>("W");
    QTest::addColumn<qint32>("H");
    QTest::addColumn<qint16>("f");
    QTest::addColumn<qint16>("sy");
    QTest::newRow("16x16 by 3: 16 columns, 15 produced") << 16 << 16 << qint16(3) << qint16(1);
    QTest::newRow("6x6 by 4: second band past the stage") << 6 << 6 << qint16(4) << qint16(1);
    QTest::newRow("22x22 by 4") << 22 << 22 << qint16(4) << qint16(1);
}

void tst_ImagingZoom::noCellsOfAnEarlierImage()
{
    QFETCH(qint32, W);
    QFETCH(qint32, H);
    QFETCH(qint16, f);
    QFETCH(qint16, sy);
    // A large bright image is zoomed first, so its cells fill the stages.
    fillPixels(*t, 640, 480, [](qint32, qint32, qint32) { return uchar(250); });
    runZoom(*t, 640, 480, f, 1, 1, false);
    // The small image is all zeros, so any nonzero output byte can only be a 250 left by the first
    // run. It would be reached through a column or band that reads past what this run produced.
    fillPixels(*t, W, H, [](qint32, qint32, qint32) { return uchar(0); });
    const QByteArray out = runZoom(*t, W, H, f, 1, sy, false);
    QVERIFY(!out.isEmpty());
    QCOMPARE(out.count(char(0)), out.size());
}

// The header comes back unchanged in front of the pixels. After output, zoomResult is zero over
// the whole 20x12 area, so a later output cannot pick up these values.
void tst_ImagingZoom::outputKeepsHeaderAndClearsResult()
{
    fillPixels(*t, 20, 12, [](qint32 c, qint32 x, qint32 y) { return uchar(c + x + y); });
    YieldBudget budget;
    digital_zoom(*t, 20, 12, 4, 2, 2, false, budget);
    const QByteArray header = QByteArray(HeaderSize, 'h');
    QByteArray out;
    digital_create_str_interpol(*t, header, 21, 14, false, out, budget); // 21x14 -> 20x12 output
    QCOMPARE(out.left(HeaderSize), header);
    QCOMPARE(out.size(), HeaderSize + 20 * 12 * 3);
    for (qint32 y = 1; y <= 12; ++y)
        for (qint32 x = 1; x <= 20; ++x)
            QCOMPARE(int(t->zoomResult.pixel(x, y)[0]) + t->zoomResult.pixel(x, y)[1] + t->zoomResult.pixel(x, y)[2], 0);
    // A five-byte header is refused with InvalidArgument.
    QCOMPARE(robotlink::test::errorCodeOf([&] { digital_create_str_interpol(*t, "short", 20, 12, false, out, budget); }),
             ControlError::Code::InvalidArgument);
}

// The calls below are refused: 1601 columns, zero columns, factor 17, and sx 5 when there are only
// 4 regions.
void tst_ImagingZoom::refusesWhatItCannotZoom()
{
    using robotlink::test::errorCodeOf;
    YieldBudget budget;
    const auto Invalid = ControlError::Code::InvalidArgument;
    QCOMPARE(errorCodeOf([&] { digital_zoom(*t, 1601, 10, 4, 1, 1, false, budget); }), Invalid);
    QCOMPARE(errorCodeOf([&] { digital_zoom(*t, 0, 10, 4, 1, 1, false, budget); }), Invalid);
    // 17 is one past 16, the largest factor zoomFactor yields.
    QCOMPARE(errorCodeOf([&] { digital_zoom(*t, 100, 100, 17, 1, 1, false, budget); }), Invalid);
    QCOMPARE(errorCodeOf([&] { digital_zoom(*t, 100, 100, 4, 5, 1, false, budget); }), Invalid);
    // One column in 16 regions: the first region holds no column at all.
    QCOMPARE(errorCodeOf([&] { digital_zoom(*t, 1, 100, 16, 1, 1, false, budget); }), Invalid);
}

// A budget with an hour's interval never calls back over 1000 checkpoints. A zero interval calls
// back at every checkpoint, so calls counts the checkpoints.
void tst_ImagingZoom::yieldsOnATimeBudget()
{
    int calls = 0;
    YieldBudget never([&] { ++calls; }, std::chrono::hours(1));
    for (int i = 0; i < 1000; ++i)
        never.checkpoint();
    QCOMPARE(calls, 0);

    YieldBudget always([&] { ++calls; }, std::chrono::nanoseconds(0));
    fillPixels(*t, 64, 48, [](qint32, qint32, qint32) { return uchar(1); });
    // 48 rows by 4 give a 12-row region, so 12 stage rows, and 12 bands of 4 give 48 result rows.
    // calls is still 0 from the first budget.
    digital_zoom(*t, 64, 48, 4, 1, 1, false, always);
    // One chance to yield per stage row and per result row, not per pixel.
    QCOMPARE(calls, 12 + 48);

    // A callback that throws abandons the work.
    YieldBudget abandon([] { throw ControlError(ControlError::Code::InvalidArgument, "gone"); },
                        std::chrono::nanoseconds(0));
    // The callback's ControlError comes out of digital_zoom with its own code.
    QCOMPARE(robotlink::test::errorCodeOf([&] { digital_zoom(*t, 64, 48, 4, 1, 1, false, abandon); }),
             ControlError::Code::InvalidArgument);
}

QTEST_APPLESS_MAIN(tst_ImagingZoom)
#include "tst_imaging_zoom.moc"
