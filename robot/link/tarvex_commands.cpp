// The robot commands of Tarvex: each sends its text from Commands once the
// link is validated; the requests set pendingReply() even when they send nothing.

#include "tarvex.h"
#include "tarvex_p.h"

#include "link/commands.h"

using robotlink::Commands;

// The expected reply is set before the validation check, so it changes even when nothing is sent.
// requestSent then marks the request outstanding and starts the reply timer only when ReplyTimeout
// is above 0.
void Tarvex::SettingsRequest()
{
    d->pendingReply = SettingsReply;
    if (d->validated()) {
        d->sendCommand(Commands::settingsRequest());
        d->requestSent();
    }
}

// This sends the same text as SettingsRequest; only the expected reply differs. The dispatcher
// then emits MaxDevArrived alone, without ConfigurationArrived.
void Tarvex::SettingsRequestMaxDev()
{
    d->pendingReply = MaxDevReply;
    if (d->validated()) {
        d->sendCommand(Commands::settingsRequest());
        d->requestSent();
    }
}

void Tarvex::ServoPosRequest(qint16 pval)
{
    // Servo position and sensor replies are dispatched alike: the chunk is read as one port value
    // and emitted through PortDataArrived.
    d->pendingReply = ServoPositionReply;
    if (d->validated()) {
        d->sendCommand(Commands::servoPositionRequest(pval));
        d->requestSent();
    }
}

void Tarvex::SensorRequest(qint16 pval)
{
    d->pendingReply = SensorReply;
    if (d->validated()) {
        d->sendCommand(Commands::sensorRequest(pval));
        d->requestSent();
    }
}

void Tarvex::SwitchOn(qint16 pval)
{
    // Commands that expect no reply leave pendingReply untouched and start no timer; before
    // validation they are dropped without notice.
    if (d->validated())
        d->sendCommand(Commands::switchOn(pval));
}

void Tarvex::SwitchOff(qint16 pval)
{
    if (d->validated())
        d->sendCommand(Commands::switchOff(pval));
}

void Tarvex::ServoMove(qint16 pval, qint16 dval)
{
    if (d->validated())
        d->sendCommand(Commands::servoMove(pval, dval));
}

void Tarvex::ServoSpeed(qint16 pval, qint16 dval)
{
    if (d->validated())
        d->sendCommand(Commands::servoSpeed(pval, dval));
}

void Tarvex::ServoMultiMove(qint16 Devno, qint16 servomax, qint16 servostart, qint32 sp1, qint32 sp2,
                            qint32 sp3, qint32 sp4, qint32 sp5, qint32 sp6, qint32 sp7, qint32 sp8,
                            qint32 sp9, qint32 sp10, qint32 sp11, qint32 sp12)
{
    // The twelve speeds go to Commands::servoMultiMove as one list, in order from sp1 to sp12.
    if (d->validated())
        d->sendCommand(Commands::servoMultiMove(Devno, servomax, servostart,
                                                {sp1, sp2, sp3, sp4, sp5, sp6, sp7, sp8, sp9, sp10, sp11, sp12}));
}

void Tarvex::RunIntScript(qint16 strValuePassed)
{
    if (d->validated())
        d->sendCommand(Commands::runIntScript(strValuePassed));
}

void Tarvex::RunExtScript(qint16 strValuePassed)
{
    if (d->validated())
        d->sendCommand(Commands::runExtScript(strValuePassed));
}

void Tarvex::StopIntScript()
{
    if (d->validated())
        d->sendCommand(Commands::stopIntScript());
}

void Tarvex::StopExtScript()
{
    if (d->validated())
        d->sendCommand(Commands::stopExtScript());
}

void Tarvex::Extra_Command_Output(qint16 data1, qint32 data2)
{
    if (d->validated())
        d->sendCommand(Commands::extraOutput(data1, data2));
}

void Tarvex::Extra_Command_Update(qint16 data1, const QByteArray &data_str)
{
    if (d->validated())
        d->sendCommand(Commands::extraUpdate(data1, data_str));
}

void Tarvex::Extra_Command_Image_Send()
{
    if (!d->validated())
        return;
    // Unlike the other requests, the expected reply changes only on a validated link, and
    // requestSent is not called. So no time-out or round trip is kept, and the reply stays
    // expected until a chunk marks the transfer's last.
    d->pendingReply = ExtraImageReply;
    d->sendCommand(Commands::extraImageSend());
}

void Tarvex::UpdateSettings(const QByteArray &setstr)
{
    const std::optional<QByteArray> command = Commands::settingsUpdate(setstr);
    // When settingsUpdate gives no text, nothing is sent, and validation is not even checked.
    if (command && d->validated())
        d->sendCommand(*command);
}
