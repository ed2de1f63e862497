#pragma once

#include <QString>
#include <QtGlobal>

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
    // Why the last read failed, in words a host can show; empty when the
    // source does not say.
    virtual QString errorString() const { return {}; }
};

} // namespace robotlink
