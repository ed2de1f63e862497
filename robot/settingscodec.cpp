#include "settingscodec.h"

#include "controlerror.h"

namespace robotlink {

namespace {

constexpr QByteArrayView ReplyPrefix("sr1-");

// 1-based position of the prefix (0 when absent) and the position just after
// it, both as the server's 16-bit counters.
struct PrefixPosition {
    qint16 p = 0;
    qint16 after = 0;
};

PrefixPosition findPrefix(QByteArrayView reply)
{
    const qsizetype found = reply.indexOf(ReplyPrefix);
    PrefixPosition pos;
    pos.p = checkedNarrow<qint16>(found + 1, "settings reply position");
    pos.after = checkedNarrow<qint16>(qint32(pos.p) + 4, "settings reply position");
    return pos;
}

bool holdsCount(const PrefixPosition &pos, QByteArrayView reply)
{
    return pos.p > 0 && pos.after < reply.size();
}

} // namespace

qint16 settingsDeviceCount(QByteArrayView reply)
{
    const PrefixPosition pos = findPrefix(reply);
    if (!holdsCount(pos, reply))
        return -1;
    return quint8(reply[pos.after - 1]);
}

QString settingsDeviceType(QByteArrayView reply, qint16 devidx)
{
    const PrefixPosition pos = findPrefix(reply);
    if (!holdsCount(pos, reply))
        return QStringLiteral("Invalid Settings Msg");

    const QByteArrayView rest = reply.sliced(pos.after - 1);
    const int count = quint8(rest[0]);
    const qint16 index = checkedNarrow<qint16>(qint32(devidx) - 1, "device index");
    const qint16 scaled = checkedNarrow<qint16>(qint32(index) * 3, "device index");
    const qint16 typePos = checkedNarrow<qint16>(qint32(scaled) + 2, "device index");

    if (typePos >= rest.size() || count < devidx)
        return QStringLiteral("Invalid Channel ID");
    if (devidx < 1)
        return QStringLiteral("Invalid Channel ID");

    const char c = rest[typePos - 1];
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

std::optional<QByteArray> settingsUpdateCommand(QByteArrayView setstr)
{
    const qint16 length = checkedNarrow<qint16>(setstr.size(), "settings string length");
    if (length == 0 || length % 3 != 0)
        return std::nullopt;

    qint32 sum = 0;
    for (char c : setstr)
        sum += quint8(c);
    const char checksum = char(sum % 255);

    QByteArray command;
    command.reserve(length + 16);
    command.append("rr1-25--").append(setstr).append(checksum).append("--0-ss1");
    return command;
}

} // namespace robotlink
