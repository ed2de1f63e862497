// The requests of ClientRunner that go out as one command each: device reads
// and writes, scripts, settings updates, waits, the management channel and the
// joystick. Images have a file of their own.

#include "clientrunner.h"

#include "devicetable.h"

#include "tarvex.h"

#include <QJsonArray>

namespace robotcli {

using Kind = Request::Kind;

void ClientRunner::sendSettings(const Request &)
{
    // The table read for the device check answers a settings request at most once per run, and
    // only while no update-settings has replaced the robot's table; otherwise the server is asked.
    if (!m_deviceTable.isEmpty() && !m_tableReadUsed) {
        // Read once per run: the check's read answers this request.
        m_tableReadUsed = true;
        // This is the state a reply from the server would find, since onSettings is called here
        // directly instead of from the server's event.
        m_state = State::Waiting;
        m_configuration = m_deviceTable;
        onSettings(m_deviceCount);
        return;
    }
    // Cleared so this reply's configuration starts empty rather than from a previous request's.
    m_configuration.clear();
    // The wait is set up before the request is sent, so the runner is already waiting when the
    // reply event arrives.
    awaitReply();
    m_tarvex->SettingsRequest();
}

void ClientRunner::sendServoPosition(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    awaitReply();
    m_tarvex->ServoPosRequest(qint16(n[0]));
}

void ClientRunner::sendSensor(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    awaitReply();
    m_tarvex->SensorRequest(qint16(n[0]));
}

void ClientRunner::sendExtraImage(const Request &)
{
    // The buffer and the chunk count start from zero for each extra image.
    m_extraImage.clear();
    m_extraChunks = 0;
    awaitReply();
    m_tarvex->Extra_Command_Image_Send();
}

void ClientRunner::sendImage(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    // The thresholds are worked out for this picture's resolution, n[0], and the control's current
    // sector grid before the request goes out.
    const DetectionThresholds thresholds = detectionThresholds(
        m_options.detectLevels, resolutionSize(n[0]), QSize(m_tarvex->DetectXSectors(), m_tarvex->DetectYSectors()));
    m_tarvex->setDetect_Threshhold_Lower(thresholds.lower);
    m_tarvex->setDetect_Threshhold_Upper(thresholds.upper);
    // The clock, frame count and report are reset for this request.
    m_imageClock.start();
    m_imageFrames = 0;
    m_imageText.clear();
    m_imageObject = {};
    awaitReply();
    // Both forms receive the same four numbers: the first and the last two as 16-bit values, and
    // the second whole.
    if (r.kind == Kind::Image)
        m_tarvex->RequestImage(qint16(n[0]), n[1], qint16(n[2]), qint16(n[3]));
    else
        m_tarvex->DetectCameraImage(qint16(n[0]), n[1], qint16(n[2]), qint16(n[3]));
}

void ClientRunner::sendSwitchOn(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const QString p = QStringLiteral("port");
    // Like the other commands below, a switch gets no reply; reportSent prints it and moves on
    // after the pause.
    m_tarvex->SwitchOn(qint16(n[0]));
    reportSent(r, QStringLiteral("switch %1: on").arg(n[0]), {{p, n[0]}});
}

void ClientRunner::sendSwitchOff(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const QString p = QStringLiteral("port");
    m_tarvex->SwitchOff(qint16(n[0]));
    reportSent(r, QStringLiteral("switch %1: off").arg(n[0]), {{p, n[0]}});
}

void ClientRunner::sendMove(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const QString p = QStringLiteral("port");
    m_tarvex->ServoMove(qint16(n[0]), qint16(n[1]));
    reportSent(r, QStringLiteral("servo %1: move to %2").arg(n[0]).arg(n[1]), {{p, n[0]}, {QStringLiteral("position"), n[1]}});
}

void ClientRunner::sendSpeed(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const QString p = QStringLiteral("port");
    m_tarvex->ServoSpeed(qint16(n[0]), qint16(n[1]));
    reportSent(r, QStringLiteral("servo %1: speed %2").arg(n[0]).arg(n[1]), {{p, n[0]}, {QStringLiteral("speed"), n[1]}});
}

void ClientRunner::sendMultiMove(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    // ServoMultiMove always takes twelve positions, so the slots start at zero and the ones not
    // given are sent as 0.
    qint32 sp[12] = {};
    // The numbers are the board, the first servo and then the positions; e.g. 2, 5, 100, 200, 300
    // sends 3 positions to the servos from 5 on board 2.
    const qsizetype count = n.size() - 2;
    QJsonArray positions;
    for (qsizetype i = 0; i < count; ++i) {
        sp[i] = n[2 + i];
        positions.append(n[2 + i]);
    }
    m_tarvex->ServoMultiMove(qint16(n[0]), qint16(count), qint16(n[1]), sp[0], sp[1], sp[2], sp[3], sp[4], sp[5],
                             sp[6], sp[7], sp[8], sp[9], sp[10], sp[11]);
    reportSent(r, QStringLiteral("board %1: %2 servos from servo %3 moved").arg(n[0]).arg(count).arg(n[1]),
         {{QStringLiteral("board"), n[0]}, {QStringLiteral("first"), n[1]}, {QStringLiteral("positions"), positions}});
}

void ClientRunner::sendRunScript(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    m_tarvex->RunIntScript(qint16(n[0]));
    reportSent(r, QStringLiteral("internal script %1: started").arg(n[0]), {{QStringLiteral("script"), n[0]}});
}

void ClientRunner::sendRunExtScript(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    m_tarvex->RunExtScript(qint16(n[0]));
    reportSent(r, QStringLiteral("external script %1: started").arg(n[0]), {{QStringLiteral("script"), n[0]}});
}

void ClientRunner::sendStopScript(const Request &r)
{
    m_tarvex->StopIntScript();
    reportSent(r, QStringLiteral("internal script: stopped"), {});
}

void ClientRunner::sendStopExtScript(const Request &r)
{
    m_tarvex->StopExtScript();
    reportSent(r, QStringLiteral("external script: stopped"), {});
}

void ClientRunner::sendUpdateSettings(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const QString p = QStringLiteral("port");
    // Devices come as port, board, type triples, and integer division drops an incomplete last
    // triple: 7 numbers give 2 devices.
    const qsizetype devices = n.size() / 3;
    QJsonArray table;
    for (qsizetype i = 0; i < devices; ++i) {
        // Slots count from 1, so the first triple fills slot 1.
        const int slot = int(i) + 1;
        m_tarvex->setSlotValue(Tarvex::SlotField::Port, slot, qint16(n[3 * i]));
        m_tarvex->setSlotValue(Tarvex::SlotField::Dev, slot, qint16(n[3 * i + 1]));
        m_tarvex->setSlotValue(Tarvex::SlotField::Type, slot, qint16(n[3 * i + 2]));
        table.append(QJsonObject{{p, n[3 * i]}, {QStringLiteral("board"), n[3 * i + 1]},
                                 {QStringLiteral("type"), deviceTypeName(n[3 * i + 2])},
                                 {QStringLiteral("type_code"), n[3 * i + 2]}});
    }
    m_tarvex->UpdateSettings(m_tarvex->Generate_Settings_Update_Str(qint16(devices)));
    m_tableReadUsed = true; // the robot's table is this one now

    reportSent(r, QStringLiteral("settings update: %1 devices").arg(devices), {{QStringLiteral("devices"), table}});
}

void ClientRunner::sendExtraOutput(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    m_tarvex->Extra_Command_Output(qint16(n[0]), n[1]);
    reportSent(r, QStringLiteral("extra output %1: %2").arg(n[0]).arg(n[1]), {{QStringLiteral("channel"), n[0]}, {QStringLiteral("value"), n[1]}});
}

void ClientRunner::sendExtraUpdate(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    m_tarvex->Extra_Command_Update(qint16(n[0]), r.text);
    // The text line shows r.text through printable, while the JSON carries it decoded as UTF-8.
    reportSent(r, QStringLiteral("extra update %1: %2").arg(n[0]).arg(printable(r.text)),
         {{QStringLiteral("channel"), n[0]}, {QStringLiteral("text"), QString::fromUtf8(r.text)}});
}

void ClientRunner::sendManagerPort(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const QString p = QStringLiteral("port");
    // The port goes to the control as the whole 32-bit value, without the 16-bit cast used
    // elsewhere.
    m_tarvex->TCP_Manager_Change_Port(n[0]);
    reportSent(r, QStringLiteral("manager: robot channel to port %1").arg(n[0]), {{p, n[0]}});
}

void ClientRunner::sendManagerPassword(const Request &r)
{
    m_tarvex->TCP_Manager_Change_Password(r.text);
    reportSent(r, QStringLiteral("manager: robot password changed"), {});
}

void ClientRunner::sendManagerLimit(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    m_tarvex->TCP_Manager_Change_Limit(qint16(n[0]));
    reportSent(r, QStringLiteral("manager: at most %1 robot clients").arg(n[0]), {{QStringLiteral("limit"), n[0]}});
}

void ClientRunner::sendManagerScript(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    using Change = void (Tarvex::*)(const QByteArray &);
    // Script number n calls entry n - 1, e.g. script 3 calls TCP_Manager_Change_Script3.
    static constexpr Change changes[] = {
        &Tarvex::TCP_Manager_Change_Script1, &Tarvex::TCP_Manager_Change_Script2, &Tarvex::TCP_Manager_Change_Script3,
        &Tarvex::TCP_Manager_Change_Script4, &Tarvex::TCP_Manager_Change_Script5, &Tarvex::TCP_Manager_Change_Script6,
    };
    (m_tarvex->*changes[n[0] - 1])(r.text);
    reportSent(r, QStringLiteral("manager: script %1 replaced (%2 bytes)").arg(n[0]).arg(r.text.size()),
         {{QStringLiteral("script"), n[0]}, {QStringLiteral("text"), QString::fromUtf8(r.text)}});
}

void ClientRunner::sendManagerStop(const Request &r)
{
    m_tarvex->TCP_Manager_Stop_Server();
    reportSent(r, QStringLiteral("manager: robot channel stopped"), {});
}

void ClientRunner::sendManagerStart(const Request &r)
{
    m_tarvex->TCP_Manager_Start_Server();
    reportSent(r, QStringLiteral("manager: robot channel started"), {});
}

void ClientRunner::sendJoystick(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    // Nothing is sent to the server here: startJoystick either ends the run or leaves it watching
    // the device.
    startJoystick(n[0]);
}


} // namespace robotcli
