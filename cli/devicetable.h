#pragma once

#include "request.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace robotcli {

// One entry of the robot's device table, as a settings reply lists it.
struct Device {
    int type = -1; // 0 servo, 1 switch, 2 sensor, -1 unknown
    int port = 0;
    int board = 0;
};

// The devices of a settings reply: after "sr1-" and the count byte, three
// bytes per device: its type as a digit, then its port and board number.
// Devices the reply is too short for are left out.
QList<Device> parseDeviceTable(QByteArrayView reply);

// Why a read of the given kind must not go to port, or an empty text when the
// table has a device of the right type there. A sensor read on a servo's port
// is the same text as a move of that servo to 0, so it is never sent blind.
QString portReadRefusal(const QList<Device> &devices, Request::Kind kind, int port);

// "host:port", with brackets around an IPv6 address.
QString endpointText(const QString &host, int port);

} // namespace robotcli
