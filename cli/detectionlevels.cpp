/*
 * Turns the person-facing detection options into the control's numbers. parseDetectionLevels and
 * parseDetectionGrid check the LOW:HIGH and XxY texts. detectionThresholds then scales both levels
 * by the pixels of one sector over the number of sectors. Parsing has to come first, as the
 * scaling divides by the grid's width and height.
 */
#include "detectionlevels.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace robotcli {

namespace {

constexpr qint64 LargestThreshold = 32767;
constexpr int MaxColumns = 80;
constexpr int MaxRows = 60;

qint16 threshold(int level, qint64 pixelsPerSector, qint64 sectors)
{
    // At 640x480 on an 8x8 grid, a sector holds 80*60 = 4800 pixels and there are 64 sectors. So
    // level 16 gives round(16*4800/64) = 1200, and level 255 gives 19125.
    const double value = std::round(double(level) * double(pixelsPerSector) / double(sectors));
    return qint16(std::clamp<qint64>(qint64(value), 0, LargestThreshold));
}

} // namespace

DetectionThresholds detectionThresholds(const DetectionLevels &levels, QSize picture, QSize grid)
{
    const qint64 sectors = qint64(grid.width()) * grid.height();
    // Integer division: pixels that the grid does not divide evenly are left out of the count.
    const qint64 pixels = qint64(picture.width() / grid.width()) * (picture.height() / grid.height());
    return {threshold(levels.low, pixels, sectors), threshold(levels.high, pixels, sectors)};
}

std::variant<DetectionLevels, QString> parseDetectionLevels(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool okLow = false;
    bool okHigh = false;
    DetectionLevels levels;
    if (parts.size() == 2) {
        levels.low = parts[0].toInt(&okLow);
        levels.high = parts[1].toInt(&okHigh);
    }
    // The checks low < 0, high > 255 and low > high together keep both values in 0 to 255. A text
    // without exactly one colon leaves both flags false.
    if (!okLow || !okHigh || levels.low < 0 || levels.high > 255 || levels.low > levels.high)
        return QStringLiteral("--detect-levels takes LOW:HIGH, two brightness changes from 0 to 255 with LOW not "
                              "above HIGH, not \"%1\"")
            .arg(text);
    return levels;
}

std::variant<QSize, QString> parseDetectionGrid(const QString &text)
{
    const QStringList parts = text.toLower().split(QLatin1Char('x'));
    bool okX = false;
    bool okY = false;
    QSize grid;
    if (parts.size() == 2)
        grid = QSize(parts[0].toInt(&okX), parts[1].toInt(&okY));
    if (!okX || !okY || grid.width() < 1 || grid.width() > MaxColumns || grid.height() < 1 || grid.height() > MaxRows)
        return QStringLiteral("--detect-grid takes XxY, 1 to %1 columns by 1 to %2 rows, not \"%3\"")
            .arg(MaxColumns)
            .arg(MaxRows)
            .arg(text);
    return grid;
}

} // namespace robotcli
