#include "devicetable.h"

namespace robotcli {

namespace {

QString typeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("a servo");
    case 1:
        return QStringLiteral("a switch");
    case 2:
        return QStringLiteral("a sensor");
    default:
        break;
    }
    return QStringLiteral("a device of unknown type");
}

} // namespace

QList<Device> parseDeviceTable(QByteArrayView reply)
{
    QList<Device> devices;
    const qsizetype marker = reply.indexOf("sr1-");
    if (marker < 0 || marker + 4 >= reply.size())
        return devices;
    const QByteArrayView rest = reply.sliced(marker + 4);
    const int count = quint8(rest[0]);
    for (int k = 1; k <= count; ++k) {
        const qsizetype at = 3 * qsizetype(k) - 2; // the type digit
        if (at + 2 >= rest.size())
            break;
        const char digit = rest[at];
        Device d;
        d.type = (digit >= '0' && digit <= '2') ? digit - '0' : -1;
        d.port = quint8(rest[at + 1]);
        d.board = quint8(rest[at + 2]);
        devices.append(d);
    }
    return devices;
}

QString portReadRefusal(const QList<Device> &devices, Request::Kind kind, int port)
{
    const bool servo = kind == Request::Kind::ServoPosition;
    const int wanted = servo ? 0 : 2;
    QStringList found;
    for (const Device &d : devices) {
        if (d.port != port)
            continue;
        if (d.type == wanted)
            return {};
        found.append(typeName(d.type));
    }
    const QString what = servo ? QStringLiteral("servo") : QStringLiteral("sensor");
    if (found.isEmpty())
        return QStringLiteral("the robot's device table has no %1 on port %2 (\"settings\" lists the devices; "
                              "--no-device-check skips this check)")
            .arg(what).arg(port);
    return QStringLiteral("port %1 holds %2, not a %3: refused, as %4 there %5 (--no-device-check skips this check)")
        .arg(port)
        .arg(found.join(QLatin1String(" and ")), what,
             servo ? QStringLiteral("a servo read") : QStringLiteral("a sensor read"),
             servo ? QStringLiteral("has no position to give") : QStringLiteral("is the same command as moving a servo to 0"));
}

QString endpointText(const QString &host, int port)
{
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace robotcli
