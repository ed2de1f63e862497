#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace robotsim {

// Where the robot's pictures come from. An image request (command 29, or 40
// to reset the camera afterwards) hands over its parameter block unchanged;
// the answer is the frames to send, in order, each one message on the wire.
// Without a camera the robot answers "rr1-ERROR-iss1".
class CameraSource
{
public:
    virtual ~CameraSource() = default;
    // An empty list means no picture could be taken.
    virtual QList<QByteArray> imageFrames(QByteArrayView parameters, bool resetAfter) = 0;
};

} // namespace robotsim
