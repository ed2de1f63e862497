#pragma once

#include <QByteArray>

#include <initializer_list>

namespace robotlink::test {

// Byte text from character codes, for texts that hold control characters.
inline QByteArray bytes(std::initializer_list<int> codes)
{
    QByteArray out;
    out.reserve(qsizetype(codes.size()));
    for (int c : codes)
        out.append(char(c));
    return out;
}

} // namespace robotlink::test
