// The reply parsers of Tarvex, forwarded to ReplyFields.

#include "tarvex.h"
#include "tarvex_p.h"

#include "link/replyfields.h"

using robotlink::ReplyFields;

qint16 Tarvex::ServoPosistr(const QByteArray &strValuePassed)
{
    // Servo position and sensor replies share one format, so both parsers read a port value the
    // same way.
    return ReplyFields::portValue(strValuePassed);
}

qint16 Tarvex::SensorReqistr(const QByteArray &strValuePassed)
{
    return ReplyFields::portValue(strValuePassed);
}

qint16 Tarvex::SettingsReqMaxDevistr(const QByteArray &strValuePassed)
{
    // This is the count that the dispatcher emits through MaxDevArrived for settings and
    // device-count replies.
    return ReplyFields::deviceCount(strValuePassed);
}

QString Tarvex::SettingsDeviceType(const QByteArray &strValuePassed, qint16 devidx)
{
    return ReplyFields::deviceType(strValuePassed, devidx);
}
