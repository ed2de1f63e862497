#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace robotlink::fuzz {

// Ends the run as a finding when a property the target checks does not hold.
inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A fuzzer's input read as the values and chunks a target needs. Whatever is
// missing at the end reads as 0 or as an empty chunk, so every input is a run.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_data(reinterpret_cast<const char *>(data)), m_size(qsizetype(size))
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    qsizetype remaining() const { return m_size - m_pos; }

    quint8 byte() { return atEnd() ? 0 : quint8(m_data[m_pos++]); }
    // Two bytes, most significant first.
    quint16 word()
    {
        const quint16 high = byte();
        return quint16(high << 8 | byte());
    }
    QByteArrayView take(qsizetype n)
    {
        n = std::clamp<qsizetype>(n, 0, remaining());
        const QByteArrayView part(m_data + m_pos, n);
        m_pos += n;
        return part;
    }
    // One chunk: its length in two bytes, then that many bytes (fewer at the end).
    QByteArray chunk() { return take(word()).toByteArray(); }
    QByteArray rest() { return take(remaining()).toByteArray(); }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

} // namespace robotlink::fuzz
