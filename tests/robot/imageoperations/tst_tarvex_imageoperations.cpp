// Tarvex's image-operation members without a robot: property defaults,
// clamps and change signals, the read-only results, the table look-ups and
// the hidden helpers, by direct call and by name.

#include "controlerrortest.h"
#include "tarvex.h"

#include <QSignalSpy>
#include <QTest>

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
    QVERIFY(t.setProperty(property.constData(), QVariant::fromValue(qint16(put))));
    QCOMPARE(t.property(property.constData()).value<qint16>(), qint16(stored));
}

void tst_TarvexImageOperations::everyPutSignalsItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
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
    QCOMPARE(changed.at(0).at(0).toString(), name);
    QCOMPARE(t.property(name.toLatin1().constData()), value);
}

void tst_TarvexImageOperations::resultsAreReadOnly()
{
    Tarvex t;
    QSignalSpy changed(&t, &Tarvex::propertyChanged);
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
    t.image_variance_pro(1, 4, 4);
    QCOMPARE(t.DetectXaxis(), qint16(-1));
    QCOMPARE(t.DetectYaxis(), qint16(-1));
    QCOMPARE(t.DetectionTotal(), 0);
    // With the lower threshold at 0 every sector counts, though none changed.
    t.setDetect_Threshhold_Lower(0);
    t.image_variance_pro(1, 4, 4);
    QCOMPARE(t.DetectionTotal(), 16);
    QCOMPARE(t.ObjectDetectInSector(3, 3), true);
    QCOMPARE(t.DetectXaxis(), qint16(-1));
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
    header[22] = char(0xe0);
    header[23] = char(0x01);
    QCOMPARE(t.getywidth(header), 480);
    QCOMPARE(t.getywidth(header.left(10)), -1);
    quint8 byName = 0;
    QVERIFY(QMetaObject::invokeMethod(&t, "fn_linear", Q_RETURN_ARG(quint8, byName), Q_ARG(quint8, 10),
                                      Q_ARG(quint8, 20), Q_ARG(float, 4.0f), Q_ARG(float, 1.0f)));
    QCOMPARE(byName, quint8(12));
}

QTEST_MAIN(tst_TarvexImageOperations)
#include "tst_tarvex_imageoperations.moc"
