#pragma once

#include "commandparser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <optional>

namespace robotsim {

class CommandExecutor;

// One client of the robot channel: the password exchange, then commands cut
// from the byte stream and carried out one by one.
class RobotSession
{
public:
    enum class Phase { AwaitingPassword, Validated, Closing };

    // Sent as one message when the connection is ready: the client announces
    // the connection on "Established" and answers "sendchkpass" with its password.
    static QByteArray greeting() { return QByteArrayLiteral("Established sendchkpass"); }

    struct Output {
        QList<QByteArray> replies;      // each sent as one message, at once
        QList<QByteArray> pacedReplies; // each sent as one message, a pause apart
        QList<QByteArray> streamedReplies; // camera frames, see Outcome
        QStringList log;
        bool close = false;
    };

    explicit RobotSession(CommandExecutor &executor);

    Phase phase() const { return m_phase; }
    Output receive(QByteArrayView chunk, QByteArrayView password);

    // Faults to exercise a client's robustness, 0 for none: close the
    // connection once dropAfter commands have been answered; leave every
    // command after the first stallAfter unanswered.
    void setFaults(int dropAfter, int stallAfter)
    {
        m_dropAfter = dropAfter;
        m_stallAfter = stallAfter;
    }

private:
    CommandExecutor &m_executor;
    CommandParser m_parser;
    Phase m_phase = Phase::AwaitingPassword;
    int m_commands = 0;
    int m_dropAfter = 0;
    int m_stallAfter = 0;
};

// A client of the management channel.
class ManagerCommand
{
public:
    enum class Kind {
        NewPort, NewPassword, Shutdown, Startup, NewLimit,
        NewComPort, OpenComPort, CloseComPort, NewScript, Unknown
    };

    static ManagerCommand parse(QByteArrayView text);

    Kind kind = Kind::Unknown;
    std::optional<qint32> number; // port, limit, serial port, or the script slot
    QByteArray text;              // password or script text
};

// The password check of both channels: the first message is the password,
// with a trailing line end tolerated for clients typed by hand.
bool passwordMatches(QByteArrayView received, QByteArrayView expected);

} // namespace robotsim
