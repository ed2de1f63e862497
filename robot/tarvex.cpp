#include "tarvex.h"
#include "tarvex_p.h"

#include "blockingsleep.h"
#include "checkedinvoke.h"
#include "controlerror.h"
#include "eventboundary.h"
#include "kelvane.h"

#include <QDir>
#include <QEvent>
#include <QTimer>

#include <exception>

Q_LOGGING_CATEGORY(lcTarvex, "robotlink.tarvex", QtWarningMsg)

using robotlink::ControlError;

namespace {

// The server compares the password it asked for in upper case. Letters whose
// upper case has no Latin-1 byte are sent unchanged.
QByteArray upperLatin1(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t upper = c.toUpper().unicode();
        out.append(char(upper <= 0xFF ? upper : c.unicode()));
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Private part

TarvexPrivate::TarvexPrivate(Tarvex *q)
    : q(q)
    , robot(new Kelvane(q))
    , manager(new Kelvane(q))
    , timer1(new QTimer(q))
    , timer2(new QTimer(q))
    , images(imageYield(q))
{
}

template <typename Handler>
void TarvexPrivate::boundary(const char *where, Handler &&handler) noexcept
{
    QPointer<Tarvex> alive(q);
    ++handlerDepth;
    robotlink::atEventBoundary(std::forward<Handler>(handler),
                               [where](const char *what) { qCInfo(lcTarvex, "%s: %s", where, what); });
    if (alive)
        --handlerDepth;
}

void TarvexPrivate::onImagesIdle()
{
    boundary("image processing", [&] { image.resume(); });
}

void TarvexPrivate::guarded(const char *where, const std::function<void()> &handler) noexcept
{
    boundary(where, handler);
}

void TarvexPrivate::sendCommand(const QByteArray &text)
{
    sendOnRobot(text, 1);
}

void TarvexPrivate::onRobotNewConnection(const QString &newone, const QString &ip)
{
    const bool announce = announcePending;
    announcePending = false;
    if (announce)
        emit q->Connected(newone, ip);
}

void TarvexPrivate::onRobotDisconnected(const QString &reason)
{
    linkState = 0;
    emit q->Disconnected(reason);
}

void TarvexPrivate::onRobotRejected(const QString &reason)
{
    emit q->Rejected(reason);
}

// A connect that fails never reaches the server, so the host hears of it as a
// disconnection; in plain mode it was already told "Connected to".
void TarvexPrivate::onRobotConnectFailed(const QString &reason)
{
    linkState = 0;
    emit q->Disconnected(reason);
}

// ---------------------------------------------------------------------------
// Creation and destruction

QString Tarvex::defaultImageFilePath()
{
    return QDir::currentPath();
}

Tarvex::Tarvex(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<TarvexPrivate>(this))
{
    d->robot->setObjectName(QStringLiteral("Kelvane11"));
    d->manager->setObjectName(QStringLiteral("Kelvane1"));
    d->timer1->setObjectName(QStringLiteral("Timer1"));
    d->timer2->setObjectName(QStringLiteral("Timer2"));
    d->timer1->setInterval(50);
    d->timer2->setInterval(100);

    changeOptions(d->image, [](auto &o) { o.folder = defaultImageFilePath(); });
    d->images.setPicturesShown([p = d.get()](const QImage &source, const QImage &drawn) {
        p->picture1 = source;
        p->picture2 = drawn;
    });
    d->robot->setS_TCP_ProcessDelay(50);
    d->manager->setS_TCP_ProcessDelay(50);
    d->robot->setS_KeyLen(64);
    d->manager->setS_KeyLen(64);

    TarvexPrivate *p = d.get();
    connect(d->robot, &Kelvane::sDataArrived, this, [p](const QByteArray &buff, qint16 sockidx, qint32) {
        p->boundary("robot data", [&] { p->onRobotData(buff, sockidx); });
    });
    connect(d->robot, &Kelvane::sNewConnection, this,
            [p](const QString &newone, const QString &ip, qint16, qint32, qint16) {
                p->boundary("robot connection", [&] { p->onRobotNewConnection(newone, ip); });
            });
    connect(d->robot, &Kelvane::sJustDisconnected, this, [p](const QString &reason, qint16, qint16) {
        p->boundary("robot disconnection", [&] { p->onRobotDisconnected(reason); });
    });
    connect(d->robot, &Kelvane::sRejectedConnection, this, [p](const QString &reason, const QString &) {
        p->boundary("robot rejection", [&] { p->onRobotRejected(reason); });
    });
    connect(d->robot, &Kelvane::sConnectPortFailed, this, [p](qint32 port) {
        p->boundary("robot connect failed", [&] {
            p->onRobotConnectFailed(QStringLiteral("Connection refused on port %1").arg(port));
        });
    });
    connect(d->robot, &Kelvane::sConnectIPFailed, this, [p](const QString &ip) {
        p->boundary("robot connect failed", [&] {
            p->onRobotConnectFailed(QStringLiteral("Cannot reach %1").arg(ip));
        });
    });
    connect(d->manager, &Kelvane::sNewConnection, this,
            [p](const QString &newone, const QString &, qint16 sockidx, qint32, qint16) {
                p->boundary("manager connection", [&] { p->onManagerNewConnection(newone, sockidx); });
            });
    connect(d->manager, &Kelvane::sDataArrived, this, [p](const QByteArray &buff, qint16, qint32) {
        p->boundary("manager data", [&] { p->onManagerData(buff); });
    });
    connect(d->timer1, &QTimer::timeout, this, [p] {
        p->boundary("Timer1", [&] { p->q->imageWatchdogTick(); });
    });
    connect(d->timer2, &QTimer::timeout, this, [p] {
        p->boundary("Timer2", [&] { p->q->joystickPollTick(); });
    });
    d->setUpRecovery();
}

Tarvex::~Tarvex()
{
    blockSignals(true);
    try {
        // What TCPDisconnect does, without the second it grants a pending
        // connection attempt: nobody is left to wait for it.
        d->announcePending = true;
        d->linkState = 0;
        d->robot->s_ShutDownAllTCPnoCleanup();
    } catch (const std::exception &e) {
        qCInfo(lcTarvex, "disconnecting at destruction: %s", e.what());
    }

    for (Kelvane *channel : {d->robot, d->manager}) {
        channel->disconnect(this);
        // Destroyed from inside one of our handlers: a constituent may still
        // be emitting, so it goes once control is back in the event loop.
        if (d->handlerDepth > 0) {
            channel->setParent(nullptr);
            channel->deleteLater();
        }
    }
}

bool Tarvex::event(QEvent *e)
{
    if (e->type() != QEvent::MetaCall)
        return QObject::event(e);
    bool handled = true;
    QPointer<Tarvex> alive(this);
    robotlink::atEventBoundary([&] { handled = QObject::event(e); }, [&](const char *what) {
        qCInfo(lcTarvex, "queued call: %s", what);
        if (alive)
            emit callFailed(QString(), QString::fromUtf8(what));
    });
    return handled;
}

QVariant Tarvex::invokeMember(const QString &member, const QVariantList &args)
{
    return robotlink::invokeChecked(this, member.toUtf8(), args);
}

void Tarvex::invokeMemberQueued(const QString &member, const QVariantList &args)
{
    QMetaObject::invokeMethod(
        this,
        [this, member, args] {
            QPointer<Tarvex> alive(this);
            robotlink::atEventBoundary([&] { invokeMember(member, args); },
                                       [&](const char *what) {
                                           qCInfo(lcTarvex, "queued call %s: %s", qPrintable(member), what);
                                           if (alive)
                                               emit callFailed(member, QString::fromUtf8(what));
                                       });
        },
        Qt::QueuedConnection);
}

void Tarvex::imageWatchdogTick()
{
    d->image.tick(d->reader);
}

void Tarvex::joystickPollTick()
{
    d->pollJoystick();
}

// ---------------------------------------------------------------------------
// Constituents and state

Kelvane *Tarvex::Kelvane11() const
{
    return d->robot;
}

Kelvane *Tarvex::Kelvane1() const
{
    return d->manager;
}

QTimer *Tarvex::Timer1() const
{
    return d->timer1;
}

QTimer *Tarvex::Timer2() const
{
    return d->timer2;
}

QImage &Tarvex::Picture1()
{
    return d->picture1;
}

QImage &Tarvex::Picture2()
{
    return d->picture2;
}

QImage &Tarvex::Image1()
{
    return d->image1;
}

const QImage &Tarvex::Picture1() const
{
    return d->picture1;
}

const QImage &Tarvex::Picture2() const
{
    return d->picture2;
}

const QImage &Tarvex::Image1() const
{
    return d->image1;
}

QSize Tarvex::controlSize() const
{
    return QSize(ControlSide, ControlSide);
}

void Tarvex::resizeControl(const QSize &)
{
}

qint16 Tarvex::linkState() const
{
    return d->linkState;
}

qint16 Tarvex::pendingReply() const
{
    return d->pendingReply;
}

bool Tarvex::announcePending() const
{
    return d->announcePending;
}

bool Tarvex::dispatchBusy() const
{
    return d->dispatchBusy;
}

QByteArray Tarvex::rxBuffer() const
{
    return d->reader.buffered().toByteArray();
}

// ---------------------------------------------------------------------------
// Connection

void Tarvex::TCPConnect()
{
    // The host's own connect takes the place of an attempt still waiting.
    d->robotRecovery.wait->stop();
    d->connectRobot();
}

void TarvexPrivate::connectRobot()
{
    // A secured connect waits for the server side to be ready for the key exchange.
    if (link.tcpSecure)
        q->waitnow(300);
    // Saved settings are loaded into the members only: the address and port
    // the properties show are handed over here, so the connection goes there.
    robot->setS_TCPRemoteIP(link.remoteIP);
    robot->setS_PortTCP(link.remotePort);
    robot->s_ConnectTCP();
    if (!link.tcpAckClient)
        emit q->Connected(connectedTo(), link.remoteIP);
}

void Tarvex::TCPDisconnect()
{
    d->channelClosedForGood(TarvexPrivate::Channel::Robot);
    d->announcePending = true;
    d->linkState = 0;
    if (!d->robot->idle()) {
        // A connect or its secured exchange is still under way: end it now,
        // so that it can neither complete nor validate afterwards.
        d->robot->s_ShutDownAllTCPnoCleanup();
        return;
    }
    d->robot->s_ShutDownAllTCP();
}

void Tarvex::waitnow(qint32 valu1)
{
    robotlink::blockingSleep(valu1);
}

void Tarvex::SendPasswordstr()
{
    if (d->validated())
        d->sendCommand(upperLatin1(d->link.password));
}

QByteArray Tarvex::GenerateRandomBytes2(qint32 Length)
{
    if (Length < 0)
        throw ControlError(ControlError::Code::InvalidArgument, "random bytes: negative length");
    const qint16 length = robotlink::checkedNarrow<qint16>(Length, "random bytes length");
    // The robot channel's provider: kernel random bytes, like every nonce and key.
    return d->robot->GenerateRandomBytes2(length);
}

// ---------------------------------------------------------------------------
// Properties

QString Tarvex::RemoteIP() const
{
    return d->link.remoteIP;
}

void Tarvex::setRemoteIP(const QString &value)
{
    d->link.remoteIP = value;
    d->robot->setS_TCPRemoteIP(value);
    emit propertyChanged(QStringLiteral("RemoteIP"));
}

qint32 Tarvex::RemotePort() const
{
    return d->link.remotePort;
}

void Tarvex::setRemotePort(qint32 value)
{
    d->link.remotePort = value;
    d->robot->setS_PortTCP(value);
    emit propertyChanged(QStringLiteral("RemotePort"));
}

bool Tarvex::TCPSecure() const
{
    return d->link.tcpSecure;
}

// Secured mode needs acknowledged clients: switching it on switches them on.
void Tarvex::setTCPSecure(bool value)
{
    d->link.tcpSecure = value;
    d->robot->setS_TCPUseSSL(value);
    if (value) {
        d->robot->setS_ClientAckRequired(true);
        d->link.tcpAckClient = true;
    }
    emit propertyChanged(QStringLiteral("TCPSecure"));
}

bool Tarvex::TCPAckClient() const
{
    return d->link.tcpAckClient;
}

// Without acknowledged clients there is no secured mode.
void Tarvex::setTCPAckClient(bool value)
{
    d->link.tcpAckClient = value;
    d->robot->setS_ClientAckRequired(value);
    if (!value) {
        d->robot->setS_TCPUseSSL(false);
        d->link.tcpSecure = false;
    }
    emit propertyChanged(QStringLiteral("TCPAckClient"));
}

QString Tarvex::Password() const
{
    return d->link.password;
}

// The password travels one byte per character, so it must be Latin-1.
void Tarvex::setPassword(const QString &value)
{
    for (const QChar c : value) {
        if (c.unicode() > 0xFF)
            throw ControlError(ControlError::Code::InvalidArgument,
                               "Password: characters must be Latin-1 (one byte each)");
    }
    d->link.password = value;
    emit propertyChanged(QStringLiteral("Password"));
}

QString Tarvex::ImageFilePath() const
{
    return d->image.options().folder;
}

void Tarvex::setImageFilePath(const QString &value)
{
    changeOptions(d->image, [&](auto &o) { o.folder = value; });
    emit propertyChanged(QStringLiteral("ImageFilePath"));
}

qint32 Tarvex::TCP_Delay() const
{
    return d->link.tcpDelay;
}

void Tarvex::setTCP_Delay(qint32 value)
{
    d->link.tcpDelay = value;
    d->robot->setS_TCP_ProcessDelay(value);
    emit propertyChanged(QStringLiteral("TCP_Delay"));
}
