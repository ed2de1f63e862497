#pragma once

#include "tarvex.h"

#include <QString>
#include <QtGlobal>

namespace robotlink {

// The saved values of the robot channel; these initialisers are their
// defaults (the control's public constants name them for hosts).
struct LinkOptions {
    QString remoteIP = QLatin1String(Tarvex::DefaultRemoteIP);
    qint32 remotePort = Tarvex::DefaultRemotePort;
    bool tcpSecure = false;
    bool tcpAckClient = false;
    QString password = QLatin1String(Tarvex::DefaultPassword);
    qint32 tcpDelay = Tarvex::DefaultTCPDelay;
};

} // namespace robotlink
