#include "replyreader.h"

#include <algorithm>
#include <cstring>

namespace robotlink {

ReplyReader::ReplyReader() = default;

void ReplyReader::release(QByteArray &buffer)
{
    if (buffer.capacity() > KeptCapacity)
        buffer = QByteArray();
    else
        buffer.resize(0); // keeps the storage for the next reply
}

bool ReplyReader::makeRoom(qsizetype incoming)
{
    if (m_rx.size() + m_overflow.size() + incoming <= MaxBufferedBytes)
        return true;
    clear();
    return false;
}

bool ReplyReader::append(QByteArrayView chunk)
{
    bool kept = makeRoom(chunk.size());
    if (!m_overflow.isEmpty()) {
        m_rx.append(QByteArrayView(m_overflow));
        m_overflow.resize(0);
    }
    if (chunk.size() <= MaxBufferedBytes)
        m_rx.append(chunk);
    else
        kept = false;
    return kept;
}

bool ReplyReader::queueOverflow(QByteArrayView chunk)
{
    bool kept = makeRoom(chunk.size());
    if (chunk.size() <= MaxBufferedBytes)
        m_overflow.append(chunk);
    else
        kept = false;
    return kept;
}

void ReplyReader::clear()
{
    m_dropped += m_rx.size();
    release(m_rx);
    release(m_overflow);
}

void ReplyReader::consume(qsizetype n)
{
    if (n >= m_rx.size()) {
        m_dropped += m_rx.size();
        release(m_rx);
    } else if (n > 0) {
        m_dropped += n;
        m_rx.remove(0, n); // moves the start of the data, not the bytes
    }
}

qsizetype ReplyReader::find(QByteArrayView marker, qsizetype from) const
{
    Resume fresh;
    return find(marker, from, fresh);
}

qsizetype ReplyReader::find(QByteArrayView marker, qsizetype from, Resume &resume) const
{
    if (marker.isEmpty())
        return -1;
    const qsizetype start = std::max({from, qsizetype(0), qsizetype(resume.at - m_dropped)});
    const char *const data = m_rx.constData();
    const qsizetype lastStart = m_rx.size() - marker.size();
    // The marker's first byte is looked for with the C library's scan, which
    // runs near memory speed when that byte is rare in the data.
    for (qsizetype i = start; i <= lastStart; ++i) {
        const void *hit = std::memchr(data + i, marker[0], size_t(lastStart - i + 1));
        if (!hit)
            break;
        i = static_cast<const char *>(hit) - data;
        if (std::memcmp(data + i + 1, marker.data() + 1, size_t(marker.size() - 1)) == 0)
            return i;
    }
    resume.at = m_dropped + std::max(start, lastStart + 1);
    return -1;
}

ReplyReader::Status ReplyReader::takeExtraImageData(ExtraImageData &out)
{
    static constexpr QByteArrayView Open("rr1-");
    static constexpr QByteArrayView Close("ss1-");

    // 1-based positions, 0 when absent, as the transfer's rules are written.
    const qsizetype r = m_rx.indexOf(Open) + 1;
    const qsizetype s = m_rx.indexOf(Close) + 1;

    if (r > s) {
        // Bytes in front of the marker belong to no chunk of this transfer.
        out.payload = m_rx.sliced(r - 1 + Open.size());
        out.last = true;
        release(m_rx);
        return Status::Item;
    }

    // The payload starts after "rr1-" (at byte 4 when there is none) and ends
    // before "ss1-"; a "ss1-" that starts before byte 4 leaves no such text.
    const qsizetype start = r + Open.size() - 1;
    const qsizetype length = s - r - Open.size();
    if (length < 0)
        return Status::Malformed;

    out.payload = m_rx.sliced(start, length);
    out.last = false;
    consume(s - 1 + Close.size());
    return Status::Item;
}

} // namespace robotlink
