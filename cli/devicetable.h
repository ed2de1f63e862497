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

// The name of a device type, one spelling for output: "servo", "switch",
// "sensor", or "unknown".
QString deviceTypeName(int type);

// The devices of a settings reply: after "sr1-" and the count byte, three
// bytes per device: its type as a digit, then its port and board number.
// Devices the reply is too short for are left out.
QList<Device> parseDeviceTable(QByteArrayView reply);

// The requests that address a device the table must hold: the servo and
// sensor reads, moves, speeds and switches.
bool needsDeviceCheck(Request::Kind kind);

// Why the request must not go to the robot with this device table, or an
// empty text when the table has the devices it addresses. A sensor read on a
// servo's port is the same text as a move of that servo to 0, and a switch
// command on a servo's port moves it, so none is ever sent blind.
QString deviceRefusal(const QList<Device> &devices, const Request &request);

// The table an update-settings request gives the robot.
QList<Device> devicesOfUpdate(const Request &request);

// "host:port", with brackets around an IPv6 address.
QString endpointText(const QString &host, int port);

} // namespace robotcli
