#include "kelvane.h"
#include "kelvane_p.h"

#include "blockingsleep.h"
#include "controlerror.h"
#include "eventboundary.h"
#include "propertybag.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>

#include <vector>

Q_LOGGING_CATEGORY(lcKelvane, "robotlink.kelvane", QtWarningMsg)

using robotlink::ControlError;

namespace {

const QString FixedCompany = QStringLiteral("Kelvane secure socket control, all rights reserved");
constexpr int ControlSide = 36;

// Runs one socket or timer handler; an error ends that handler and stops here.
template <typename F>
void guarded(const char *where, F &&handler) noexcept
{
    robotlink::atEventBoundary(std::forward<F>(handler),
                               [where](const char *what) { qCInfo(lcKelvane, "%s: %s", where, what); });
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and destruction

KelvanePrivate::KelvanePrivate(Kelvane *owner)
    : q(owner)
{
    timer1.setInterval(50);
    undecodableFlush.setSingleShot(true);
    reportClock.start();
}

Kelvane::Kelvane(QObject *parent)
    : QObject(parent), d(std::make_unique<KelvanePrivate>(this))
{
    using robotlink::DornetControl;
    DornetControl *s = &d->socket;
    KelvanePrivate *p = d.get();
    connect(s, &DornetControl::Rejected, this, [p](const QString &r, const QString &ip) {
        guarded("Rejected", [&] { p->onRejected(r, ip); });
    });
    connect(s, &DornetControl::Disconnected, this, [p](const QString &r, qint16 i, qint16 t) {
        guarded("Disconnected", [&] { p->onDisconnected(r, i, t); });
    });
    connect(s, &DornetControl::NewConnection, this,
            [p](const QString &n, const QString &ip, qint16 i, qint32 sv, qint16 t) {
                guarded("NewConnection", [&] { p->onNewConnection(n, ip, i, sv, t); });
            });
    connect(s, &DornetControl::DataArrived, this, [p](const QByteArray &data, qint16 i, qint32 sv) {
        guarded("DataArrived", [&] { p->onDataArrived(data, i, sv); });
    });
    connect(s, &DornetControl::ConnectPortFailed, this, [p](qint32 port) {
        guarded("ConnectPortFailed", [&] { p->onConnectPortFailed(port); });
    });
    connect(s, &DornetControl::ConnectIPFailed, this, [p](const QString &ip) {
        guarded("ConnectIPFailed", [&] { p->onConnectIPFailed(ip); });
    });
    connect(s, &DornetControl::ServerInitFailed, this, [p](qint32 port) {
        guarded("ServerInitFailed", [&] { p->onServerInitFailed(port); });
    });
    // Every connection that leaves the component's table leaves ours at the same index.
    s->setConnectionGoneHook([p](qint16 index) { p->connectionGone(index); });
    connect(&d->timer1, &QTimer::timeout, this, [p] { guarded("Timer1", [&] { p->onPendingTick(); }); });
    connect(&d->undecodableFlush, &QTimer::timeout, this,
            [p] { guarded("undecodable report", [&] { p->flushUndecodable(); }); });

    // The component starts with the acknowledgement setting the control reads
    // back, so the two never disagree.
    d->socket.setClientAckRequired(d->clientAck);
}

Kelvane::~Kelvane()
{
    // Nobody is left to hear events. The connections close gracefully, so data
    // the host sent just before deleting the control still reach the peer; a
    // pending connect gets no grace period here.
    blockSignals(true);
    d->allConnectionsGone();
    d->socket.ShutDownAll();
}

bool Kelvane::event(QEvent *e)
{
    if (e->type() != QEvent::MetaCall)
        return QObject::event(e);
    bool handled = true;
    QPointer<Kelvane> alive(this);
    robotlink::atEventBoundary([&] { handled = QObject::event(e); }, [&](const char *what) {
        qCInfo(lcKelvane, "queued call: %s", what);
        if (alive)
            emit callFailed(QString(), QString::fromUtf8(what));
    });
    return handled;
}

// ---------------------------------------------------------------------------
// Connecting and listening

void KelvanePrivate::seedOnce()
{
    // Random values come from the kernel; the provider's fallback generator
    // seeds itself from the clock, so only the flag is kept here.
    seeded = true;
}

// One instance is a client or a listener: index 1 and the connection table
// cannot serve both at once.
void KelvanePrivate::checkOneRole(const char *member, bool wantClient) const
{
    if (wantClient && (socket.isListening() || (!socket.isClient() && socket.currentConnections() > 0)))
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(member) + ": this control is listening; shut it down first");
    if (!wantClient && socket.isClient())
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(member) + ": this control has a client connection; shut it down first");
}

void Kelvane::s_ConnectTCP()
{
    d->checkOneRole("s_ConnectTCP", true);
    auto tls = d->tlsPolicy(true); // before anything changes: it throws on unusable files
    d->clientMode = true;
    d->seedOnce();
    if (d->clientConnectActive)
        return;
    d->idle = false;
    d->clientConnectActive = true;
    d->busy = false;
    d->socket.setTls(std::move(tls));
    d->socket.Connect();
}

void Kelvane::s_ListenerTCP()
{
    d->checkOneRole("s_ListenerTCP", false);
    auto tls = d->tlsPolicy(false);
    d->clientMode = false;
    d->seedOnce();
    if (d->listenerActive)
        return;
    d->idle = true;
    d->listenerActive = true;
    d->busy = false;
    d->socket.setTls(std::move(tls));
    d->socket.Listen();
}

void Kelvane::s_ListenerTCPcont(qint16 initit1)
{
    d->checkOneRole("s_ListenerTCPcont", false);
    d->clientMode = false;
    d->socket.ListenContinue(initit1);
}

// ---------------------------------------------------------------------------
// Sending

QByteArray KelvanePrivate::outgoing(const QByteArray &data, qint16 index)
{
    if (!useSsl)
        return data;
    // Without keys the encoding is empty text: refuse rather than send nothing
    // and report success.
    const Connection &c = connectionAt(index);
    if (firstKey(c).isEmpty() || secondKey(c).isEmpty())
        throw ControlError(ControlError::Code::NotConnected,
                           "connection " + std::to_string(index)
                               + " has no keys yet: its secured exchange has not finished");
    return q->encodeMsg(data, index);
}

void Kelvane::s_SendTCP(const QByteArray &data1, qint16 idx2)
{
    robotlink::checkedConnectionIndex(idx2);
    d->socket.SendTo(d->outgoing(data1, idx2), idx2);
}

void Kelvane::s_SendFromClientTCP(const QByteArray &data1)
{
    d->socket.SendFromClient(d->outgoing(data1, 1));
}

void Kelvane::s_SendFromListenerTCP(const QByteArray &data1, qint16 idx2)
{
    robotlink::checkedConnectionIndex(idx2);
    d->socket.SendFromListener(d->outgoing(data1, idx2), idx2);
}

void Kelvane::s_SendBySockNumTCP(const QByteArray &data1, qint16 idx1, qint32 sval)
{
    robotlink::checkedConnectionIndex(idx1);
    d->socket.SendBySocket(d->outgoing(data1, idx1), sval);
}

// ---------------------------------------------------------------------------
// Closing

void Kelvane::s_CloseTCP(qint16 idx1)
{
    d->listenerActive = false;
    // The component reports the close, a cancelled connect included.
    d->socket.Close(idx1);
}

void Kelvane::s_CloseTCPnoCleanup(qint16 idx1)
{
    d->listenerActive = false;
    const bool ownClient = idx1 == 1 && d->socket.isClient();
    d->socket.CloseNoCleanup(idx1);
    // The component reports nothing here: the attempt or connection is over
    // as after a reported disconnection.
    if (ownClient) {
        d->clientConnectActive = false;
        d->idle = true;
    }
}

void Kelvane::s_ShutDownTCP(qint16 idx1)
{
    d->socket.ShutDown(idx1);
}

qint16 Kelvane::s_DisconnectLastUserTCP(qint16 idx1, const QByteArray &msg1)
{
    robotlink::checkedConnectionIndex(idx1);
    return d->socket.DisconnectLastUser(msg1);
}

void Kelvane::s_DisconnectSpecificUserTCP(qint16 idx1, const QByteArray &msg1)
{
    d->socket.DisconnectUser(idx1, msg1);
}

void Kelvane::s_ShutDownAllTCP()
{
    if (!d->idle) {
        // A connection attempt is pending: give it a second, close nothing,
        // and let the next call shut down.
        waitnow(1000);
        d->idle = true;
        return;
    }
    d->allConnectionsGone();
    d->socket.ShutDownAll();
    d->clientConnectActive = false;
    d->listenerActive = false;
}

void Kelvane::s_ShutDownAllTCPnoCleanup()
{
    d->allConnectionsGone();
    d->socket.ShutDownAllNoCleanup();
    d->clientConnectActive = false;
}

bool Kelvane::s_TCP_SocketNumConnected(qint32 sockval)
{
    return d->socket.SocketConnected(sockval) != 0;
}

qint16 Kelvane::connectionIndexOf(qint32 sockval) const
{
    return d->socket.indexOfSocket(sockval);
}

void Kelvane::waitnow(qint32 valu1)
{
    robotlink::blockingSleep(valu1);
}

Connection &KelvanePrivate::connectionAt(qint64 index)
{
    return connections[size_t(robotlink::checkedConnectionIndex(index))];
}

void KelvanePrivate::moveDown(int from, int n)
{
    // The table ends at 500: a full one has nothing above its last entry.
    const int last = std::min(n + 1, robotlink::MaxConnections);
    for (int i = from; i < last; ++i) {
        connections[size_t(i)] = std::move(connections[size_t(i) + 1]);
        // Events name the connection by the index it now holds.
        connections[size_t(i)].record.sockidx = qint16(i);
    }
    connections[size_t(last)] = Connection{};
}

void KelvanePrivate::compact(int from)
{
    const int n = socket.currentConnections();
    if (n >= from && n > 0)
        moveDown(from, n);
}

void KelvanePrivate::connectionGone(int index)
{
    // The component has renumbered already: n connections are left, so the
    // place freed is n + 1, which is index itself when the last one left.
    moveDown(index, socket.currentConnections());
}

void KelvanePrivate::allConnectionsGone()
{
    timer1.stop();
    connections.fill(Connection{});
}

void Kelvane::LayerReOrg(qint16 idx2a)
{
    d->compact(robotlink::checkedConnectionIndex(idx2a));
}

// ---------------------------------------------------------------------------
// Events of the socket component

void KelvanePrivate::onRejected(const QString &reason, const QString &ip)
{
    emit q->sRejectedConnection(reason, ip);
}

void KelvanePrivate::onDisconnected(const QString &reason, qint16 index, qint16 connecttype)
{
    // The table followed already, through connectionGone.
    const qint16 reported = connecttype != 0 ? qint16(1) : index;
    clientConnectActive = false;
    idle = true;
    emit q->sJustDisconnected(reason, reported, connecttype);
}

void KelvanePrivate::onNewConnection(const QString &newone, const QString &ip, qint16 index,
                                     qint32 socketval, qint16 connecttype)
{
    // A new connection starts from a clean record: no state, nonce or key of
    // a former occupant of this index survives.
    Connection &c = connectionAt(connecttype != 0 ? 1 : index);
    c = Connection{};
    c.record = connecttype != 0 ? ConnectionRecord{newone, ip, 1, socketval, connecttype}
                                : ConnectionRecord{newone, ip, index, socketval, 0};
    connectionAt(index).passwordPending = true;

    if (useSsl) {
        secureOnNewConnection(c.record, index);
        return;
    }
    if (connecttype == 1)
        idle = true;
    emit q->sNewConnection(newone, ip, index, socketval, connecttype);
}

void KelvanePrivate::onDataArrived(const QByteArray &data, qint16 index, qint32 socketval)
{
    if (useSsl)
        secureOnData(data, index, socketval);
    else
        emit q->sDataArrived(data, index, socketval);
}

void KelvanePrivate::onConnectPortFailed(qint32 failedPort)
{
    // The attempt is over, so nothing is pending any more.
    clientConnectActive = false;
    idle = true;
    emit q->sConnectPortFailed(failedPort);
}

void KelvanePrivate::onConnectIPFailed(const QString &ip)
{
    clientConnectActive = false;
    idle = true;
    emit q->sConnectIPFailed(ip);
}

void KelvanePrivate::onServerInitFailed(qint32 failedPort)
{
    // Allow the host to listen again once it has fixed the port.
    clientConnectActive = false;
    listenerActive = false;
    emit q->sServerInitFailed(failedPort);
}

// ---------------------------------------------------------------------------
// Properties

qint16 Kelvane::s_Connection_Limit()
{
    d->connectionLimit = d->socket.connectionLimit();
    return d->connectionLimit;
}

void Kelvane::setS_Connection_Limit(qint16 value)
{
    d->socket.setConnectionLimit(value); // validates the limit before anything changes
    d->connectionLimit = value;
    emit propertyChanged(QStringLiteral("s_Connection_Limit"));
}

QString Kelvane::s_Company() const { return d->company; }

void Kelvane::setS_Company(const QString &)
{
    d->company = FixedCompany;
    emit propertyChanged(QStringLiteral("s_Company"));
}

QString Kelvane::s_LocalIP() const { return d->localIp; }

void Kelvane::setS_LocalIP(const QString &value)
{
    d->localIp = value;
    d->socket.setLocalIP(value);
    emit propertyChanged(QStringLiteral("s_LocalIP"));
}

qint32 Kelvane::s_PortTCP() const { return d->port; }

void Kelvane::setS_PortTCP(qint32 value)
{
    // Stored as given; the component refuses an impossible port when it is used.
    d->port = value;
    d->socket.setPort(value);
    emit propertyChanged(QStringLiteral("s_PortTCP"));
}

qint16 Kelvane::s_TCPConnectionAttempts() const { return d->socket.connectionAttempts(); }
qint16 Kelvane::s_TCPCurrentConnections() const { return d->socket.currentConnections(); }

QString Kelvane::s_TCPRecBuffer() const { return d->recBuffer; }

void Kelvane::setS_TCPRecBuffer(const QString &)
{
    emit propertyChanged(QStringLiteral("s_TCPRecBuffer"));
}

QString Kelvane::s_TCPRemoteIP() const { return d->remoteIp; }

void Kelvane::setS_TCPRemoteIP(const QString &value)
{
    d->remoteIp = value;
    d->socket.setRemoteIP(value);
    emit propertyChanged(QStringLiteral("s_TCPRemoteIP"));
}

qint32 Kelvane::s_TCP_ProcessDelay() const { return d->processDelay; }

void Kelvane::setS_TCP_ProcessDelay(qint32 value)
{
    d->processDelay = value;
    d->socket.setProcessDelay(value);
    emit propertyChanged(QStringLiteral("s_TCP_ProcessDelay"));
}

qint16 Kelvane::s_Version() const
{
    bool ok = false;
    const int version = d->socket.version().toInt(&ok);
    if (!ok)
        throw ControlError(ControlError::Code::InvalidArgument, "socket component version is not a number");
    return robotlink::checkedNarrow<qint16>(version, "s_Version");
}

void Kelvane::setS_Version(qint16)
{
    emit propertyChanged(QStringLiteral("s_Version"));
}

bool Kelvane::s_TCPUseSSL() const { return d->useSsl; }

void Kelvane::setS_TCPUseSSL(bool value)
{
    d->useSsl = value;
    if (value) {
        // The secured mode always runs with acknowledgement on.
        d->clientAck = true;
        d->socket.setClientAckRequired(true);
    }
    emit propertyChanged(QStringLiteral("s_TCPUseSSL"));
}

bool Kelvane::s_ClientAckRequired() const { return d->clientAck; }

void Kelvane::setS_ClientAckRequired(bool value)
{
    d->clientAck = value;
    d->socket.setClientAckRequired(value);
    if (!value)
        d->useSsl = false;
    emit propertyChanged(QStringLiteral("s_ClientAckRequired"));
}

qint16 Kelvane::s_KeyLen() const { return d->keyLen; }

void Kelvane::setS_KeyLen(qint16 value)
{
    // The key length travels in one byte of the key request.
    if (value > 255)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "s_KeyLen " + std::to_string(value) + " is above 255");
    d->keyLen = value < 16 ? qint16(64) : value;
    emit propertyChanged(QStringLiteral("s_KeyLen"));
}

qint16 Kelvane::s_ConnectionTimeout() const { return d->connectionTimeout; }

void Kelvane::setS_ConnectionTimeout(qint16 value)
{
    d->connectionTimeout = value;
    emit propertyChanged(QStringLiteral("s_ConnectionTimeout"));
}

QSize Kelvane::controlSize() const { return QSize(ControlSide, ControlSide); }

void Kelvane::resizeControl(const QSize &) {}

bool Kelvane::clientMode() const { return d->clientMode; }
bool Kelvane::clientConnectActive() const { return d->clientConnectActive; }
bool Kelvane::idle() const { return d->idle; }
bool Kelvane::listenerActive() const { return d->listenerActive; }
quint16 Kelvane::listeningPort() const { return d->socket.listeningPort(); }

// ---------------------------------------------------------------------------
// Persistence

namespace {

struct PersistedEntry {
    const char *name;
    QVariant defaultValue;
    void (*store)(KelvanePrivate &, const QVariant &); // a value of the member's own type
    QVariant (*fetch)(const KelvanePrivate &);
};

template <auto Member>
PersistedEntry persisted(const char *name)
{
    using T = std::remove_cvref_t<decltype(std::declval<KelvaneSavedValues &>().*Member)>;
    return {name, QVariant::fromValue<T>(KelvaneSavedValues{}.*Member),
            [](KelvanePrivate &p, const QVariant &v) { p.*Member = v.value<T>(); },
            [](const KelvanePrivate &p) { return QVariant::fromValue<T>(p.*Member); }};
}

// The persisted entries, in the order they are written and read, each with
// its field's initialiser as default. Reading fills the members directly: no
// setter rule, forwarding or signal applies.
const std::vector<PersistedEntry> &persistedEntries()
{
    using S = KelvaneSavedValues;
    static const std::vector<PersistedEntry> entries{
        persisted<&S::connectionLimit>("s_Connection_Limit"),
        persisted<&S::company>("s_Company"),
        persisted<&S::localIp>("s_LocalIP"),
        persisted<&S::port>("s_PortTCP"),
        persisted<&S::storedAttempts>("s_TCPConnectionAttempts"),
        persisted<&S::storedCurrent>("s_TCPCurrentConnections"),
        persisted<&S::recBuffer>("s_TCPRecBuffer"),
        persisted<&S::remoteIp>("s_TCPRemoteIP"),
        persisted<&S::processDelay>("s_TCP_ProcessDelay"),
        persisted<&S::storedVersion>("s_Version"),
        persisted<&S::useSsl>("s_TCPUseSSL"),
        persisted<&S::clientAck>("s_ClientAckRequired"),
        persisted<&S::keyLen>("s_KeyLen"),
        persisted<&S::connectionTimeout>("s_ConnectionTimeout"),
    };
    return entries;
}

} // namespace

void Kelvane::initProperties()
{
    for (const PersistedEntry &e : persistedEntries())
        e.store(*d, e.defaultValue);
}

void Kelvane::loadProperties(robotlink::PropertyBag &bag)
{
    // A failing entry ends the load there; entries already read keep their values.
    int number = 0;
    for (const PersistedEntry &e : persistedEntries())
        e.store(*d, bag.readProperty(++number, QString::fromLatin1(e.name), e.defaultValue));
}

void Kelvane::saveProperties(robotlink::PropertyBag &bag) const
{
    for (const PersistedEntry &e : persistedEntries())
        bag.write(QString::fromLatin1(e.name), e.fetch(*d), e.defaultValue);
}
