#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace robotlink {

// The reception buffers of the robot channel: rx_buffer, where chunks gather
// until a reply reader takes what it needs, and overflow_buffer, where chunks
// of an image transfer wait while a previous chunk is still being handled.
//
// This class is the only owner of rx_buffer. Every step that reads a reply
// consumes the bytes it has handled, so the buffer holds only bytes that no
// step has handled yet. Positions are 0-based offsets into buffered(); after
// consume(n) every position moves down by n.
//
// Bytes are appended in place and consumed from the front without moving the
// rest; storage is kept between replies so a steady stream of chunks costs no
// allocation. Both buffers together never hold more than MaxBufferedBytes: a
// chunk that would pass that limit first drops everything held.
class ReplyReader
{
public:
    // Large enough for a whole camera image (at most 16 MiB) and its framing.
    static constexpr qsizetype MaxBufferedBytes = 32 * 1024 * 1024;
    // Storage above this size is given back when the buffers are emptied.
    static constexpr qsizetype KeptCapacity = 256 * 1024;

    enum class Status {
        Item,     // an item was taken
        NeedMore, // the buffer holds no complete item yet
        Malformed // the buffer cannot yield an item; nothing was taken
    };

    // One chunk of extra image data.
    struct ExtraImageData {
        QByteArray payload;
        bool last = false; // the transfer ends with this chunk
    };

    ReplyReader();

    // rx_buffer += overflow_buffer + chunk; overflow_buffer is emptied.
    // Returns false when held bytes had to be dropped to respect the limit.
    bool append(QByteArrayView chunk);
    // overflow_buffer += chunk, under the same limit.
    bool queueOverflow(QByteArrayView chunk);
    // Empties both buffers.
    void clear();

    QByteArrayView buffered() const { return m_rx; }
    QByteArrayView overflow() const { return m_overflow; }
    qsizetype size() const { return m_rx.size(); }
    // Drops the first n bytes of rx_buffer (n is clamped to what is held).
    void consume(qsizetype n);
    // Drops everything rx_buffer holds: the reply read from it is handled.
    void consumeAll() { consume(m_rx.size()); }

    // Where a search that found nothing goes on once more bytes arrive. It is
    // a position in the stream of every byte rx_buffer ever held, so it stays
    // right when bytes are consumed or dropped meanwhile.
    struct Resume {
        qint64 at = 0;
    };

    // Offset of the first marker at or after from in rx_buffer, -1 when none.
    // With resume, a reader waiting for an end marker never rescans what an
    // earlier search saw: only its last marker.size() - 1 bytes may still
    // start a marker.
    qsizetype find(QByteArrayView marker, qsizetype from = 0) const;
    qsizetype find(QByteArrayView marker, qsizetype from, Resume &resume) const;

    // Takes one chunk of extra image data, "rr1-" payload "ss1-", from rx_buffer.
    // When "rr1-" stands after the first "ss1-" (or there is no "ss1-"), the
    // transfer ends: everything after that "rr1-" is the payload and
    // rx_buffer is emptied. Otherwise the payload lies between the markers and
    // rx_buffer keeps what follows "ss1-". Malformed when there is no "rr1-"
    // and no "ss1-" at byte 4 or later.
    Status takeExtraImageData(ExtraImageData &out);

private:
    bool makeRoom(qsizetype incoming);
    static void release(QByteArray &buffer);

    QByteArray m_rx;
    QByteArray m_overflow;
    qint64 m_dropped = 0; // bytes taken from the front of rx_buffer so far
};

} // namespace robotlink
