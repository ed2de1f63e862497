#include "joysticksource_linux.h"

#include <QFile>

#include <linux/joystick.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace robotlink {

namespace {

constexpr quint32 axisPosition(qint16 raw)
{
    return quint32(qint32(raw) + 32768);
}

class LinuxJoystickSource final : public JoystickSource
{
public:
    static constexpr int MaxReadsPerSample = 64;

    explicit LinuxJoystickSource(const QString &folder) : m_folder(folder) {}
    ~LinuxJoystickSource() override { close(); }
    Q_DISABLE_COPY_MOVE(LinuxJoystickSource)

    bool read(qint32 id, JoystickPosition &position) override
    {
        if (m_fd >= 0 && id != m_id)
            close();
        if (m_fd < 0 && !open(id))
            return false;
        if (!drain()) {
            close();
            return false;
        }
        m_error.clear();
        position = m_state;
        return true;
    }

    QString errorString() const override { return m_error; }

private:
    bool open(qint32 id)
    {
        const QString device = m_folder + QStringLiteral("/js") + QString::number(id);
        if (id < 0) {
            m_error = joystickErrorText(ENOENT, device);
            return false;
        }
        const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            m_error = joystickErrorText(errno, device);
            return false;
        }
        m_device = device;
        m_fd = fd;
        m_id = id;
        m_state = JoystickPosition{axisPosition(0), axisPosition(0), axisPosition(0), 0};
        m_pendingBytes = 0;
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Applies every complete event record waiting on the device. False when
    // the device is gone: an error other than "nothing to read", or the end
    // of the file (a FIFO whose writer has left).
    bool drain()
    {
        // Bounded, so that a source that never runs dry cannot hold the thread.
        for (int reads = 0; reads < MaxReadsPerSample; ++reads) {
            const ssize_t n = ::read(m_fd, m_pending.data() + m_pendingBytes, m_pending.size() - m_pendingBytes);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    return true;
                m_error = joystickErrorText(error, m_device);
                return false;
            }
            if (n == 0) {
                m_error = joystickErrorText(0, m_device);
                return false;
            }
            m_pendingBytes += size_t(n);
            size_t at = 0;
            for (; at + sizeof(js_event) <= m_pendingBytes; at += sizeof(js_event)) {
                js_event event;
                std::memcpy(&event, m_pending.data() + at, sizeof event);
                apply(event);
            }
            // A record split across two reads waits for its second half.
            std::memmove(m_pending.data(), m_pending.data() + at, m_pendingBytes - at);
            m_pendingBytes -= at;
        }
        return true;
    }

    void apply(const js_event &event)
    {
        switch (event.type & ~JS_EVENT_INIT) {
        case JS_EVENT_AXIS:
            if (event.number == 0)
                m_state.x = axisPosition(event.value);
            else if (event.number == 1)
                m_state.y = axisPosition(event.value);
            else if (event.number == 2)
                m_state.z = axisPosition(event.value);
            break;
        case JS_EVENT_BUTTON:
            if (event.number < 32) {
                const quint32 bit = quint32(1) << event.number;
                m_state.buttons = event.value ? (m_state.buttons | bit) : (m_state.buttons & ~bit);
            }
            break;
        default:
            break;
        }
    }

    QString m_folder;
    QString m_device; // the open device's path
    QString m_error;
    int m_fd = -1;
    qint32 m_id = -1;
    JoystickPosition m_state;
    std::array<char, 64 * sizeof(js_event)> m_pending{};
    size_t m_pendingBytes = 0;
};

} // namespace

QString joystickErrorText(int error, const QString &device)
{
    switch (error) {
    case 0:
        return QStringLiteral("%1: the joystick was unplugged (end of its device)").arg(device);
    case ENOENT:
        return QStringLiteral("%1: no such joystick").arg(device);
    case EACCES:
    case EPERM:
        return QStringLiteral("%1: no permission to read the joystick").arg(device);
    case ENODEV:
    case ENXIO:
        return QStringLiteral("%1: the joystick was unplugged").arg(device);
    default:
        return QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(error)));
    }
}

std::unique_ptr<JoystickSource> makeLinuxJoystickSource(const QString &folder)
{
    return std::make_unique<LinuxJoystickSource>(folder);
}

} // namespace robotlink
