// The joystick members of Tarvex, forwarded to the Joystick of the private part.

#include "tarvex.h"
#include "tarvex_p.h"

#include "joysticksource.h"

void TarvexPrivate::pollJoystick()
{
    if (joystickBusy)
        return;
    std::optional<robotlink::Joystick::Sample> changed;
    {
        BusyFlagGuard busy(q, joystickBusy);
        changed = joystick.poll();
    }
    // The flag is clear before the event, so a host may start or stop
    // polling, or destroy the control, from inside it.
    if (changed)
        emit q->JoystickTriggered(changed->x, changed->y, changed->z, changed->button);
}

qint32 Tarvex::JoystickPort() const
{
    return d->joystick.port();
}

void Tarvex::setJoystickPort(qint32 value)
{
    d->joystick.setPort(value);
    emit propertyChanged(QStringLiteral("JoystickPort"));
}

bool Tarvex::JoystickStatus() const
{
    return d->joystick.status();
}

void Tarvex::setJoystickStatus(bool value)
{
    d->joystick.setStatus(value);
    emit propertyChanged(QStringLiteral("JoystickStatus"));
}

bool Tarvex::get_joy_inputs()
{
    return d->joystick.sample();
}

void Tarvex::JoystickStart()
{
    d->joystick.start();
}

void Tarvex::JoystickStop()
{
    d->joystick.stop();
}

QString Tarvex::joystickError() const
{
    return d->joystick.errorString();
}

void Tarvex::setJoystickDeviceFolder(const QString &folder)
{
    d->joystick.setDeviceFolder(folder);
}

void Tarvex::setJoystickSource(std::unique_ptr<robotlink::JoystickSource> source)
{
    d->joystick.setSource(std::move(source));
}
