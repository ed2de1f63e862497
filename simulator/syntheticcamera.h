#pragma once

#include "camerasource.h"
#include "cameraframes.h"

#include <QImage>

namespace robotsim {

class RobotModel;

// The simulated robot's camera: a scene with a gently shaded, slightly noisy
// background and one bright round object whose place across the picture
// follows servo 1 (position 0 at the left, 255 at the right), so that moving
// the servo shows up in detection. Sent as a 24-bit bitmap for compression
// digit 0, as a JPEG otherwise. The same request for the same servo position
// gives the same picture, which is kept and sent again without re-encoding.
class SyntheticCamera : public CameraSource
{
public:
    static constexpr int ObjectServoPort = 1;

    explicit SyntheticCamera(RobotModel &model);

    QList<QByteArray> imageFrames(QByteArrayView parameters, bool resetAfter) override;

    // The picture file a request would be sent as (bitmap or JPEG bytes).
    QByteArray picture(const CameraRequest &request, int servoPosition, qint64 packetSize);
    // Where the object's centre lies for a servo position, in pixels.
    static QPoint objectCentre(int width, int height, int servoPosition);

private:
    void drawScene(int width, int height, int servoPosition);

    RobotModel &m_model;
    QImage m_scene;
    struct Key {
        int width = 0;
        int compression = -1;
        int position = -1;
        qint64 packetSize = 0;
        bool operator==(const Key &) const = default;
    };
    Key m_lastKey;
    QList<QByteArray> m_lastFrames;
};

} // namespace robotsim
