#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace robotlink {

// The values read from the server's replies: port replies ("cr1-") and the
// device table of a settings reply ("sr1-"). Positions and counters follow the
// server's 16-bit arithmetic: a value that leaves that range is a
// ControlError(Overflow), never a wrap-around.
class ReplyFields
{
public:
    // Reads the number at the start of a reply field and rounds it to the
    // nearest integer, halves to the even neighbour. Blanks (space, tab, line
    // feed) are skipped anywhere, reading stops at the first byte that cannot
    // continue "[sign] digits [. digits]", and a field without digits reads as 0.
    // Throws ControlError(Overflow) when the rounded value does not fit 16 bits.
    static qint16 fieldValue16(QByteArrayView field);

    // The value of a port reply "cr1-" first "--" value "--": -1 when the text
    // holds no "cr1-". The first field is read (and must fit 16 bits) but not
    // used. Throws ControlError(InvalidArgument) when either field lacks its
    // closing "--".
    static qint16 portValue(QByteArrayView reply);

    // Device count of a settings reply: the code of the byte right after
    // "sr1-", or -1 when the text holds no "sr1-" followed by at least two bytes.
    static qint16 deviceCount(QByteArrayView reply);

    // "Servo", "Switch", "Sensor" or "Unknown" for device devidx (from 1) of a
    // settings reply; "Invalid Settings Msg" or "Invalid Channel ID" when the
    // reply or the index cannot name a device.
    static QString deviceType(QByteArrayView reply, qint16 devidx);
};

} // namespace robotlink
