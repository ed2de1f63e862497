#pragma once

#include <QByteArrayView>
#include <QString>

namespace robotlink {

// Untrusted bytes as text a terminal or log shows safely: printable ASCII as
// is, everything else (and the backslash) as \xNN. With maxBytes >= 0, only
// that many bytes are shown, followed by "... (N bytes)".
QString escapedBytes(QByteArrayView bytes, qsizetype maxBytes = -1);

// A line without its line end: cut at the first "\n", then a trailing "\r" goes.
QByteArrayView firstLine(QByteArrayView bytes);

} // namespace robotlink
