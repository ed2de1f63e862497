/*
 * Samples one joystick through a replaceable JoystickSource into m_reading and keeps m_previous as
 * the last reported sample. start() takes one sample, starts the owner's timer and seeds
 * m_previous with that sample. Each poll() then reports only a sample that differs from
 * m_previous. Any failed sample records an error text, clears m_ok and stops the timer, whichever
 * caller took it.
 */
#include "joystick.h"

#include "joysticksource_linux.h"

#include <QTimer>

namespace robotlink {

qint16 joystickButtonCode(quint32 mask)
{
    // Only these ten exact masks map to a code, so mask 3 (buttons 1 and 2 together) gives -1.
    switch (mask) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    case 64: return 7;
    case 128: return 8;
    case 192: return 9;
    case 224: return 10;
    default: return -1;
    }
}

Joystick::Joystick(QTimer *pollTimer) : m_timer(pollTimer), m_source(makeLinuxJoystickSource()) {}

Joystick::~Joystick() = default;

void Joystick::setSource(std::unique_ptr<JoystickSource> source)
{
    m_source = std::move(source);
}

void Joystick::setDeviceFolder(const QString &folder)
{
    m_source = makeLinuxJoystickSource(folder);
}

bool Joystick::sample()
{
    JoystickPosition position;
    if (!m_source || !m_source->read(m_options.port, position)) {
        // The source's own error text is preferred; the port-numbered text covers a source that
        // failed without giving one.
        m_error = !m_source ? QStringLiteral("no joystick source")
                  : m_source->errorString().isEmpty() ? QStringLiteral("joystick %1 cannot be read").arg(m_options.port)
                                                      : m_source->errorString();
        m_ok = false;
        // The timer is stopped here, so a failure met by start(), poll() or a direct sample ends
        // polling.
        m_timer->stop();
        return false;
    }
    // Positions are 0..65535 and fit; a wider source value is cut to the member's range.
    m_reading.x = qint32(qMin<quint32>(position.x, 0x7FFFFFFF));
    m_reading.y = qint32(qMin<quint32>(position.y, 0x7FFFFFFF));
    m_reading.z = qint32(qMin<quint32>(position.z, 0x7FFFFFFF));
    m_reading.button = joystickButtonCode(position.buttons);
    m_error.clear();
    m_ok = true;
    return true;
}

void Joystick::start()
{
    if (!sample())
        return;
    m_timer->start();
    // This is the sample just taken, so the first tick reports only a change made after start().
    m_previous = m_reading;
}

void Joystick::stop()
{
    m_ok = false;
    m_timer->stop();
}

std::optional<Joystick::Sample> Joystick::poll()
{
    std::optional<Sample> changed;
    if (sample()) {
        // The defaulted == compares x, y, z and button, so a button change alone is reported.
        if (m_reading != m_previous) {
            m_previous = m_reading;
            changed = m_reading;
        }
    } else {
        m_timer->stop();
    }
    return changed;
}

bool Joystick::polling() const
{
    return m_timer->isActive();
}

} // namespace robotlink
