/*
 * Reads the robot's device table out of a settings reply and checks requests against it before
 * they are sent. parseDeviceTable builds a Device list from a reply, and devicesOfUpdate builds
 * one from an update-settings request. needsDeviceCheck picks the request kinds to check.
 * deviceRefusal compares one request against a list and names the devices it found when the port
 * does not fit.
 */
#include "devicetable.h"

#include <QStringList>

namespace robotcli {

namespace {

// "a servo", ..., for messages.
QString typeName(int type)
{
    return type >= 0 && type <= 2 ? QStringLiteral("a ") + deviceTypeName(type) : QStringLiteral("a device of unknown type");
}

} // namespace

QString deviceTypeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("servo");
    case 1:
        return QStringLiteral("switch");
    case 2:
        return QStringLiteral("sensor");
    default:
        return QStringLiteral("unknown");
    }
}

QList<Device> parseDeviceTable(QByteArrayView reply)
{
    QList<Device> devices;
    const qsizetype marker = reply.indexOf("sr1-");
    // No marker, or a marker with no count byte after it, gives an empty table.
    if (marker < 0 || marker + 4 >= reply.size())
        return devices;
    const QByteArrayView rest = reply.sliced(marker + 4);
    const int count = quint8(rest[0]);
    for (int k = 1; k <= count; ++k) {
        // Device k takes bytes 3k-2 to 3k after the count byte: k = 1 reads bytes 1 to 3, and k =
        // 2 reads bytes 4 to 6. The loop stops at the first device the reply is too short for.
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

bool needsDeviceCheck(Request::Kind kind)
{
    using Kind = Request::Kind;
    switch (kind) {
    case Kind::ServoPosition:
    case Kind::Sensor:
    case Kind::Move:
    case Kind::Speed:
    case Kind::MultiMove:
    case Kind::SwitchOn:
    case Kind::SwitchOff:
        return true;
    default:
        return false;
    }
}

QString deviceRefusal(const QList<Device> &devices, const Request &request)
{
    using Kind = Request::Kind;
    const QString skip = QStringLiteral("\"settings\" lists the devices; --no-device-check skips this check");
    if (request.kind == Kind::MultiMove) {
        // numbers holds the board, the first servo, then one value per servo, so count is
        // everything past the first two. The check counts the board's servos, not their port
        // numbers: three servos, first 1 and two values pass, since 1 + 2 <= 3.
        const int board = request.numbers.value(0);
        const int first = request.numbers.value(1);
        const int count = int(request.numbers.size()) - 2;
        QStringList ports;
        for (const Device &d : devices) {
            if (d.type == 0 && d.board == board)
                ports.append(QString::number(d.port));
        }
        if (first >= 0 && first + count <= ports.size())
            return {};
        return QStringLiteral("board %1 has %2 servos%3, so servos %4 to %5 (counted from 0) are not all there (%6)")
            .arg(board)
            .arg(ports.size())
            .arg(ports.isEmpty() ? QString() : QStringLiteral(" (on ports %1)").arg(ports.join(QLatin1String(", "))))
            .arg(first)
            .arg(first + count - 1)
            .arg(skip);
    }

    const int port = request.numbers.value(0);
    // Sensor reads want type 2 and switches want type 1. Servo reads, moves and speeds want type
    // 0.
    const int wanted = request.kind == Kind::Sensor ? 2 : (request.kind == Kind::SwitchOn || request.kind == Kind::SwitchOff) ? 1 : 0;
    QStringList found;
    for (const Device &d : devices) {
        if (d.port != port)
            continue;
        // One matching device on the port is enough, whatever else shares that port.
        if (d.type == wanted)
            return {};
        found.append(typeName(d.type));
    }
    const QString what = typeName(wanted).mid(2); // "servo", "switch" or "sensor"
    if (found.isEmpty())
        return QStringLiteral("the robot's device table has no %1 on port %2 (%3)").arg(what).arg(port).arg(skip);
    // Why it matters: what the same text does to the device that is there.
    QString harm;
    if (request.kind == Kind::Sensor)
        harm = QStringLiteral(", as a sensor read there is the same command as moving a servo to 0");
    else if (request.kind == Kind::ServoPosition)
        harm = QStringLiteral(", as a servo read there has no position to give");
    else if (wanted == 1 && found.contains(typeName(0)))
        harm = QStringLiteral(", as a switch command there moves the servo");
    return QStringLiteral("port %1 holds %2, not a %3: refused%4 (%5)")
        .arg(port)
        .arg(found.join(QLatin1String(" and ")), what, harm, skip);
}

QList<Device> devicesOfUpdate(const Request &request)
{
    QList<Device> devices;
    // Numbers come in triples of port, board and type; one or two numbers left over are dropped.
    // For example, 3, 0, 1 gives a switch on port 3 of board 0.
    for (qsizetype i = 0; i + 2 < request.numbers.size(); i += 3)
        devices.append(Device{request.numbers[i + 2], request.numbers[i], request.numbers[i + 1]});
    return devices;
}

QString endpointText(const QString &host, int port)
{
    // Any colon at all is taken as a sign of an IPv6 address.
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

} // namespace robotcli
