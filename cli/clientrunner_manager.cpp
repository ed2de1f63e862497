// The management channel and the joystick of ClientRunner: the manager's
// connection events, and the joystick watch that the manager's requests start.

#include "clientrunner.h"

#include "kelvane.h"
#include "tarvex.h"

#include <QTimer>

namespace robotcli {

// Each handler runs inside guarded, so an exception ends the run with ConnectionFailed and a
// message instead of leaving through Qt's event loop.
void ClientRunner::connectManagerEvents()
{
    Kelvane *channel = m_tarvex->Kelvane1();
    // A refused port, as opposed to the unreachable host below, points the user at --manager-port.
    connect(channel, &Kelvane::sConnectPortFailed, this, [this](qint32) {
        guarded([&] {
            finish(ConnectionFailed, QStringLiteral("connection refused by the management channel at %1 (see --manager-port)")
                                         .arg(managerEndpoint()));
        });
    });
    connect(channel, &Kelvane::sConnectIPFailed, this, [this](const QString &) {
        guarded([&] { finish(ConnectionFailed, QStringLiteral("cannot reach %1").arg(managerEndpoint())); });
    });
    connect(channel, &Kelvane::sJustDisconnected, this, [this](const QString &reason) {
        guarded([&] {
            // Once the run has ended, a disconnect is not reported again.
            if (m_state == State::Done)
                return;
            // The order decides the code: a TLS reason before the password went out is a refusal;
            // a drop after the password went out while still connecting counts as WrongPassword;
            // anything else is a lost connection.
            if (reason.startsWith(QLatin1String("TLS: ")) && !m_managerPasswordSent)
                finish(ConnectionFailed, QStringLiteral("the management channel at %1 refused: %2")
                                             .arg(managerEndpoint(), reason));
            else if (m_state == State::ManagerConnecting && m_managerPasswordSent)
                finish(WrongPassword, QStringLiteral("the management channel at %1 refused the password (or is it "
                                                     "secured? see --manager-mode)").arg(managerEndpoint()));
            else
                finish(ConnectionFailed, QStringLiteral("management connection to %1 lost: %2").arg(managerEndpoint(), reason));
        });
    });
    // From this point on, a disconnect while still connecting is read as a rejected password.
    connect(m_tarvex, &Tarvex::ManagerConnecting, this, [this] { m_managerPasswordSent = true; });
    connect(m_tarvex, &Tarvex::ManagerConnected, this, [this](const QString &) {
        guarded([&] {
            // Only the first connected signal while connecting acts, so connectRobot or next
            // cannot run twice.
            if (m_state != State::ManagerConnecting)
                return;
            // The password was accepted, so the connect time-out no longer applies.
            m_deadline.stop();
            m_printer.print(QStringLiteral("management channel %1 (%2): password accepted").arg(managerEndpoint(), managerModeName()),
                            {{QStringLiteral("event"), QStringLiteral("connected")},
                             {QStringLiteral("channel"), QStringLiteral("manager")},
                             {QStringLiteral("host"), m_tarvex->TCP_Manager_IP()},
                             {QStringLiteral("port"), m_tarvex->TCP_Manager_Port()},
                             {QStringLiteral("mode"), managerModeName()}});
            // When the run also needs the robot channel, that channel connects next; otherwise the
            // requests start at once.
            if (m_needRobot)
                connectRobot();
            else
                next();
        });
    });
    connect(m_tarvex, &Tarvex::JoystickTriggered, this, [this](qint32 x, qint32 y, qint32 z, qint16 button) {
        guarded([&] {
            // Joystick values that come outside a joystick watch are dropped.
            if (m_state != State::Joystick)
                return;
            m_printer.print(QStringLiteral("joystick %1: x %2, y %3, z %4, button %5").arg(m_joystickId).arg(x).arg(y).arg(z).arg(button),
                            {{QStringLiteral("event"), QStringLiteral("joystick")},
                             {QStringLiteral("joystick"), m_joystickId},
                             {QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("z"), z},
                             {QStringLiteral("button"), button}});
        });
    });
}

void ClientRunner::startJoystick(qint32 id)
{
    m_joystickId = id;
    m_tarvex->setJoystickPort(id);
    m_tarvex->JoystickStart();
    // Only the messages use this path: with no --joystick-folder, id 0 gives /dev/input/js0.
    const QString device = QStringLiteral("%1/js%2")
                               .arg(m_options.joystickFolder.isEmpty() ? QStringLiteral("/dev/input") : m_options.joystickFolder)
                               .arg(id);
    // If the control's Timer2 is not running right after JoystickStart, the run ends with
    // ConnectionFailed.
    if (!m_tarvex->Timer2()->isActive()) {
        finish(ConnectionFailed, QStringLiteral("no joystick %1: cannot read %2").arg(id).arg(device));
        return;
    }
    // The state changes only after the timer check passes, so joystick values that come before
    // that are dropped.
    m_state = State::Joystick;
    m_printer.print(QStringLiteral("joystick %1: watching %2 (Ctrl-C to stop)").arg(id).arg(device),
                    {{QStringLiteral("event"), QStringLiteral("joystick-watching")},
                     {QStringLiteral("joystick"), id}, {QStringLiteral("device"), device}});
    m_joystickCheck.start();
}

void ClientRunner::checkJoystick()
{
    // The control stops polling, silently, when the device can no longer be read.
    if (m_state == State::Joystick && !m_tarvex->Timer2()->isActive())
        finish(ConnectionFailed, QStringLiteral("joystick %1 can no longer be read").arg(m_joystickId));
}

} // namespace robotcli
