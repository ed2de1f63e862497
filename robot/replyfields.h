#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace robotlink {

// Reads the number at the start of a reply field and rounds it to the nearest
// integer, halves to the even neighbour. Blanks (space, tab, line feed) are
// skipped anywhere, reading stops at the first byte that cannot continue
// "[sign] digits [. digits]", and a field without digits reads as 0.
// Throws ControlError(Overflow) when the rounded value does not fit 16 bits.
qint16 fieldValue16(QByteArrayView field);

// The value of a port reply "cr1-" first "--" value "--": -1 when the text holds
// no "cr1-". The first field is read (and must fit 16 bits) but not used.
// Throws ControlError(InvalidArgument) when either field lacks its closing "--".
qint16 portReplyValue(QByteArrayView reply);

} // namespace robotlink
