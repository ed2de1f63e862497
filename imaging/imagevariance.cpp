/*
 * Turns the sector sums left by the flip sweep into motion detection. A starter-0 call stores each
 * sector's average as the reference; until then the reference is the tables' initial zeros. Every
 * later call stores the current averages, their absolute change from the reference and a flag per
 * sector in detectTable, then places the strongest flagged sector. Each call touches only the xs x
 * ys corner of the 641 x 481 tables, and the two lookup functions read detectTable afterwards.
 */
#include "imagevariance.h"

#include "controlerror.h"
#include "imagetables.h"

#include <cstdlib>
#include <string>

namespace robotlink::imaging {

namespace {

// Rejects a grid that would index past the sector tables, so that every loop below stays inside
// them.
void checkGrid(qint16 xs, qint16 ys)
{
    if (xs < 1 || xs > SectorColumns || ys < 1 || ys > SectorRows)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "image_variance_pro: sector grid " + std::to_string(xs) + "x" + std::to_string(ys) +
                               " outside the table");
}

// Both bounds are inclusive: with lower 32 and upper 255, changes 32 and 255 count, while 31 and
// 256 do not.
bool withinThresholds(qint32 change, const DetectionSettings &s)
{
    return !(change > s.upper || change < s.lower);
}

} // namespace

void image_variance_pro(ImageTables &tables, qint16 starter, qint16 xs, qint16 ys,
                        const DetectionSettings &settings, DetectionResult &result)
{
    checkGrid(xs, ys);
    const qint32 sectors = qint32(xs) * ys; // up to 307 200, beyond 16 bits
    result.total = 0;
    result.maxThreshold = 0;

    if (starter == 0) {
        for (qint32 x = 0; x < xs; ++x)
            for (qint32 y = 0; y < ys; ++y)
                tables.referenceAverage.at(x, y) = tables.sectorSum.at(x, y) / sectors;
        result.xAxis = -1;
        result.yAxis = -1;
        return;
    }

    qint64 sum = 0;
    for (qint32 x = 0; x < xs; ++x) {
        for (qint32 y = 0; y < ys; ++y) {
            const qint32 current = tables.sectorSum.at(x, y) / sectors;
            tables.currentAverage.at(x, y) = current;
            const qint32 difference = std::abs(current - tables.referenceAverage.at(x, y));
            tables.sectorDifference.at(x, y) = difference;
            DetectCell &cell = tables.detectTable.at(x, y);
            cell.value = difference;
            cell.flag = withinThresholds(difference, settings) ? 1 : 0;
            result.total += cell.flag;
            sum += difference;
        }
    }

    if (settings.filterAmbientLight) {
        // A change of light over the whole picture moves the average and is
        // not reported; a sector that differs from the general change is.
        result.total = 0;
        const qint64 average = sum / sectors;
        for (qint32 x = 0; x < xs; ++x) {
            for (qint32 y = 0; y < ys; ++y) {
                DetectCell &cell = tables.detectTable.at(x, y);
                // Each sector is measured against the mean change of the whole grid. With a mean
                // of 40, a sector of 90 gives 50 and is flagged with lower 32, while one of 45
                // gives 5 and is not. The cell's value keeps the raw change, so placement still
                // ranks sectors by it.
                const qint64 d = std::llabs(cell.value - average);
                cell.flag = withinThresholds(qint32(d), settings) ? 1 : 0;
                result.total += cell.flag;
            }
        }
    }

    image_variance_placement(tables, xs, ys, result);
}

void image_variance_placement(ImageTables &tables, qint16 xs, qint16 ys, DetectionResult &result)
{
    checkGrid(xs, ys);
    qint32 greatest = 0;
    qint32 count = 0;
    qint32 column = -1;
    qint32 row = -1;
    // Rows are scanned outer and columns inner, with a strict comparison. The first sector met
    // with the greatest change wins, and a flagged change of 0 never beats the starting 0.
    for (qint32 y = 0; y < ys; ++y) {
        for (qint32 x = 0; x < xs; ++x) {
            const DetectCell &cell = tables.detectTable.at(x, y);
            if (cell.flag != 1)
                continue;
            ++count;
            if (greatest < cell.value) {
                greatest = cell.value;
                result.maxThreshold = cell.value;
                column = x;
                row = y;
            }
        }
    }
    if (count == 0) {
        column = -1;
        row = -1;
    }
    result.xAxis = qint16(column);
    // Rows are reported counted from the bottom of the grid: with ys 8, table row 2 becomes 5.
    result.yAxis = row < 0 ? qint16(-1) : qint16((ys - 1) - row);
}

bool ObjectDetectInSector(const ImageTables &tables, qint16 Xcoord, qint16 Ycoord)
{
    // The bounds are the table's, not the last grid's, so a cell outside the current grid returns
    // whatever an earlier, larger grid left there, or zero.
    if (Xcoord < 0 || Xcoord >= SectorColumns || Ycoord < 0 || Ycoord >= SectorRows)
        return false;
    return tables.detectTable.at(Xcoord, Ycoord).flag == 1;
}

qint32 ObjectVarianceInSector(const ImageTables &tables, qint16 Xcoord, qint16 Ycoord)
{
    if (Xcoord < 0 || Xcoord >= SectorColumns || Ycoord < 0 || Ycoord >= SectorRows)
        return -1;
    return tables.detectTable.at(Xcoord, Ycoord).value;
}

qint16 convertDetectedColumn(qint16 xAxis, qint16 yAxis, qint16 detectXSectors, bool turned)
{
    // Mirrors the column within the grid: with 8 columns, column 2 becomes 5. A miss (-1) or a
    // turned image passes through unchanged.
    if (xAxis >= 0 && yAxis >= 0 && !turned)
        return qint16((detectXSectors - 1) - xAxis);
    return xAxis;
}

} // namespace robotlink::imaging
