/*
 * Parses the server's replies with the server's 16-bit arithmetic. Positions are computed through
 * checkedNarrow and throw rather than wrap. fieldValue16 reads a decimal field and rounds it half
 * to even. portValue cuts the two fields of a "cr1-" reply and reads them with fieldValue16.
 * deviceCount and deviceType both locate "sr1-" through findPrefix and reject a reply that
 * holdsCount refuses. deviceType then picks one byte per device from the bytes after the count
 * byte.
 */
#include "replyfields.h"

#include "controlerror.h"

#include <string>

namespace robotlink {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Above this magnitude no rounding can bring the value back into 16 bits, so
// the integer part stops growing there and huge digit runs cannot overflow us.
constexpr qint64 Saturation = 1 << 20;

constexpr QByteArrayView SettingsPrefix("sr1-");

// 1-based position of the prefix (0 when absent) and the position just after
// it, both as the server's 16-bit counters.
struct PrefixPosition {
    qint16 p = 0;
    qint16 after = 0;
};

PrefixPosition findPrefix(QByteArrayView reply)
{
    // indexOf gives -1 when the prefix is absent, so p becomes 0.
    const qsizetype found = reply.indexOf(SettingsPrefix);
    PrefixPosition pos;
    pos.p = checkedNarrow<qint16>(found + 1, "settings reply position");
    // For "xsr1-" followed by more bytes, found is 1, p is 2 and after is 6; the byte at index
    // after - 1 = 5 is the count.
    pos.after = checkedNarrow<qint16>(qint32(pos.p) + 4, "settings reply position");
    return pos;
}

bool holdsCount(const PrefixPosition &pos, QByteArrayView reply)
{
    // With p = 1 and after = 5, the reply needs at least 6 bytes: the count byte at index 4 and
    // one more.
    return pos.p > 0 && pos.after < reply.size();
}

} // namespace

qint16 ReplyFields::fieldValue16(QByteArrayView field)
{
    const qsizetype n = field.size();
    qsizetype i = 0;
    // Blanks are also skipped after every digit, so "1 2" reads as 12 and "3 . 5" as 3.5.
    auto skipBlanks = [&] {
        while (i < n && isBlank(field[i]))
            ++i;
    };

    skipBlanks();
    bool negative = false;
    if (i < n && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }

    qint64 whole = 0;
    for (skipBlanks(); i < n && isDigit(field[i]); ++i, skipBlanks())
        whole = std::min<qint64>(whole * 10 + (field[i] - '0'), Saturation);

    // The fraction only decides the rounding: below, at or above one half.
    int firstFraction = 0;
    bool restNonZero = false;
    if (i < n && field[i] == '.') {
        ++i;
        bool first = true;
        for (skipBlanks(); i < n && isDigit(field[i]); ++i, skipBlanks()) {
            if (first)
                firstFraction = field[i] - '0';
            else if (field[i] != '0')
                restNonZero = true;
            first = false;
        }
    }

    // "2.5" stays 2 and "3.5" becomes 4; "2.51" becomes 3 and "2.49" stays 2. The sign is applied
    // afterwards, so "-2.5" gives -2.
    const bool aboveHalf = firstFraction > 5 || (firstFraction == 5 && restNonZero);
    const bool exactlyHalf = firstFraction == 5 && !restNonZero;
    if (aboveHalf || (exactlyHalf && (whole % 2) != 0))
        ++whole;

    const qint64 value = negative ? -whole : whole;
    // "-32768" fits and is returned; "32768" or "32767.6" throws.
    return checkedNarrow<qint16>(value, "reply field");
}

qint16 ReplyFields::portValue(QByteArrayView reply)
{
    static constexpr QByteArrayView Marker("cr1-");
    static constexpr QByteArrayView Separator("--");

    const qsizetype marker = reply.indexOf(Marker);
    if (marker < 0)
        return -1;

    // For "cr1-7--250--", the first field is "7" and the value field is "250", giving 250.
    const qsizetype firstStart = marker + Marker.size();
    const qsizetype firstEnd = reply.indexOf(Separator, firstStart);
    if (firstEnd < 0)
        throw ControlError(ControlError::Code::InvalidArgument, "port reply: first field is not closed by \"--\"");
    const qsizetype secondStart = firstEnd + Separator.size();
    const qsizetype secondEnd = reply.indexOf(Separator, secondStart);
    if (secondEnd < 0)
        throw ControlError(ControlError::Code::InvalidArgument, "port reply: value is not closed by \"--\"");

    // The result is discarded; the call is made so that an oversized first field throws.
    fieldValue16(reply.sliced(firstStart, firstEnd - firstStart));
    return fieldValue16(reply.sliced(secondStart, secondEnd - secondStart));
}

qint16 ReplyFields::deviceCount(QByteArrayView reply)
{
    const PrefixPosition pos = findPrefix(reply);
    if (!holdsCount(pos, reply))
        return -1;
    // The byte is read unsigned, so the count ranges from 0 to 255.
    return quint8(reply[pos.after - 1]);
}

QString ReplyFields::deviceType(QByteArrayView reply, qint16 devidx)
{
    const PrefixPosition pos = findPrefix(reply);
    if (!holdsCount(pos, reply))
        return QStringLiteral("Invalid Settings Msg");

    // rest starts at the count byte, so rest[0] is the count and the device bytes follow it.
    const QByteArrayView rest = reply.sliced(pos.after - 1);
    const int count = quint8(rest[0]);
    const qint16 index = checkedNarrow<qint16>(qint32(devidx) - 1, "device index");
    const qint16 scaled = checkedNarrow<qint16>(qint32(index) * 3, "device index");
    // For devidx 2, index is 1 and typePos is 5, so the byte read is rest[4], that is 4 places
    // after the count byte.
    const qint16 typePos = checkedNarrow<qint16>(qint32(scaled) + 2, "device index");

    // An index above the count announced in rest[0] is refused as well as a position past the
    // reply.
    if (typePos >= rest.size() || count < devidx)
        return QStringLiteral("Invalid Channel ID");
    // This catches devidx 0 or below: devidx 0 gives typePos -1, which passes the check above.
    if (devidx < 1)
        return QStringLiteral("Invalid Channel ID");

    const char c = rest[typePos - 1];
    // Only an ASCII digit counts as a type, so any other byte reads as 0 ("Servo"); '7' gives
    // "Unknown".
    const int type = (c >= '0' && c <= '9') ? c - '0' : 0;
    switch (type) {
    case 0:
        return QStringLiteral("Servo");
    case 1:
        return QStringLiteral("Switch");
    case 2:
        return QStringLiteral("Sensor");
    default:
        return QStringLiteral("Unknown");
    }
}

} // namespace robotlink
