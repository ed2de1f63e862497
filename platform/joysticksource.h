#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace robotlink {

// One reading of a joystick: three axis positions in 0..65535 (centre 32768)
// and the button mask (bit 0 = button 1, bit 1 = button 2, ...).
struct JoystickPosition {
    quint32 x = 0;
    quint32 y = 0;
    quint32 z = 0;
    quint32 buttons = 0;
};

// Where joystick positions come from. read() gives the current position of
// joystick `id`, or false when there is no such joystick or it can no longer
// be read (unplugged); the position is then left as it was.
class JoystickSource
{
public:
    virtual ~JoystickSource() = default;
    virtual bool read(qint32 id, JoystickPosition &position) = 0;
};

// The Linux joystick devices: joystick N is the file "js<N>" in a folder,
// "/dev/input" unless told otherwise. The device is opened on the first read
// and kept open; each read takes every event record waiting on it without
// blocking and returns the state they leave. A FIFO fed with the same event
// records works as a joystick too.
//
// Axes: the device reports -32768..32767, centre 0; a position is that value
// plus 32768, so -32768 gives 0, 0 gives 32768 and 32767 gives 65535. An axis
// the device has not reported yet reads 32768. Axes 0, 1 and 2 are x, y and z;
// buttons 0 to 31 are bits 0 to 31 of the mask.
std::unique_ptr<JoystickSource> makeLinuxJoystickSource(const QString &folder = QStringLiteral("/dev/input"));

} // namespace robotlink
