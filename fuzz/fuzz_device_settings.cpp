// The device-settings parsers of the robot control over arbitrary reply text
// (port values, device count, device types, field numbers) and the
// settings-update text built from arbitrary settings strings and slot tables.
// Input: a device index byte, a port count byte, then the reply text, whose
// bytes also fill the slot table (as 16-bit values, out of range included).

#include "fuzzinput.h"

#include "controlerror.h"
#include "link/commands.h"
#include "link/porttable.h"
#include "link/replyfields.h"

#include <QStringList>

#include <algorithm>

using robotlink::Commands;
using robotlink::ControlError;
using robotlink::ReplyFields;
using robotlink::fuzz::FuzzInput;
using robotlink::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const qint16 devidx = qint16(qint8(in.byte()));
    const qint16 ports = qint16(qint8(in.byte()));
    const QByteArray reply = in.rest();

    try {
        (void)ReplyFields::fieldValue16(reply);
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::Overflow);
    }
    try {
        const qint16 value = ReplyFields::portValue(reply);
        check(reply.contains("cr1-") || value == -1);
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::Overflow || error.code() == ControlError::Code::InvalidArgument);
    }
    const qint16 count = ReplyFields::deviceCount(reply);
    check(count >= -1 && count <= 255);
    const QString type = ReplyFields::deviceType(reply, devidx);
    static const QStringList known{QStringLiteral("Servo"), QStringLiteral("Switch"), QStringLiteral("Sensor"),
                                   QStringLiteral("Unknown"), QStringLiteral("Invalid Settings Msg"),
                                   QStringLiteral("Invalid Channel ID")};
    check(known.contains(type));

    try {
        const std::optional<QByteArray> command = Commands::settingsUpdate(reply);
        if (command)
            check(command->startsWith("rr1-25--") && command->endsWith("--0-ss1") && reply.size() % 3 == 0);
        else
            check(reply.isEmpty() || reply.size() % 3 != 0);
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::Overflow && reply.size() > 32767);
    }

    // The slot table's settings string always makes an update command.
    robotlink::PortTable table;
    for (qsizetype i = 0; i + 1 < reply.size() && i / 2 < 3 * robotlink::PortTable::SlotCount; i += 2) {
        const auto field = robotlink::PortTable::Field(i / 2 % 3);
        table.setValue(field, int(i / 6 + 1), qint16(quint8(reply[i]) << 8 | quint8(reply[i + 1])) >> 7);
    }
    try {
        const QByteArray settings = table.settingsString(ports);
        check(settings.size() == 3 * std::clamp<int>(ports, 0, robotlink::PortTable::SlotCount));
        check(settings.isEmpty() || Commands::settingsUpdate(settings).has_value());
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::InvalidArgument);
    }
    return 0;
}
