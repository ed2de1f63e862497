#pragma once

#include "joysticksource.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QTimer;

namespace robotlink {

// The button code reported for a button mask: 1 to 8 for a single one of the
// first eight buttons, 9 for buttons 7 and 8 together (mask 192), 10 for
// buttons 6, 7 and 8 (mask 224), and -1 for no button or any other combination.
qint16 joystickButtonCode(quint32 mask);

// The joystick watch of the robot control: samples one joystick through a
// JoystickSource and, while polling (the poll timer runs), reports each sample
// that differs from the last reported one.
class Joystick
{
public:
    struct Sample {
        qint32 x = 0;
        qint32 y = 0;
        qint32 z = 0;
        qint16 button = 0;
        friend bool operator==(const Sample &, const Sample &) = default;
    };

    // pollTimer is started and stopped here; its ticks must call poll().
    explicit Joystick(QTimer *pollTimer);
    ~Joystick();
    Q_DISABLE_COPY_MOVE(Joystick)

    void setSource(std::unique_ptr<JoystickSource> source);
    // Uses the Linux joystick devices of this folder ("/dev/input" at first).
    void setDeviceFolder(const QString &folder);

    // The saved values; these initialisers are their defaults.
    struct Options {
        qint32 port = 0;     // JoystickPort
        bool status = false; // JoystickStatus
    };
    // Stored as they are (loading bypasses the rule of setPort).
    const Options &options() const { return m_options; }
    void setOptions(const Options &options) { m_options = options; }

    qint32 port() const { return m_options.port; }
    bool status() const { return m_options.status; }
    // A negative identifier is stored as 0.
    void setPort(qint32 value) { m_options.port = value < 0 ? 0 : value; }
    void setStatus(bool value) { m_options.status = value; }

    // Takes one sample; a failed one stops polling and keeps the last good values.
    bool sample();
    // Samples and, when that works, polls from now on, comparing with this sample.
    void start();
    void stop();
    // One tick: the new sample when it differs from the last reported one.
    // A failed sample stops polling. The owner guards against re-entry.
    std::optional<Sample> poll();

    bool polling() const;
    // Why the last sample failed, for the host; empty after a good one.
    QString errorString() const { return m_error; }
    const Sample &reading() const { return m_reading; }
    bool readingOk() const { return m_ok; }
    const Sample &previous() const { return m_previous; }

private:
    QTimer *m_timer;
    std::unique_ptr<JoystickSource> m_source;
    Options m_options;
    QString m_error;
    Sample m_reading;
    bool m_ok = false;
    Sample m_previous;
};

} // namespace robotlink
