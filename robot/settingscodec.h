#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace robotlink {

// The server's settings reply and the settings-update command. Positions and
// counters follow the server's 16-bit arithmetic: a value that leaves that
// range is a ControlError(Overflow), never a wrap-around.

// Device count of a settings reply: the code of the byte right after "sr1-",
// or -1 when the text holds no "sr1-" followed by at least two bytes.
qint16 settingsDeviceCount(QByteArrayView reply);

// "Servo", "Switch", "Sensor" or "Unknown" for device devidx (from 1) of a
// settings reply; "Invalid Settings Msg" or "Invalid Channel ID" when the reply
// or the index cannot name a device.
QString settingsDeviceType(QByteArrayView reply, qint16 devidx);

// "rr1-25--" setstr checksum "--0-ss1", where the checksum byte is the sum of
// the bytes of setstr modulo 255. Nothing (nullopt) for an empty setstr or one
// whose length is not a multiple of 3; Overflow beyond 32767 bytes.
std::optional<QByteArray> settingsUpdateCommand(QByteArrayView setstr);

} // namespace robotlink
