#pragma once

#include "joysticksource.h"

#include <QString>

#include <memory>

namespace robotlink {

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
//
// A failed read says why through errorString(), from joystickErrorText.
std::unique_ptr<JoystickSource> makeLinuxJoystickSource(const QString &folder = QStringLiteral("/dev/input"));

// The one mapping of an error of the joystick device (an errno value, or 0
// for the end of its file) to a reason a host can read, naming the device.
QString joystickErrorText(int error, const QString &device);

} // namespace robotlink
