#include "escapedtext.h"

namespace robotlink {

QString escapedBytes(QByteArrayView bytes, qsizetype maxBytes)
{
    const qsizetype n = maxBytes < 0 ? bytes.size() : std::min(bytes.size(), maxBytes);
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out.append(QChar(c));
        else
            out.append(QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0')));
    }
    if (bytes.size() > n)
        out.append(QStringLiteral("... (%1 bytes)").arg(bytes.size()));
    return out;
}

QByteArrayView firstLine(QByteArrayView bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

} // namespace robotlink
