#include "robotserver.h"

#include "eventboundary.h"

#include "commandparser.h"
#include "listenreason.h"
#include "robotsession.h"

#include "controlerror.h"
#include "kelvane.h"

#include <exception>

namespace robotsim {

namespace {

const QString SecuredValidated = QStringLiteral("User Encryption Validated");

// Every handler that Qt calls runs through here: nothing escapes into the event loop.
template <typename F>
void guarded(RobotServer *server, const char *where, F &&handler) noexcept
{
    robotlink::atEventBoundary(std::forward<F>(handler), [server, where](const char *what) {
        emit server->logLine(QStringLiteral("internal error in %1: %2")
                                 .arg(QLatin1String(where), QString::fromLocal8Bit(what)));
    });
}

} // namespace

RobotServer::RobotServer(const ServerSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_executor(m_model)
{
    m_robot.name = QStringLiteral("robot");
    m_manager.name = QStringLiteral("manager");
    m_robot.socket = new Kelvane(this);
    m_manager.socket = new Kelvane(this);

    for (Channel *channel : {&m_robot, &m_manager}) {
        Kelvane *k = channel->socket;
        connect(k, &Kelvane::sNewConnection, this,
                [this, channel](const QString &what, const QString &ip, qint16, qint32 sv, qint16) {
                    guarded(this, "new connection", [&] { onNewConnection(*channel, what, ip, sv); });
                });
        connect(k, &Kelvane::sDataArrived, this, [this, channel](const QByteArray &data, qint16 index, qint32 sv) {
            guarded(this, "data", [&] { onData(*channel, data, index, sv); });
        });
        connect(k, &Kelvane::sJustDisconnected, this, [this, channel](const QString &reason, qint16, qint16) {
            guarded(this, "disconnection", [&] { onDisconnected(*channel, reason); });
        });
        connect(k, &Kelvane::sRejectedConnection, this, [this, channel](const QString &reason, const QString &ip) {
            guarded(this, "rejection", [&] { onRejected(*channel, reason, ip); });
        });
        connect(k, &Kelvane::sServerInitFailed, this, [this, channel](qint32 port) {
            guarded(this, "listen", [&] { log(QStringLiteral("%1 listener cannot use port %2").arg(channel->name).arg(port)); });
        });
    }

    m_scriptTimer.setInterval(m_settings.scriptStepMs);
    connect(&m_scriptTimer, &QTimer::timeout, this, [this] { guarded(this, "script", [&] { stepScript(); }); });
}

RobotServer::~RobotServer()
{
    // The listeners go with this object; nothing they report now matters.
    m_robot.socket->disconnect(this);
    m_manager.socket->disconnect(this);
}

void RobotServer::setUpChannel(Channel &channel, qint32 port, qint16 limit, bool secured, bool tls)
{
    Kelvane *k = channel.socket;
    k->setS_LocalIP(m_settings.listenAddress);
    k->setS_PortTCP(port);
    k->setS_Connection_Limit(limit);
    // Keep-alive first: turning it off would also turn the secured mode off.
    k->setS_ClientAckRequired(true);
    k->setS_TCPUseSSL(secured);
    // A secured client that stops half-way through validation is dropped
    // after about five seconds.
    k->setS_ConnectionTimeout(secured ? 100 : 0);
    k->setS_TLSMode(tls);
    k->setS_TLSCertificateFile(m_settings.tlsCertificateFile);
    k->setS_TLSKeyFile(m_settings.tlsKeyFile);
    channel.secured = secured;
    channel.tls = tls;
}

bool RobotServer::listen(Channel &channel, QString *why)
{
    try {
        channel.socket->s_ListenerTCP();
    } catch (const robotlink::ControlError &e) {
        // A TLS certificate or key that cannot be used.
        if (why)
            *why = QStringLiteral("the %1 channel cannot listen: %2").arg(channel.name, QString::fromLocal8Bit(e.what()));
        return false;
    }
    if (channel.socket->listeningPort() != 0)
        return true;
    channel.socket->s_ShutDownAllTCP();
    if (why) {
        const qint32 port = channel.socket->s_PortTCP();
        const QString reason = whyCannotListen(m_settings.listenAddress, quint16(port));
        *why = QStringLiteral("the %1 channel cannot listen on %2 port %3: %4")
                   .arg(channel.name, m_settings.listenAddress)
                   .arg(port)
                   .arg(reason.isEmpty() ? QStringLiteral("the listener failed, though the port is free now") : reason);
    }
    return false;
}

bool RobotServer::start(QString *why)
{
    try {
        setUpChannel(m_robot, m_settings.robotPort, m_settings.robotLimit, m_settings.robotSecured,
                     m_settings.robotTls);
        setUpChannel(m_manager, m_settings.managerPort, m_settings.managerLimit, m_settings.managerSecured,
                     m_settings.managerTls);
    } catch (const robotlink::ControlError &e) {
        if (why)
            *why = QString::fromLocal8Bit(e.what());
        return false;
    }
    if (!listen(m_robot, why))
        return false;
    if (!listen(m_manager, why)) {
        m_robot.socket->s_ShutDownAllTCP();
        return false;
    }
    log(QStringLiteral("listening on robot port %1, manager port %2").arg(robotPort()).arg(managerPort()));
    return true;
}

void RobotServer::stop()
{
    m_scriptTimer.stop();
    for (Channel *channel : {&m_robot, &m_manager}) {
        channel->socket->s_ShutDownAllTCP();
        forgetAll(*channel, QStringLiteral("server stopping"));
    }
    log(QStringLiteral("stopped"));
}

quint16 RobotServer::robotPort() const { return m_robot.socket->listeningPort(); }
quint16 RobotServer::managerPort() const { return m_manager.socket->listeningPort(); }
bool RobotServer::robotListening() const { return m_robot.socket->listeningPort() != 0; }
int RobotServer::robotClientCount() const { return int(m_robot.connections.size()); }

// ---------------------------------------------------------------------------
// Connection table

RobotServer::Connection *RobotServer::find(Channel &channel, qint32 socketValue, int id)
{
    const auto it = channel.connections.find(socketValue);
    if (it == channel.connections.end() || (id != 0 && it->second.id != id))
        return nullptr;
    return &it->second;
}

void RobotServer::onNewConnection(Channel &channel, const QString &what, const QString &ip, qint32 socketValue)
{
    if (channel.secured && what != SecuredValidated)
        return;
    if (channel.connections.count(socketValue)) {
        // The system handed out this socket value again; the old entry is stale.
        log(channel, channel.connections[socketValue].id, QStringLiteral("replaced by a new connection"));
        channel.connections.erase(socketValue);
    }
    Connection &c = channel.connections[socketValue];
    c.id = channel.nextId++;
    if (&channel == &m_robot) {
        c.robot = std::make_unique<RobotSession>(m_executor);
        c.robot->setFaults(m_settings.dropAfterCommands, m_settings.stallAfterCommands);
    }
    const QLatin1String mode = channel.secured ? QLatin1String("secured")
        : channel.tls                          ? QLatin1String("tls")
                                               : QLatin1String("plain");
    log(channel, c.id, QStringLiteral("%1 connection from %2").arg(mode, ip));

    const int id = c.id;
    c.passwordTimer.reset(new QTimer(this));
    c.passwordTimer->setSingleShot(true);
    connect(c.passwordTimer.get(), &QTimer::timeout, this, [this, ch = &channel, socketValue, id] {
        guarded(this, "password time-out", [&] { checkPassword(ch, socketValue, id); });
    });
    c.passwordTimer->start(m_settings.passwordTimeoutMs);
    if (&channel == &m_robot)
        enqueue(channel, socketValue, c, {RobotSession::greeting()});
}

void RobotServer::onData(Channel &channel, const QByteArray &data, qint16 index, qint32 socketValue)
{
    const auto it = channel.connections.find(socketValue);
    if (it == channel.connections.end()) {
        log(QStringLiteral("%1: %2 bytes from an unknown connection at index %3 ignored")
                .arg(channel.name).arg(data.size()).arg(index));
        return;
    }
    Connection &c = it->second;
    if (c.closeWhenSent && !c.pumping) {
        enqueue(channel, socketValue, c, {}); // a postponed close
        return;
    }
    if (&channel == &m_robot)
        robotData(channel, socketValue, c, data);
    else
        managerData(channel, socketValue, c, data);
}

void RobotServer::onDisconnected(Channel &channel, const QString &reason)
{
    // Indexes have moved by now; the connection that left is the one whose
    // socket value the listener no longer knows.
    bool known = false;
    for (auto it = channel.connections.begin(); it != channel.connections.end();) {
        if (channel.socket->connectionIndexOf(it->first) == 0) {
            log(channel, it->second.id, QStringLiteral("disconnected: %1").arg(reason));
            it = channel.connections.erase(it);
            known = true;
        } else {
            ++it;
        }
    }
    if (!known)
        log(QStringLiteral("%1: a client closed before validation: %2").arg(channel.name, reason));
}

void RobotServer::onRejected(Channel &channel, const QString &reason, const QString &ip)
{
    log(QStringLiteral("%1: connection from %2 refused: %3").arg(channel.name, ip, reason));
}

void RobotServer::forgetAll(Channel &channel, const QString &why)
{
    for (const auto &[sv, c] : channel.connections)
        log(channel, c.id, QStringLiteral("closed: %1").arg(why));
    channel.connections.clear();
}

// ---------------------------------------------------------------------------
// Robot channel

void RobotServer::robotData(Channel &channel, qint32 socketValue, Connection &c, const QByteArray &data)
{
    RobotSession::Output out = c.robot->receive(data, m_settings.robotPassword);
    for (const QString &line : std::as_const(out.log))
        log(channel, c.id, line);
    QList<QByteArray> frames;
    if (!out.streamedReplies.isEmpty()) {
        if (channel.secured) {
            frames = out.streamedReplies; // each alone, a pause apart
        } else {
            // A plain stream has no message boundaries: the frames go out
            // in one write and the socket takes them as fast as it can.
            qsizetype total = 0;
            for (const QByteArray &frame : std::as_const(out.streamedReplies))
                total += frame.size();
            QByteArray joined;
            joined.reserve(total);
            for (const QByteArray &frame : std::as_const(out.streamedReplies))
                joined.append(frame);
            out.replies.append(joined);
        }
    }
    c.closeWhenSent = c.closeWhenSent || out.close;
    c.validated = c.robot->phase() == RobotSession::Phase::Validated;
    if (!out.replies.isEmpty() || !out.pacedReplies.isEmpty() || !frames.isEmpty() || c.closeWhenSent)
        enqueue(channel, socketValue, c, out.replies, out.pacedReplies, frames);
    if (m_executor.scriptRunning() && !m_scriptTimer.isActive())
        m_scriptTimer.start();
}

void RobotServer::stepScript()
{
    const QString line = m_executor.stepScript();
    if (!line.isEmpty())
        log(line);
    if (!m_executor.scriptRunning())
        m_scriptTimer.stop();
}

// ---------------------------------------------------------------------------
// Management channel

void RobotServer::managerData(Channel &channel, qint32 socketValue, Connection &c, const QByteArray &data)
{
    if (c.closeWhenSent)
        return;
    if (!c.validated) {
        // The first message is the password, never logged.
        if (passwordMatches(data, m_settings.managerPassword)) {
            c.validated = true;
            log(channel, c.id, QStringLiteral("password accepted"));
            enqueue(channel, socketValue, c, {QByteArrayLiteral("Validated")});
        } else {
            log(channel, c.id, QStringLiteral("password refused: closing"));
            c.closeWhenSent = true;
            enqueue(channel, socketValue, c, {});
        }
        return;
    }
    managerCommand(channel, c, data);
}

void RobotServer::managerCommand(Channel &channel, Connection &c, const QByteArray &data)
{
    using Kind = ManagerCommand::Kind;
    const ManagerCommand command = ManagerCommand::parse(data);
    const auto say = [&](const QString &text) { log(channel, c.id, text); };

    switch (command.kind) {
    case Kind::NewPort:
        if (*command.number < 0 || *command.number > 65535) {
            say(QStringLiteral("New Port %1 refused: not a port").arg(*command.number));
            return;
        }
        say(QStringLiteral("New Port %1").arg(*command.number));
        restartRobotListener(*command.number);
        return;
    case Kind::NewPassword:
        if (command.text.isEmpty()) {
            say(QStringLiteral("New Password refused: empty"));
            return;
        }
        m_settings.robotPassword = command.text;
        say(QStringLiteral("New Password: the robot password was changed"));
        return;
    case Kind::Shutdown:
        say(QStringLiteral("Shutdown: robot listener stopped"));
        m_robot.socket->s_ShutDownAllTCP();
        forgetAll(m_robot, QStringLiteral("robot listener shut down"));
        return;
    case Kind::Startup:
        if (robotListening()) {
            say(QStringLiteral("Startup: the robot listener is already running on port %1").arg(robotPort()));
            return;
        }
        if (QString why; !listen(m_robot, &why))
            say(QStringLiteral("Startup failed: %1").arg(why));
        else
            say(QStringLiteral("Startup: robot listener on port %1").arg(robotPort()));
        return;
    case Kind::NewLimit:
        if (*command.number < 0 || *command.number > Kelvane::MaxConnections) {
            say(QStringLiteral("New Limit %1 refused: outside 0..%2").arg(*command.number).arg(Kelvane::MaxConnections));
            return;
        }
        m_robot.socket->setS_Connection_Limit(qint16(*command.number));
        say(QStringLiteral("New Limit: at most %1 robot clients").arg(*command.number));
        return;
    case Kind::NewComPort:
        say(QStringLiteral("New ComPort %1 noted (this robot has no serial port)").arg(*command.number));
        return;
    case Kind::OpenComPort:
        say(QStringLiteral("Open ComPort noted (this robot has no serial port)"));
        return;
    case Kind::CloseComPort:
        say(QStringLiteral("Close ComPort noted (this robot has no serial port)"));
        return;
    case Kind::NewScript:
        m_executor.setScript(*command.number, command.text);
        say(QStringLiteral("New Script%1: %2 bytes").arg(*command.number).arg(command.text.size()));
        return;
    case Kind::Unknown:
        break;
    }
    // An unknown text may be a mistyped password: only its size is logged.
    say(QStringLiteral("unknown manager command of %1 bytes ignored").arg(data.size()));
}

void RobotServer::restartRobotListener(qint32 port)
{
    const bool wasListening = robotListening();
    const quint16 current = robotPort();
    const QString where = wasListening ? QStringLiteral("staying on port %1").arg(current)
                                       : QStringLiteral("the robot listener stays stopped");
    if (wasListening && port == current) {
        log(QStringLiteral("robot listener already on port %1").arg(current));
        return;
    }
    // A port it cannot use is found while the old one still serves, so that
    // its clients keep their connections.
    if (port != 0) {
        const QString reason = whyCannotListen(m_settings.listenAddress, quint16(port));
        if (!reason.isEmpty()) {
            log(QStringLiteral("the robot channel cannot listen on %1 port %2: %3; %4")
                    .arg(m_settings.listenAddress)
                    .arg(port)
                    .arg(reason, where));
            return;
        }
    }
    const qint32 previousSetting = m_robot.socket->s_PortTCP();
    m_robot.socket->s_ShutDownAllTCP();
    forgetAll(m_robot, QStringLiteral("robot listener moving to another port"));
    m_robot.socket->setS_PortTCP(port);
    QString why;
    if (listen(m_robot, &why)) {
        log(QStringLiteral("robot listener now on port %1").arg(robotPort()));
        return;
    }
    // Taken in the meantime: back to the port it had (not to a setting of 0,
    // which would pick another one).
    m_robot.socket->setS_PortTCP(wasListening ? qint32(current) : previousSetting);
    if (!wasListening) {
        log(QStringLiteral("%1; %2").arg(why, where));
        return;
    }
    QString again;
    if (listen(m_robot, &again))
        log(QStringLiteral("%1; %2").arg(why, where));
    else
        log(QStringLiteral("%1; and %2").arg(why, again));
}

// ---------------------------------------------------------------------------
// Sending and closing

void RobotServer::enqueue(Channel &channel, qint32 socketValue, Connection &c, const QList<QByteArray> &messages,
                          const QList<QByteArray> &pacedMessages, const QList<QByteArray> &frames)
{
    const qsizetype waiting = qsizetype(c.outbox.size()) - c.queuedFrames + (c.queuedFrames > 0 ? 1 : 0);
    if (waiting + messages.size() + pacedMessages.size() + (frames.isEmpty() ? 0 : 1) > m_settings.maxQueuedMessages) {
        // Unanswered requests would pile up without end: the client goes.
        log(channel, c.id, QStringLiteral("more than %1 replies waiting (the client sends faster than it reads): closing")
                               .arg(m_settings.maxQueuedMessages));
        c.outbox.clear();
        c.queuedFrames = 0;
        c.closeWhenSent = true;
        closeConnection(channel, socketValue);
        return;
    }
    for (const QByteArray &m : messages)
        c.outbox.push_back({m, false});
    for (const QByteArray &m : pacedMessages)
        c.outbox.push_back({m, true});
    // The frames of one picture answer one request: they count as one reply.
    for (const QByteArray &m : frames)
        c.outbox.push_back({m, true, true});
    c.queuedFrames += frames.size();
    if (c.pumping)
        return;
    c.pumping = true;
    pump(&channel, socketValue, c.id);
}

void RobotServer::pump(Channel *channel, qint32 socketValue, int id)
{
    Connection *c = find(*channel, socketValue, id);
    if (!c)
        return;
    // Sends until the next message must arrive apart from the one before it.
    while (!c->outbox.empty()) {
        const QByteArray message = std::move(c->outbox.front().bytes);
        if (c->outbox.front().frame)
            --c->queuedFrames;
        c->outbox.pop_front();
        try {
            // Indexes move when other clients leave; the socket value does not.
            const qint16 index = channel->socket->connectionIndexOf(socketValue);
            channel->socket->s_SendBySockNumTCP(message, index, socketValue);
        } catch (const robotlink::ControlError &e) {
            log(*channel, c->id, QStringLiteral("send failed: %1").arg(QString::fromLocal8Bit(e.what())));
            c->outbox.clear();
            c->queuedFrames = 0;
        }
        c = find(*channel, socketValue, id);
        if (!c)
            return;
        if (channel->secured || (!c->outbox.empty() && c->outbox.front().paced))
            break;
    }
    if (!c->outbox.empty() || c->closeWhenSent) {
        QTimer::singleShot(c->outbox.empty() ? 0 : m_settings.pacingMs, this, [this, channel, socketValue, id] {
            guarded(this, "send", [&] {
                Connection *c = find(*channel, socketValue, id);
                if (c && c->outbox.empty() && c->closeWhenSent)
                    closeConnection(*channel, socketValue);
                else
                    pump(channel, socketValue, id);
            });
        });
        return;
    }
    c->pumping = false;
}

void RobotServer::closeConnection(Channel &channel, qint32 socketValue)
{
    const qint16 index = channel.socket->connectionIndexOf(socketValue);
    if (index == 0)
        return;
    // Reported back through sJustDisconnected, which removes the entry.
    channel.socket->s_ShutDownTCP(index);
}

void RobotServer::checkPassword(Channel *channel, qint32 socketValue, int id)
{
    Connection *c = find(*channel, socketValue, id);
    if (!c || c->validated || c->closeWhenSent)
        return;
    log(*channel, c->id, QStringLiteral("no password within %1 ms: closing").arg(m_settings.passwordTimeoutMs));
    c->closeWhenSent = true;
    enqueue(*channel, socketValue, *c, {});
}

// ---------------------------------------------------------------------------
// Log

void RobotServer::log(const Channel &channel, int id, const QString &text)
{
    emit logLine(QStringLiteral("%1 #%2: %3").arg(channel.name).arg(id).arg(text));
}

void RobotServer::log(const QString &text)
{
    emit logLine(text);
}

} // namespace robotsim
