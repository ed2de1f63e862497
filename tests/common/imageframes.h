#pragma once

// The frames a camera sends for a picture file, for tests of the image
// reception: "rr1-" payload "-iss1", the first payload starting with the
// announced size in three bytes and the kind (1 JPEG, 0 bitmap).

#include <QByteArray>
#include <QList>

namespace robotlink::test {

// `announced` replaces the file's own size in the header when it is 0 or more.
inline QList<QByteArray> framesOf(const QByteArray &content, int kind, qsizetype packet, qint32 announced = -1)
{
    const qint32 size = announced >= 0 ? announced : qint32(content.size());
    QByteArray header;
    header.append(char((size >> 16) & 0xFF)).append(char((size >> 8) & 0xFF)).append(char(size & 0xFF)).append(char(kind));
    QList<QByteArray> frames;
    for (qsizetype at = 0; at < content.size() || frames.isEmpty(); at += packet)
        frames << "rr1-" + (frames.isEmpty() ? header : QByteArray()) + content.mid(at, packet) + "-iss1";
    return frames;
}

} // namespace robotlink::test
