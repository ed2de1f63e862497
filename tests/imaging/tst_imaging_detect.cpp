// Detection by sector change: reference and comparison over sector sums set
// by the test, thresholds, ties, the ambient-light step, the placement, the
// column conversion and the table look-ups.

#include "controlerrortest.h"

#include "imagetables.h"
#include "imagevariance.h"

#include <QTest>

#include <memory>

using namespace robotlink::imaging;
using robotlink::ControlError;

namespace {

// Sets every sector sum of an xs x ys grid to base * sectors, so each
// sector's change (sum / sectors) starts at base.
void fillSums(ImageTables &t, qint16 xs, qint16 ys, qint32 base)
{
    // Each sector sum is base * xs * ys, so dividing by the sector count gives base. For example,
    // 4 x 4 sectors at base 300 gives 4800 per sector.
    for (qint32 x = 0; x < xs; ++x)
        for (qint32 y = 0; y < ys; ++y)
            t.sectorSum.at(x, y) = base * xs * ys;
}

void setChange(ImageTables &t, qint16 xs, qint16 ys, qint32 x, qint32 y, qint32 change)
{
    t.sectorSum.at(x, y) = change * xs * ys;
}

} // namespace

class tst_ImagingDetect : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void referenceResetsResult();
    void beforeAnyReferenceTheChangeIsTheAverage();
    void thresholds_data();
    void thresholds();
    void upperBelowLowerFlagsNothing();
    void tiesGoToLowestRowThenColumn();
    void fourByFourConversion();
    void columnConversion_data();
    void columnConversion();
    void ambientLightIgnoresUniformChange();
    void placementStartsFromNoPosition();
    void largeChangesAndGridsKeep32Bits();
    void tableLookups_data();
    void tableLookups();
    void gridOutsideTheTableIsRefused();

private:
    std::unique_ptr<ImageTables> t;
    DetectionSettings settings;
    DetectionResult result;
};

void tst_ImagingDetect::init()
{
    // Qt runs init before every test function, so no reference, setting or result carries over
    // from an earlier test.
    t = std::make_unique<ImageTables>();
    settings = DetectionSettings();
    result = DetectionResult();
}

void tst_ImagingDetect::referenceResetsResult()
{
    // Every field starts at a non-default value, to show that a reference pass (mode 0) overwrites
    // all of them.
    result = {3, 4, 99, 7};
    fillSums(*t, 8, 8, 10);
    // Each sum of 640 divided by 64 sectors gives the stored reference average of 10.
    image_variance_pro(*t, 0, 8, 8, settings, result);
    QCOMPARE(result.xAxis, qint16(-1));
    QCOMPARE(result.yAxis, qint16(-1));
    QCOMPARE(result.maxThreshold, 0);
    QCOMPARE(result.total, 0);
    QCOMPARE(t->referenceAverage.at(7, 7), 10);
    // The reference does not flag anything.
    QVERIFY(!ObjectDetectInSector(*t, 0, 0));
}

void tst_ImagingDetect::beforeAnyReferenceTheChangeIsTheAverage()
{
    fillSums(*t, 4, 4, 0);
    setChange(*t, 4, 4, 2, 1, 40);
    // No reference has been taken since init, so sector (2, 1) changes by its whole average, 640 /
    // 16 = 40. The others stay at 0, below the default lower threshold.
    image_variance_pro(*t, 1, 4, 4, settings, result);
    QCOMPARE(ObjectVarianceInSector(*t, 2, 1), 40);
    QCOMPARE(result.total, 1);
    QCOMPARE(result.maxThreshold, 40);
}

void tst_ImagingDetect::thresholds_data()
{
    QTest::addColumn<qint32>("change");
    QTest::addColumn<qint16>("lower");
    QTest::addColumn<qint16>("upper");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("below lower") << 31 << qint16(32) << qint16(255) << false;
    QTest::newRow("at lower") << 32 << qint16(32) << qint16(255) << true;
    QTest::newRow("at upper") << 255 << qint16(32) << qint16(255) << true;
    QTest::newRow("above upper") << 256 << qint16(32) << qint16(255) << false;
    QTest::newRow("a fall counts like a rise") << -40 << qint16(32) << qint16(255) << true;
}

void tst_ImagingDetect::thresholds()
{
    QFETCH(qint32, change);
    QFETCH(qint16, lower);
    QFETCH(qint16, upper);
    QFETCH(bool, flagged);
    settings.lower = lower;
    settings.upper = upper;
    // The reference is 300 everywhere, and then only sector (3, 2) moves. All other changes are 0,
    // below the lower threshold of 32 in every row.
    fillSums(*t, 4, 4, 300);
    image_variance_pro(*t, 0, 4, 4, settings, result);
    setChange(*t, 4, 4, 3, 2, 300 + change);
    image_variance_pro(*t, 1, 4, 4, settings, result);
    QCOMPARE(ObjectDetectInSector(*t, 3, 2), flagged);
    QCOMPARE(ObjectVarianceInSector(*t, 3, 2), std::abs(change));
    QCOMPARE(result.total, flagged ? 1 : 0);
    QCOMPARE(result.maxThreshold, flagged ? std::abs(change) : 0);
    QCOMPARE(result.xAxis, qint16(flagged ? 3 : -1));
    // Rows are reported flipped, so grid row 2 of 4 becomes 4 - 1 - 2 = 1.
    QCOMPARE(result.yAxis, qint16(flagged ? 4 - 1 - 2 : -1));
}

void tst_ImagingDetect::upperBelowLowerFlagsNothing()
{
    settings.lower = 100;
    settings.upper = 50;
    fillSums(*t, 8, 8, 75);
    // Without a reference each change is 75, which cannot be at least 100 and at most 50 at once.
    image_variance_pro(*t, 1, 8, 8, settings, result);
    QCOMPARE(result.total, 0);
    QCOMPARE(result.maxThreshold, 0);
    QCOMPARE(result.xAxis, qint16(-1));
    QCOMPARE(result.yAxis, qint16(-1));
}

void tst_ImagingDetect::tiesGoToLowestRowThenColumn()
{
    fillSums(*t, 8, 8, 0);
    image_variance_pro(*t, 0, 8, 8, settings, result);
    setChange(*t, 8, 8, 5, 3, 90);
    setChange(*t, 8, 8, 2, 3, 90);
    setChange(*t, 8, 8, 1, 6, 90);
    setChange(*t, 8, 8, 6, 1, 60);
    // Three sectors tie at 90. Row 3 beats row 6, and within row 3 column 2 beats column 5. The
    // sector at 60 counts toward total but not the maximum.
    image_variance_pro(*t, 1, 8, 8, settings, result);
    QCOMPARE(result.total, 4);
    QCOMPARE(result.maxThreshold, 90);
    QCOMPARE(result.xAxis, qint16(2));
    QCOMPARE(result.yAxis, qint16(8 - 1 - 3));
}

void tst_ImagingDetect::fourByFourConversion()
{
    fillSums(*t, 4, 4, 0);
    image_variance_pro(*t, 0, 4, 4, settings, result);
    setChange(*t, 4, 4, 1, 0, 100);
    image_variance_pro(*t, 1, 4, 4, settings, result);
    QCOMPARE(result.xAxis, qint16(1));
    QCOMPARE(result.yAxis, qint16(3));
    // The rows here fit grid - 1 - x when unturned: 4 - 1 - 1 = 2 here, and 8 - 1 - 0 = 7 below.
    // They fit x itself when turned.
    QCOMPARE(convertDetectedColumn(result.xAxis, result.yAxis, 4, false), qint16(2));
}

void tst_ImagingDetect::columnConversion_data()
{
    QTest::addColumn<qint16>("x");
    QTest::addColumn<qint16>("y");
    QTest::addColumn<bool>("turned");
    QTest::addColumn<qint16>("converted");
    QTest::newRow("unturned") << qint16(0) << qint16(0) << false << qint16(7);
    QTest::newRow("turned") << qint16(0) << qint16(0) << true << qint16(0);
    // A column of -1, meaning nothing found, passes through as -1.
    QTest::newRow("nothing found") << qint16(-1) << qint16(-1) << false << qint16(-1);
}

void tst_ImagingDetect::columnConversion()
{
    QFETCH(qint16, x);
    QFETCH(qint16, y);
    QFETCH(bool, turned);
    QFETCH(qint16, converted);
    QCOMPARE(convertDetectedColumn(x, y, 8, turned), converted);
}

void tst_ImagingDetect::ambientLightIgnoresUniformChange()
{
    settings.filterAmbientLight = true;
    fillSums(*t, 4, 4, 100);
    image_variance_pro(*t, 0, 4, 4, settings, result);
    // Every sector 50 brighter, one 50 more than that.
    fillSums(*t, 4, 4, 150);
    setChange(*t, 4, 4, 2, 2, 200);
    image_variance_pro(*t, 1, 4, 4, settings, result);
    // Average change (15 * 50 + 100) / 16 = 53; sector (2, 2) differs by 47,
    // the others by 3.
    QCOMPARE(result.total, 1);
    QVERIFY(ObjectDetectInSector(*t, 2, 2));
    // The filter affects which sectors are flagged, while the reported variance stays the raw
    // change of 100.
    QCOMPARE(ObjectVarianceInSector(*t, 2, 2), 100);
    QCOMPARE(result.xAxis, qint16(2));
    QCOMPARE(result.yAxis, qint16(1));

    settings.filterAmbientLight = false;
    // Without the filter, the changes of 50 and 100 all fall within the default thresholds, so all
    // 16 are flagged.
    image_variance_pro(*t, 1, 4, 4, settings, result);
    QCOMPARE(result.total, 16);
}

void tst_ImagingDetect::placementStartsFromNoPosition()
{
    fillSums(*t, 4, 4, 0);
    image_variance_pro(*t, 0, 4, 4, settings, result);
    setChange(*t, 4, 4, 1, 1, 80);
    image_variance_pro(*t, 1, 4, 4, settings, result);
    QCOMPARE(result.xAxis, qint16(1));
    QCOMPARE(result.yAxis, qint16(2));

    // Now every sector is flagged (lower threshold 0) but none changed: the
    // earlier position must not be reported again.
    settings.lower = 0;
    fillSums(*t, 4, 4, 0);
    // The test does not reset result, so a stale (1, 1) placement would still read (1, 2) if
    // placement did not restart from -1.
    image_variance_pro(*t, 1, 4, 4, settings, result);
    QCOMPARE(result.total, 16);
    QCOMPARE(result.maxThreshold, 0);
    QCOMPARE(result.xAxis, qint16(-1));
    QCOMPARE(result.yAxis, qint16(-1));
}

void tst_ImagingDetect::largeChangesAndGridsKeep32Bits()
{
    // A change of 50 000 does not fit 16 bits; it is kept whole.
    fillSums(*t, 2, 2, 0);
    image_variance_pro(*t, 0, 2, 2, settings, result);
    setChange(*t, 2, 2, 1, 1, 50000);
    image_variance_pro(*t, 1, 2, 2, settings, result);
    QCOMPARE(ObjectVarianceInSector(*t, 1, 1), 50000);
    // Each sum is 50000 * 4 = 200000, which divided by 4 gives 50000, above the default upper
    // threshold.
    QVERIFY(!ObjectDetectInSector(*t, 1, 1)); // above the upper threshold

    // 200 x 200 = 40 000 sectors: the divisor is not cut to 16 bits.
    init();
    for (qint32 x = 0; x < 200; ++x)
        for (qint32 y = 0; y < 200; ++y)
            t->sectorSum.at(x, y) = 40000 * 50;
    image_variance_pro(*t, 1, 200, 200, settings, result);
    QCOMPARE(ObjectVarianceInSector(*t, 199, 199), 50);
    QCOMPARE(result.total, 40000);
    QCOMPARE(result.maxThreshold, 50);
}

void tst_ImagingDetect::tableLookups_data()
{
    QTest::addColumn<qint16>("x");
    QTest::addColumn<qint16>("y");
    QTest::addColumn<bool>("inside");
    QTest::newRow("origin") << qint16(0) << qint16(0) << true;
    // Indices 0..640 and 0..480 are both inside the table, ends included.
    QTest::newRow("last entry") << qint16(640) << qint16(480) << true;
    QTest::newRow("x negative") << qint16(-1) << qint16(0) << false;
    QTest::newRow("x beyond") << qint16(641) << qint16(0) << false;
    QTest::newRow("y negative") << qint16(0) << qint16(-1) << false;
    QTest::newRow("y beyond") << qint16(0) << qint16(481) << false;
}

void tst_ImagingDetect::tableLookups()
{
    QFETCH(qint16, x);
    QFETCH(qint16, y);
    QFETCH(bool, inside);
    if (inside) {
        // The entry pairs variance 77 with a set flag, and the two lookups return exactly those.
        t->detectTable.at(x, y) = {77, 1};
        QVERIFY(ObjectDetectInSector(*t, x, y));
        QCOMPARE(ObjectVarianceInSector(*t, x, y), 77);
    } else {
        QVERIFY(!ObjectDetectInSector(*t, x, y));
        // Outside the table, the lookups give no flag and a variance of -1 instead of reading
        // memory.
        QCOMPARE(ObjectVarianceInSector(*t, x, y), -1);
    }
}

void tst_ImagingDetect::gridOutsideTheTableIsRefused()
{
    using robotlink::test::errorCodeOf;
    // A grid with no columns is refused with InvalidArgument.
    QCOMPARE(errorCodeOf([&] { image_variance_pro(*t, 1, 0, 8, settings, result); }),
             ControlError::Code::InvalidArgument);
    // 482 rows is more than the 481 entries (0..480) the lookups accept.
    QCOMPARE(errorCodeOf([&] { image_variance_pro(*t, 1, 8, 482, settings, result); }),
             ControlError::Code::InvalidArgument);
}

QTEST_APPLESS_MAIN(tst_ImagingDetect)
#include "tst_imaging_detect.moc"
