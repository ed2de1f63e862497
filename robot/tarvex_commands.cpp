// The robot commands of Tarvex, the reply parsers and the device slot table:
// each builds its "rr1-" ... "-ss1" text and sends it once the link is validated.

#include "tarvex.h"
#include "tarvex_p.h"

#include "controlerror.h"
#include "replyfields.h"
#include "settingscodec.h"

#include <charconv>
#include <type_traits>

using robotlink::ControlError;

namespace {

// Command texts are built by plain concatenation; numbers in decimal with a
// leading "-" when negative, no blank and no zero-fill.
void appendPart(QByteArray &out, const char *text)
{
    out.append(text);
}

void appendPart(QByteArray &out, const QByteArray &bytes)
{
    out.append(bytes);
}

template <typename Int>
    requires std::is_integral_v<Int>
void appendPart(QByteArray &out, Int number)
{
    // Twenty-four characters hold any 64-bit integer with its sign, so `to_chars` never runs out
    // of room here.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    // `result.ptr` marks the end of the digits, because `to_chars` writes no terminator. For -12
    // it is `digits + 3`, so "-12" is appended.
    out.append(digits, result.ptr - digits);
}

// The fold appends the arguments in order, and each one picks its overload by type: literals as
// text, `QByteArray` as raw bytes, integers in decimal. For example, `commandText("rr1-",
// qint16(-3), "--0--2-ss1")` gives "rr1--3--0--2-ss1".
template <typename... Parts>
QByteArray commandText(const Parts &...parts)
{
    QByteArray out;
    // Covers the short commands in one allocation; the long `ServoMultiMove` text may grow the
    // buffer past it.
    out.reserve(64);
    (appendPart(out, parts), ...);
    return out;
}

// `Type` breaks to the shared return after the switch, so `Type` and any value outside the three
// enumerators both map to the table's `Type` field.
robotlink::PortTable::Field tableField(Tarvex::SlotField field)
{
    switch (field) {
    case Tarvex::SlotField::Port:
        return robotlink::PortTable::Field::Port;
    case Tarvex::SlotField::Dev:
        return robotlink::PortTable::Field::Dev;
    case Tarvex::SlotField::Type:
        break;
    }
    return robotlink::PortTable::Field::Type;
}

} // namespace

// ---------------------------------------------------------------------------
// Commands

void Tarvex::SettingsRequest()
{
    // The expected reply is set before the validation check, so it changes even when nothing is
    // sent.
    d->pendingReply = SettingsReply;
    if (d->validated())
        d->sendCommand(commandText("rr1-24--0--0-ss1"));
}

void Tarvex::SettingsRequestMaxDev()
{
    // Sends the same text as `SettingsRequest`; only the expected reply differs, so the dispatcher
    // reads the same answer as a device count.
    d->pendingReply = MaxDevReply;
    if (d->validated())
        d->sendCommand(commandText("rr1-24--0--0-ss1"));
}

void Tarvex::ServoPosRequest(qint16 pval)
{
    d->pendingReply = ServoPositionReply;
    // With `pval` 7 this sends "rr1-7--0--2-ss1"; the sensor request differs only in its last
    // field, 0.
    if (d->validated())
        d->sendCommand(commandText("rr1-", pval, "--0--2-ss1"));
}

void Tarvex::SensorRequest(qint16 pval)
{
    d->pendingReply = SensorReply;
    if (d->validated())
        d->sendCommand(commandText("rr1-", pval, "--0--0-ss1"));
}

namespace {
qint16 switchPort(qint16 pval)
{
    // Ports outside 0..128 become 0: 200 and -1 both send port 0, while 128 is kept.
    return (pval < 0 || pval > 128) ? 0 : pval;
}
} // namespace

void Tarvex::SwitchOn(qint16 pval)
{
    // Switching waits for no reply, so the expected reply is left as it was; on and off differ
    // only in the middle field, 1 or 0.
    if (d->validated())
        d->sendCommand(commandText("rr1-", switchPort(pval), "--1--0-ss1"));
}

void Tarvex::SwitchOff(qint16 pval)
{
    if (d->validated())
        d->sendCommand(commandText("rr1-", switchPort(pval), "--0--0-ss1"));
}

void Tarvex::ServoMove(qint16 pval, qint16 dval)
{
    // With `pval` 2 and `dval` 90 this sends "rr1-2--90--0-ss1". A negative `dval` such as -5
    // gives three dashes: "rr1-2---5--0-ss1".
    if (d->validated())
        d->sendCommand(commandText("rr1-", pval, "--", dval, "--0-ss1"));
}

void Tarvex::ServoSpeed(qint16 pval, qint16 dval)
{
    if (d->validated())
        d->sendCommand(commandText("rr1-", pval, "--", dval, "--3-ss1"));
}

void Tarvex::ServoMultiMove(qint16 Devno, qint16 servomax, qint16 servostart, qint32 sp1, qint32 sp2,
                            qint32 sp3, qint32 sp4, qint32 sp5, qint32 sp6, qint32 sp7, qint32 sp8,
                            qint32 sp9, qint32 sp10, qint32 sp11, qint32 sp12)
{
    // All twelve positions are always sent, each after a single "-". For example, device 1, max
    // 12, start 0 and 1500 everywhere give "rr1-33--1-12-0-1500-…-1500--0-ss1".
    if (d->validated())
        d->sendCommand(commandText("rr1-33--", Devno, "-", servomax, "-", servostart, "-", sp1, "-", sp2,
                                   "-", sp3, "-", sp4, "-", sp5, "-", sp6, "-", sp7, "-", sp8, "-", sp9,
                                   "-", sp10, "-", sp11, "-", sp12, "--0-ss1"));
}

void Tarvex::RunIntScript(qint16 strValuePassed)
{
    // Values outside 11..266 fall back to 11; for example, 300 sends script 11. The stop code 267
    // is outside this range.
    const qint16 script = (strValuePassed < 11 || strValuePassed > 266) ? 11 : strValuePassed;
    if (d->validated())
        d->sendCommand(commandText("rr1-0--0--", script, "-ss1"));
}

void Tarvex::RunExtScript(qint16 strValuePassed)
{
    // Values outside 270..275 fall back to 270, so the stop code 269 cannot be sent through this
    // path.
    const qint16 script = (strValuePassed < 270 || strValuePassed > 275) ? 270 : strValuePassed;
    if (d->validated())
        d->sendCommand(commandText("rr1-0--0--", script, "-ss1"));
}

void Tarvex::StopIntScript()
{
    if (d->validated())
        d->sendCommand(commandText("rr1-0--0--267-ss1"));
}

void Tarvex::StopExtScript()
{
    if (d->validated())
        d->sendCommand(commandText("rr1-0--0--269-ss1"));
}

void Tarvex::Extra_Command_Output(qint16 data1, qint32 data2)
{
    if (d->validated())
        d->sendCommand(commandText("rr1-30--", data1, "--", data2, "-ss1"));
}

void Tarvex::Extra_Command_Update(qint16 data1, const QByteArray &data_str)
{
    // `data_str` is appended byte for byte, so its own dashes end up in the command text
    // unchanged.
    if (d->validated())
        d->sendCommand(commandText("rr1-31--", data1, "--", data_str, "-ss1"));
}

void Tarvex::Extra_Command_Image_Send()
{
    // Here the validation check comes first, so the expected reply changes only when the request
    // is actually sent.
    if (!d->validated())
        return;
    d->pendingReply = ExtraImageReply;
    d->sendCommand(commandText("rr1-32--0--0-ss1"));
}

// ---------------------------------------------------------------------------
// Reply parsers and device settings

qint16 Tarvex::ServoPosistr(const QByteArray &strValuePassed)
{
    // Servo position and sensor replies share one parser.
    return robotlink::portReplyValue(strValuePassed);
}

qint16 Tarvex::SensorReqistr(const QByteArray &strValuePassed)
{
    return robotlink::portReplyValue(strValuePassed);
}

QByteArray Tarvex::Generate_Settings_Update_Str(qint16 ports)
{
    return d->ports.settingsString(ports);
}

void Tarvex::UpdateSettings(const QByteArray &setstr)
{
    const std::optional<QByteArray> command = robotlink::settingsUpdateCommand(setstr);
    // Nothing is sent when the settings text yields no command or when the link is not validated.
    if (command && d->validated())
        d->sendCommand(*command);
}

qint16 Tarvex::SettingsReqMaxDevistr(const QByteArray &strValuePassed)
{
    return robotlink::settingsDeviceCount(strValuePassed);
}

QString Tarvex::SettingsDeviceType(const QByteArray &strValuePassed, qint16 devidx)
{
    return robotlink::settingsDeviceType(strValuePassed, devidx);
}

qint16 Tarvex::slotValue(SlotField field, int slot) const
{
    return d->ports.value(tableField(field), slot);
}

void Tarvex::setSlotValue(SlotField field, int slot, qint16 value)
{
    const robotlink::PortTable::Field f = tableField(field);
    d->ports.setValue(f, slot, value);
    // The emitted name is the per-slot property name from the port table, and it is emitted even
    // when the value did not change.
    emit propertyChanged(robotlink::PortTable::propertyName(f, slot));
}
