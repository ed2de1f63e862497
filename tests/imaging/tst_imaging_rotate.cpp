// Picture rotation: the angle rule, the loop against a plain model of it,
// the geometry of 0 and 90 degrees on a picture whose colours name their own
// coordinates, and the cached source map against the loop.

#include "controlerrortest.h"

#include "imagetables.h"
#include "rotatepicture.h"
#include "rotationmap.h"
#include "yieldbudget.h"

#include <QTest>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

using namespace robotlink::imaging;
using robotlink::ControlError;

namespace {

// Colour that encodes its own pixel position (up to 4095 x 4095).
QRgb coordinateColour(int x, int y)
{
    return qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0xf) | (((y >> 8) & 0xf) << 4));
}

QPoint coordinateOf(QRgb c)
{
    return {qRed(c) | ((qBlue(c) & 0xf) << 8), qGreen(c) | (((qBlue(c) >> 4) & 0xf) << 8)};
}

QImage coordinatePicture(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.setPixel(x, y, coordinateColour(x, y));
    return picture;
}

qint32 round16(double v)
{
    return qint32(std::nearbyint(v));
}

// The loop as written: per offset, the polar angle in single precision, the
// rounded radius, and the turned offset from the cosine and sine of their sum.
QImage modelRotation(const QImage &src, float a)
{
    QImage dst = blankPicture(src);
    const int cxs = round16(src.width() / 2.0), cys = round16(src.height() / 2.0);
    const int cxd = round16(dst.width() / 2.0), cyd = round16(dst.height() / 2.0);
    int m = round16(dst.width());
    if (dst.height() < m)
        m = round16(dst.height());
    const int R = round16(m / 2.0 - 1);
    auto paint = [&](int fx, int fy, int tx, int ty) {
        if (src.valid(fx, fy) && dst.valid(tx, ty))
            dst.setPixel(tx, ty, src.pixel(fx, fy));
    };
    for (int i = 0; i <= R; ++i)
        for (int l = 0; l <= R; ++l) {
            const float t = i != 0 ? float(std::atan(double(l) / double(i))) : 1.5707964f;
            const double rr = round16(std::sqrt(double(i * i + l * l)));
            const float s = t + a;
            const int A = round16(rr * std::cos(double(s)));
            const int C = round16(rr * std::sin(double(s)));
            paint(cxs + A, cys + C, cxd + i, cyd + l);
            paint(cxs - A, cys - C, cxd - i, cyd - l);
            paint(cxs + C, cys - A, cxd + l, cyd - i);
            paint(cxs - C, cys + A, cxd - l, cyd + i);
        }
    return dst;
}

QImage rotate(const QImage &src, float a, RotationGeometry &geometry)
{
    QImage dst = blankPicture(src);
    YieldBudget budget;
    rotate_picture(src, dst, a, geometry, budget);
    return dst;
}

} // namespace

class tst_ImagingRotate : public QObject
{
    Q_OBJECT

private slots:
    void angle_data();
    void angle();
    void loopMatchesModel_data();
    void loopMatchesModel();
    void geometryMatchesItsFormulas();
    void zeroKeepsTheCentralSquare();
    void quarterTurn();
    void refusesOtherFormats();
    void mapMatchesLoop_data();
    void mapMatchesLoop();
    void abandonedMapIsRecomputed();

private:
    RotationGeometry m_geometry;
    // One map for all rows, as one control keeps it: each row changes the
    // angle or a size of the one before, or keeps them.
    RotationMap m_map;
};

void tst_ImagingRotate::angle_data()
{
    QTest::addColumn<qint32>("degrees");
    QTest::addColumn<float>("radians");
    QTest::newRow("0") << 0 << 0.0f;
    QTest::newRow("90") << 90 << 1.5707964f;
    QTest::newRow("360") << 360 << 6.2831855f;
    QTest::newRow("361") << 361 << 0.0f;
    QTest::newRow("400") << 400 << 0.0f;
    QTest::newRow("-90") << -90 << 0.0f;
}

void tst_ImagingRotate::angle()
{
    QFETCH(qint32, degrees);
    QFETCH(float, radians);
    QCOMPARE(rotationAngle(degrees), radians);
}

void tst_ImagingRotate::loopMatchesModel_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<qint32>("degrees");
    for (const qint32 degrees : {0, 1, 33, 45, 90, 135, 180, 200, 271, 359, 360})
        QTest::addRow("160x120, %d degrees", degrees) << 160 << 120 << degrees;
    QTest::newRow("41x29, 77 degrees") << 41 << 29 << 77;
    QTest::newRow("29x41, 300 degrees") << 29 << 41 << 300;
    QTest::newRow("3x3, 45 degrees") << 3 << 3 << 45;
    QTest::newRow("1x1, 90 degrees") << 1 << 1 << 90;
    QTest::newRow("640x480, 17 degrees") << 640 << 480 << 17;
    // The largest picture: the tables grow to their full radius.
    QTest::newRow("1600x1200, 30 degrees") << 1600 << 1200 << 30;
}

void tst_ImagingRotate::loopMatchesModel()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(qint32, degrees);
    const QImage src = coordinatePicture(w, h);
    const float a = rotationAngle(degrees);
    QCOMPARE(rotate(src, a, m_geometry), modelRotation(src, a));
}

// Every offset of the largest picture's tables, against the formulas the
// model uses: the angle and the rounded radius exactly, the cosine and sine of
// the angle far within the loop's 1e-7 margin.
void tst_ImagingRotate::geometryMatchesItsFormulas()
{
    constexpr qint32 Radius = 799; // a 1600 x 1600 picture
    RotationGeometry geometry;
    geometry.cover(Radius);
    qint64 wrongAngles = 0, wrongRadii = 0;
    double worst = 0.0;
    for (qint32 i = 0; i <= Radius; ++i) {
        for (qint32 l = 0; l <= Radius; ++l) {
            const size_t k = geometry.index(i, l);
            const float t = i != 0 ? float(std::atan(double(l) / double(i))) : 1.5707964f;
            wrongAngles += std::bit_cast<quint32>(geometry.angle[k]) != std::bit_cast<quint32>(t);
            wrongRadii += geometry.roundedRadius[k] != qint16(round16(std::sqrt(double(i * i + l * l))));
            worst = std::max({worst, std::fabs(geometry.cosAngle[k] - std::cos(double(t))),
                              std::fabs(geometry.sinAngle[k] - std::sin(double(t)))});
        }
    }
    QCOMPARE(wrongAngles, 0);
    QCOMPARE(wrongRadii, 0);
    QVERIFY2(worst < 1e-14, qPrintable(QString::number(worst)));
}

void tst_ImagingRotate::zeroKeepsTheCentralSquare()
{
    const QImage src = coordinatePicture(640, 480);
    const QImage dst = rotate(src, 0.0f, m_geometry);
    // R = 239 around (320, 240): columns 81..559 and rows 1..479 are painted.
    const QRgb blank = blankPicture(src).pixel(0, 0);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool inside = x >= 81 && x <= 559 && y >= 1 && y <= 479;
            if (!inside) {
                QCOMPARE(dst.pixel(x, y), blank);
                continue;
            }
            // Up to the rounding of the radius, each point keeps its own colour.
            const QPoint from = coordinateOf(dst.pixel(x, y));
            QVERIFY2(std::abs(from.x() - x) <= 1 && std::abs(from.y() - y) <= 1,
                     qPrintable(QStringLiteral("(%1,%2) took (%3,%4)").arg(x).arg(y).arg(from.x()).arg(from.y())));
        }
    }
    // Points on the grid of whole radii stay exactly where they are.
    QCOMPARE(coordinateOf(dst.pixel(320 + 30, 240)), QPoint(350, 240));
    QCOMPARE(coordinateOf(dst.pixel(320 + 30, 240 + 40)), QPoint(350, 280));
}

void tst_ImagingRotate::quarterTurn()
{
    const QImage src = coordinatePicture(200, 160);
    const QImage dst = rotate(src, rotationAngle(90), m_geometry);
    const int R = 79;
    int checked = 0;
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            // Turned by a quarter with y pointing down: the offset (dx, dy)
            // takes the source at (-dy, dx) from the centre.
            const QPoint expected(100 - dy, 80 + dx);
            const QPoint from = coordinateOf(dst.pixel(100 + dx, 80 + dy));
            QVERIFY2((from - expected).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("(%1,%2) took (%3,%4)").arg(dx).arg(dy).arg(from.x()).arg(from.y())));
            ++checked;
        }
    }
    QCOMPARE(checked, 159 * 159);
    QCOMPARE(coordinateOf(dst.pixel(100 + 50, 80)), QPoint(100, 80 + 50));
}

void tst_ImagingRotate::refusesOtherFormats()
{
    const QImage src(10, 10, QImage::Format_RGB888);
    QImage dst(10, 10, QImage::Format_RGB32);
    YieldBudget budget;
    QCOMPARE(robotlink::test::errorCodeOf([&] { rotate_picture(src, dst, 0.0f, m_geometry, budget); }),
             ControlError::Code::InvalidArgument);
}

// A picture that is not blank, so that points the rotation leaves alone show.
QImage backdrop(int w, int h)
{
    QImage picture = coordinatePicture(w, h);
    picture.invertPixels();
    return picture;
}

void tst_ImagingRotate::mapMatchesLoop_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("dw");
    QTest::addColumn<int>("dh");
    QTest::addColumn<qint32>("degrees");
    for (const qint32 degrees : {0, 1, 30, 45, 90, 135, 180, 271, 359})
        QTest::addRow("160x120, %d degrees", degrees) << 160 << 120 << 160 << 120 << degrees;
    QTest::newRow("160x120, 359 degrees again") << 160 << 120 << 160 << 120 << 359;
    QTest::newRow("161x121, 359 degrees") << 161 << 121 << 161 << 121 << 359;
    QTest::newRow("41x29, 77 degrees") << 41 << 29 << 41 << 29 << 77;
    QTest::newRow("29x41, 300 degrees") << 29 << 41 << 29 << 41 << 300;
    QTest::newRow("1x1, 90 degrees") << 1 << 1 << 1 << 1 << 90;
    QTest::newRow("2x2, 90 degrees") << 2 << 2 << 2 << 2 << 90;
    QTest::newRow("100x80 into 60x90, 33 degrees") << 100 << 80 << 60 << 90 << 33;
    QTest::newRow("60x90 into 100x80, 33 degrees") << 60 << 90 << 100 << 80 << 33;
    QTest::newRow("640x480, 17 degrees") << 640 << 480 << 640 << 480 << 17;
    QTest::newRow("1600x1200, 30 degrees") << 1600 << 1200 << 1600 << 1200 << 30;
    QTest::newRow("1600x1200, 30 degrees again") << 1600 << 1200 << 1600 << 1200 << 30;
    QTest::newRow("1200x1600, 211 degrees") << 1200 << 1600 << 1200 << 1600 << 211;
}

void tst_ImagingRotate::mapMatchesLoop()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, dw);
    QFETCH(int, dh);
    QFETCH(qint32, degrees);
    const QImage src = coordinatePicture(w, h);
    const float a = rotationAngle(degrees);
    YieldBudget budget;
    QImage expected = backdrop(dw, dh);
    rotate_picture(src, expected, a, m_geometry, budget);
    // Once computing the map (or reusing the previous row's), once from it.
    for (int pass = 0; pass < 2; ++pass) {
        QImage drawn = backdrop(dw, dh);
        m_map.rotate(src, drawn, a, m_geometry, budget);
        QCOMPARE(drawn, expected);
    }
}

void tst_ImagingRotate::abandonedMapIsRecomputed()
{
    const QImage src = coordinatePicture(90, 70);
    const float a = rotationAngle(40);
    QImage expected = blankPicture(src);
    YieldBudget plain;
    rotate_picture(src, expected, a, m_geometry, plain);

    // The map holds another angle's points when the new one is abandoned.
    RotationMap map;
    QImage drawn = blankPicture(src);
    map.rotate(src, drawn, rotationAngle(10), m_geometry, plain);
    YieldBudget abandon([] { throw ControlError(ControlError::Code::InvalidArgument, "abandoned"); },
                        std::chrono::nanoseconds(0));
    QCOMPARE(robotlink::test::errorCodeOf([&] { map.rotate(src, drawn, a, m_geometry, abandon); }),
             ControlError::Code::InvalidArgument);
    QVERIFY(!map.holds(a, src, drawn));
    drawn = blankPicture(src);
    map.rotate(src, drawn, a, m_geometry, plain);
    QCOMPARE(drawn, expected);
}

QTEST_APPLESS_MAIN(tst_ImagingRotate)
#include "tst_imaging_rotate.moc"
