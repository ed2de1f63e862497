#include "replyreader.h"

#include <algorithm>
#include <cstring>

namespace robotlink {

ReplyReader::ReplyReader() = default;

void ReplyReader::release(QByteArray &buffer)
{
    // Storage shared with an arrival, or large, is not kept.
    if (!buffer.isDetached() || buffer.capacity() > KeptCapacity)
        buffer = QByteArray();
    else
        buffer.resize(0); // keeps the storage for the next reply
}

bool ReplyReader::makeRoom(qsizetype incoming)
{
    if (size() + m_overflow.size() + incoming <= MaxBufferedBytes)
        return true;
    clear();
    return false;
}

void ReplyReader::compact()
{
    if (m_head == 0)
        return;
    // On its own storage this moves the start of the data, not the bytes; on
    // an arrival still shared it copies only what was not consumed.
    m_rx.remove(0, m_head);
    m_head = 0;
}

bool ReplyReader::append(QByteArrayView chunk)
{
    bool kept = makeRoom(chunk.size());
    compact();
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

bool ReplyReader::appendArrival(const QByteArray &chunk)
{
    // A chunk over raw data (no storage of its own, no capacity) is copied.
    const bool ownsBytes = chunk.capacity() >= chunk.size();
    if (size() == 0 && m_overflow.isEmpty() && !chunk.isEmpty() && ownsBytes && chunk.size() <= MaxBufferedBytes) {
        m_rx = chunk;
        m_head = 0;
        return true;
    }
    return append(QByteArrayView(chunk));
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
    m_dropped += size();
    release(m_rx);
    m_head = 0;
    release(m_overflow);
}

void ReplyReader::consume(qsizetype n)
{
    if (n >= size()) {
        m_dropped += size();
        release(m_rx);
        m_head = 0;
    } else if (n > 0) {
        m_dropped += n;
        m_head += n;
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
    const char *const data = m_rx.constData() + m_head;
    const qsizetype lastStart = size() - marker.size();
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
    const QByteArrayView rx = buffered();
    const qsizetype r = rx.indexOf(Open) + 1;
    const qsizetype s = rx.indexOf(Close) + 1;

    if (r > s) {
        // Bytes in front of the marker belong to no chunk of this transfer.
        out.payload = rx.sliced(r - 1 + Open.size()).toByteArray();
        out.last = true;
        consumeAll();
        return Status::Item;
    }

    // The payload starts after "rr1-" (at byte 4 when there is none) and ends
    // before "ss1-"; a "ss1-" that starts before byte 4 leaves no such text.
    const qsizetype start = r + Open.size() - 1;
    const qsizetype length = s - r - Open.size();
    if (length < 0)
        return Status::Malformed;

    out.payload = rx.sliced(start, length).toByteArray();
    out.last = false;
    consume(s - 1 + Close.size());
    return Status::Item;
}

} // namespace robotlink
