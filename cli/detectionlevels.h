#pragma once

#include <QSize>
#include <QString>

#include <variant>

namespace robotcli {

// Detection thresholds as a person reads them: the change of brightness per
// pixel, 0 to 255, that a sector must show on average to count.
struct DetectionLevels {
    int low = 16;  // the simulator's object changes its sectors by 30 to 110
    int high = 255;
};

// The control's own thresholds for these levels: a sector's change is its
// brightness sum divided by the number of sectors, so a level counts for
// (pixels per sector) / (sectors). Capped at the control's largest, 32767.
struct DetectionThresholds {
    qint16 lower = 0;
    qint16 upper = 0;
};
DetectionThresholds detectionThresholds(const DetectionLevels &levels, QSize picture, QSize grid);

// "LOW:HIGH", 0 <= LOW <= HIGH <= 255; or what is wrong with it.
std::variant<DetectionLevels, QString> parseDetectionLevels(const QString &text);

// "XxY", 1 to 80 columns and 1 to 60 rows (a sector of the smallest picture
// keeps at least one pixel); or what is wrong with it.
std::variant<QSize, QString> parseDetectionGrid(const QString &text);

} // namespace robotcli
