#pragma once

// Many clients at once in one event loop, for the load suite and its
// benchmark: each peer speaks the plain or secured robot link over its own
// QTcpSocket without blocking, and can stop anywhere in the secured exchange.
// Also what those measure: resident memory, open descriptors, the descriptor limit.

#include "kelvane.h"
#include "processstatus.h"
#include "robotserver.h"
#include "securecodec.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace loadtest {

namespace codec = robotlink::securecodec;

// Resident memory of a process in KiB, from /proc (-1 when unreadable).
inline qint64 residentKiB(const QString &pid = QStringLiteral("self"))
{
    return robotlink::test::statusKiB(pid, "VmRSS");
}

inline qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

// Raises the soft limit on open files to the hard one; returns the soft
// limit now in force. Both ends of every loopback connection live here.
inline rlim_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// Runs the event loop until done() holds or the time is up; returns done().
inline bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    // One pass of the loop at a time, so done() is checked after every batch
    // of events; the timer wakes a pass when nothing else happens.
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(20);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// One request of the link after validation: what the peer sends (nothing
// for a greeting it only waits for) and whether a received message is the reply.
struct Step {
    QByteArray send;
    std::function<bool(const QByteArray &)> isReply;
};

inline std::function<bool(const QByteArray &)> exactly(const QByteArray &text)
{
    return [text](const QByteArray &message) { return message == text; };
}

// Where a secured peer stops in the validation exchange.
enum class Stop {
    Never,      // validates and runs its steps
    Silent,     // connects and sends nothing
    AfterNonce, // sends its nonce, takes the listener's, then nothing more
};

class Peer : public QObject
{
public:
    static constexpr qsizetype KeyLength = 64;

    Peer(quint16 port, bool secured, QList<Step> steps, Stop stop = Stop::Never)
        : m_secured(secured), m_steps(std::move(steps)), m_stop(stop)
    {
        QRandomGenerator *random = QRandomGenerator::global();
        for (QByteArray *bytes : {&m_nonce, &m_key, &m_mask}) {
            bytes->resize(KeyLength);
            for (char &c : *bytes)
                c = char(random->bounded(256));
        }
        connect(&socket, &QTcpSocket::connected, this, [this] { onConnected(); });
        connect(&socket, &QTcpSocket::readyRead, this, [this] { onData(socket.readAll()); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
        connect(&socket, &QTcpSocket::errorOccurred, this, [this] {
            if (socket.state() == QAbstractSocket::UnconnectedState)
                m_closed = true;
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // One more request once the steps so far are answered.
    void ask(Step step)
    {
        m_steps.append(std::move(step));
        if (m_validated && m_step == m_steps.size() - 1)
            sendStep();
    }

    // Validated (secured) and every step answered.
    bool finished() const { return m_validated && m_step == m_steps.size(); }
    bool validated() const { return m_validated; }
    bool closed() const { return m_closed; }
    bool everConnected() const { return m_connected; }
    // Every byte that arrived, as it came: what a closing listener said last.
    const QByteArray &raw() const { return m_raw; }
    QString failure() const { return m_failure; }

    QTcpSocket socket;

private:
    void onConnected()
    {
        m_connected = true;
        if (!m_secured) {
            m_validated = true;
            sendStep();
        } else if (m_stop != Stop::Silent) {
            socket.write(m_nonce);
        }
    }

    void onData(const QByteArray &data)
    {
        m_raw += data;
        m_pending += data;
        while (!m_pending.isEmpty()) {
            if (m_secured && !m_validated) {
                if (!validationStep())
                    return;
            } else if (!replyStep()) {
                return;
            }
        }
    }

    // Takes one message of the exchange when it is complete; false to wait.
    bool validationStep()
    {
        if (m_stop == Stop::Silent)
            return false;
        const qsizetype expected = m_phase == 0 ? KeyLength : m_phase == 1 ? 4 * KeyLength + 40 : 2 + 2 * KeyLength;
        if (m_pending.size() < expected)
            return false;
        const QByteArray message = m_pending.left(expected);
        m_pending.remove(0, expected);
        switch (m_phase++) {
        case 0:
            m_serverNonce = message;
            if (m_stop == Stop::AfterNonce) {
                m_pending.clear();
                return false;
            }
            socket.write(codec::buildKeyRequest(m_key, m_mask, 3));
            return true;
        case 1: {
            const codec::DecodedKeyRequest request = codec::decodeKeyRequest(message);
            if (!request.ok || !request.key) {
                m_failure = QStringLiteral("listener's key request does not check");
                return false;
            }
            m_serverKey = *request.key;
            socket.write(codec::encodeMsg(m_nonce, m_key, m_serverKey, 1));
            return true;
        }
        default:
            if (codec::decodeMsg(message, m_key, m_serverKey) != m_serverNonce) {
                m_failure = QStringLiteral("listener's encoded nonce differs");
                return false;
            }
            m_validated = true;
            sendStep();
            return true;
        }
    }

    // Takes the reply to the current step once it is whole; false to wait.
    bool replyStep()
    {
        if (m_step >= m_steps.size()) {
            m_extra += m_pending;
            m_pending.clear();
            return false;
        }
        QByteArray message = m_pending;
        if (m_secured) {
            // No framing in secured mode: a message is whole when it decodes to a reply.
            if (message.size() % 2 != 0)
                return false;
            try {
                message = codec::decodeMsg(message, m_key, m_serverKey);
            } catch (...) {
                return false;
            }
        }
        if (!m_steps[m_step].isReply(message))
            return false;
        m_pending.clear();
        ++m_step;
        sendStep();
        return false;
    }

    void sendStep()
    {
        if (m_step >= m_steps.size() || m_steps[m_step].send.isEmpty())
            return;
        const QByteArray &text = m_steps[m_step].send;
        socket.write(m_secured ? codec::encodeMsg(text, m_key, m_serverKey, 1 + m_step % KeyLength) : text);
    }

    bool m_secured;
    QList<Step> m_steps;
    Stop m_stop;
    QByteArray m_nonce, m_key, m_mask, m_serverNonce, m_serverKey;
    QByteArray m_pending, m_raw, m_extra;
    QString m_failure;
    int m_phase = 0;
    qsizetype m_step = 0;
    bool m_connected = false;
    bool m_validated = false;
    bool m_closed = false;
};

using Peers = std::vector<std::unique_ptr<Peer>>;

// The robot link as a client of the simulator speaks it: the greeting, the
// password, one servo position request.
inline QList<Step> robotSteps(const QByteArray &password)
{
    static const QRegularExpression position(QStringLiteral("^cr1-3--\\d+--$"));
    return {
        {{}, exactly("Established sendchkpass")},
        {password, exactly("readytogo")},
        {"rr1-3--0--2-ss1", [](const QByteArray &m) { return position.match(QString::fromLatin1(m)).hasMatch(); }},
    };
}

// An in-process simulator on free ports whose robot channel takes `clients`
// at once and waits up to passwordTimeoutMs for each password.
inline robotsim::ServerSettings manyClients(bool secured, const QByteArray &password, int clients,
                                            int passwordTimeoutMs)
{
    robotsim::ServerSettings settings;
    settings.robotPort = 0;
    settings.managerPort = 0;
    settings.robotSecured = secured;
    settings.robotPassword = password;
    settings.robotLimit = qint16(clients);
    settings.passwordTimeoutMs = passwordTimeoutMs;
    return settings;
}

inline int countIf(const Peers &peers, const std::function<bool(const Peer &)> &test)
{
    int n = 0;
    for (const auto &p : peers)
        n += test(*p) ? 1 : 0;
    return n;
}

// A Kelvane listener on a free loopback port for up to 500 clients, plain or
// secured, that answers every message with "echo:" and the message.
class EchoListener
{
public:
    explicit EchoListener(bool secured, qint16 timeoutTicks = 0)
    {
        listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
        listener.setS_PortTCP(0);
        listener.setS_Connection_Limit(500);
        listener.setS_TCPUseSSL(secured);
        listener.setS_ConnectionTimeout(timeoutTicks);
        QObject::connect(&listener, &Kelvane::sDataArrived, &listener,
                         [this](const QByteArray &data, qint16 index, qint32) {
                             listener.s_SendTCP("echo:" + data, index);
                         });
        listener.s_ListenerTCP();
    }

    Kelvane listener;
};

inline Step echoStep(const QByteArray &text)
{
    return {text, exactly("echo:" + text)};
}

// What client number `client` sends to an EchoListener and expects back.
inline QList<Step> echoSteps(int client)
{
    return {echoStep("ping-" + QByteArray::number(client))};
}

} // namespace loadtest
