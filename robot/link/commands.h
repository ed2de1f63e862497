#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <optional>

namespace robotlink {

// The command texts of the robot channel, "rr1-" ... "-ss1". Numbers are
// written in decimal with a leading "-" when negative, no blank and no
// zero-fill. Sending them, and when, is the control's business.
class Commands
{
public:
    // The settings request; the reply is the device table or its device count.
    static QByteArray settingsRequest();
    static QByteArray servoPositionRequest(qint16 port);
    static QByteArray sensorRequest(qint16 port);
    // A port outside 0..128 switches port 0.
    static QByteArray switchOn(qint16 port);
    static QByteArray switchOff(qint16 port);
    static QByteArray servoMove(qint16 port, qint16 position);
    static QByteArray servoSpeed(qint16 port, qint16 speed);
    static QByteArray servoMultiMove(qint16 device, qint16 servoMax, qint16 servoStart,
                                     const std::array<qint32, 12> &positions);
    // Internal scripts are 11..266, external ones 270..275; a number outside
    // runs the first of its range.
    static QByteArray runIntScript(qint16 script);
    static QByteArray runExtScript(qint16 script);
    static QByteArray stopIntScript();
    static QByteArray stopExtScript();
    static QByteArray extraOutput(qint16 data1, qint32 data2);
    static QByteArray extraUpdate(qint16 data1, QByteArrayView data);
    static QByteArray extraImageSend();

    // "rr1-25--" setstr checksum "--0-ss1", where the checksum byte is the sum
    // of the bytes of setstr modulo 255. Nothing (nullopt) for an empty setstr
    // or one whose length is not a multiple of 3; Overflow beyond 32767 bytes.
    static std::optional<QByteArray> settingsUpdate(QByteArrayView setstr);
};

} // namespace robotlink
