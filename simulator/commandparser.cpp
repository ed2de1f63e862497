#include "commandparser.h"

#include "escapedtext.h"

namespace robotsim {

namespace {

constexpr QByteArrayView Start("rr1-");
constexpr QByteArrayView End("-ss1");
constexpr QByteArrayView SettingsHead("25--");
constexpr QByteArrayView SettingsEnd("--0-ss1");
constexpr QByteArrayView ExtraUpdateHead("31--");

// How many bytes at the end of text could still grow into "rr1-".
qsizetype partialStartLength(QByteArrayView text)
{
    for (qsizetype n = std::min<qsizetype>(Start.size() - 1, text.size()); n > 0; --n) {
        if (text.last(n) == Start.first(n))
            return n;
    }
    return 0;
}

// Finds a marker in one buffer for searches whose start only moves forward,
// remembering what it found and where it found nothing, so that one pass over
// the buffer costs linear time however many commands start in it. Nothing
// starts a marker in [body of the first command, clean).
class MarkerFinder
{
public:
    MarkerFinder(QByteArrayView buffer, QByteArrayView marker, qsizetype clean)
        : m_buffer(buffer), m_marker(marker), m_clean(clean) {}

    qsizetype next(qsizetype from)
    {
        if (m_found >= from)
            return m_found;
        if (m_found == -1 && from >= m_searchedFrom)
            return -1;
        m_searchedFrom = from;
        m_found = m_buffer.indexOf(m_marker, std::max(from, m_clean));
        return m_found;
    }

private:
    QByteArrayView m_buffer;
    QByteArrayView m_marker;
    qsizetype m_clean;
    qsizetype m_found = -2; // not searched yet
    qsizetype m_searchedFrom = 0;
};

// End of a settings update that starts at body: the first "--0-ss1" that leaves
// 3n + 1 payload bytes (n >= 1). A command that has none within the largest
// possible payload ends at its first "-ss1" and is rejected as malformed later.
qsizetype settingsEnd(QByteArrayView buffer, qsizetype body, MarkerFinder &ends, bool &complete)
{
    const qsizetype payloadStart = body + SettingsHead.size();
    // Only the largest possible payload and its end marker are searched.
    const QByteArrayView window =
        buffer.first(std::min(buffer.size(), payloadStart + CommandParser::MaxSettingsPayload + SettingsEnd.size()));
    qsizetype from = payloadStart;
    while (true) {
        const qsizetype at = window.indexOf(SettingsEnd, from);
        if (at < 0)
            break;
        const qsizetype payload = at - payloadStart;
        if (payload > CommandParser::MaxSettingsPayload)
            break;
        if (payload >= 4 && payload % 3 == 1) {
            complete = true;
            return at + SettingsEnd.size();
        }
        from = at + 1;
    }
    const qsizetype longest = payloadStart + CommandParser::MaxSettingsPayload + SettingsEnd.size();
    if (buffer.size() < longest) {
        complete = false;
        return -1;
    }
    const qsizetype at = ends.next(body);
    complete = at >= 0;
    return at < 0 ? -1 : at + End.size();
}

} // namespace

void CommandParser::feed(QByteArrayView chunk, Result &out)
{
    // Slices keep the buffer below twice the limit whatever the chunk size.
    while (!chunk.isEmpty()) {
        const qsizetype take = std::min(chunk.size(), MaxPendingBytes);
        m_buffer.append(chunk.first(take));
        chunk = chunk.sliced(take);
        extract(out);
        if (m_buffer.size() > MaxPendingBytes) {
            out.droppedBytes += m_buffer.size();
            m_buffer.clear();
            m_clean = 0;
        }
    }
}

void CommandParser::extract(Result &out)
{
    const QByteArrayView buffer(m_buffer);
    MarkerFinder starts(buffer, Start, m_clean);
    MarkerFinder ends(buffer, End, m_clean);
    qsizetype waitingFrom = -1; // a command waits for its end marker
    qsizetype pos = 0;
    while (pos < buffer.size()) {
        const qsizetype start = buffer.indexOf(Start, pos);
        if (start < 0) {
            const qsizetype keep = partialStartLength(buffer.sliced(pos));
            out.skippedBytes += buffer.size() - pos - keep;
            pos = buffer.size() - keep;
            break;
        }
        out.skippedBytes += start - pos;
        pos = start;

        const qsizetype body = start + Start.size();
        if (buffer.size() - body < 4)
            break; // too short to tell which command this is
        const QByteArrayView head = buffer.sliced(body, 4);

        qsizetype end = -1;
        if (head == SettingsHead) {
            bool complete = false;
            end = settingsEnd(buffer, body, ends, complete);
            if (!complete)
                break;
        } else {
            const qsizetype endMarker = ends.next(body);
            // A new command before this one's end means this one was cut off;
            // only the extra update may carry "rr1-" in its text.
            if (head != ExtraUpdateHead) {
                const qsizetype restart = starts.next(body);
                if (restart >= 0 && (endMarker < 0 || restart < endMarker)) {
                    out.skippedBytes += restart - start;
                    pos = restart;
                    continue;
                }
            }
            if (endMarker < 0) {
                waitingFrom = body;
                break;
            }
            end = endMarker + End.size();
        }
        out.bodies.append(buffer.sliced(body, end - End.size() - body).toByteArray());
        pos = end;
    }
    m_buffer.remove(0, pos);
    // The waiting command now starts the buffer: its end and any new start can
    // only begin in the bytes that arrive next, or in the last few held.
    m_clean = waitingFrom < 0 ? 0 : std::max(waitingFrom, buffer.size() - (End.size() - 1)) - pos;
}

std::optional<CommandFields> splitFields(QByteArrayView body)
{
    constexpr QByteArrayView Sep("--");
    const qsizetype aEnd = body.indexOf(Sep);
    if (aEnd <= 0)
        return std::nullopt;
    CommandFields fields;
    fields.a = body.first(aEnd).toByteArray();
    const QByteArrayView rest = body.sliced(aEnd + Sep.size());

    if (fields.a == "25" || fields.a == "33") {
        // A settings string may hold any byte, and a multi-servo move writes a
        // negative position as "--5": C is what follows the last "--".
        const qsizetype cStart = rest.lastIndexOf(Sep);
        if (cStart < 0)
            return std::nullopt;
        fields.b = rest.first(cStart).toByteArray();
        fields.c = rest.sliced(cStart + Sep.size()).toByteArray();
        return fields;
    }

    // B may start with its own "-": look for the separator after its first byte.
    const qsizetype bEnd = rest.isEmpty() ? -1 : rest.indexOf(Sep, 1);
    if (bEnd < 0)
        return std::nullopt;
    fields.b = rest.first(bEnd).toByteArray();
    fields.c = rest.sliced(bEnd + Sep.size()).toByteArray();
    return fields;
}

std::optional<qint32> parseNumber(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = negative ? text.sliced(1) : text;
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    qint32 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::optional<QList<qint32>> parseNumberList(QByteArrayView text)
{
    QList<qint32> values;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos + 1; // a leading "-" belongs to the number
        while (end < text.size() && text[end] != '-')
            ++end;
        const std::optional<qint32> value = parseNumber(text.sliced(pos, end - pos));
        if (!value)
            return std::nullopt;
        values.append(*value);
        if (end == text.size())
            return values;
        pos = end + 1;
        if (pos == text.size())
            return std::nullopt; // a trailing "-"
    }
    return std::nullopt;
}

QString excerpt(QByteArrayView bytes, qsizetype maxBytes)
{
    return robotlink::escapedBytes(bytes, maxBytes);
}

} // namespace robotsim
