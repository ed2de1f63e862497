#include "kelvane.h"
#include "kelvane_p.h"

#include "blockingsleep.h"
#include "controlerror.h"
#include "eventboundary.h"
#include "propertybag.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaProperty>

#include <vector>

Q_LOGGING_CATEGORY(lcKelvane, "robotlink.kelvane", QtWarningMsg)

using robotlink::ControlError;

namespace {

const QString DefaultCompany = QStringLiteral("Kelvane secure socket control");
const QString FixedCompany = QStringLiteral("Kelvane secure socket control, all rights reserved");
constexpr int ControlSide = 36;

// Runs one socket or timer handler; an error ends that handler and stops here.
template <typename F>
void guarded(const char *where, F &&handler) noexcept
{
    robotlink::atEventBoundary(std::forward<F>(handler),
                               [where](const char *what) { qCWarning(lcKelvane, "%s: %s", where, what); });
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and destruction

KelvanePrivate::KelvanePrivate(Kelvane *owner)
    : q(owner), company(DefaultCompany), localIp(QStringLiteral("172.0.0.1")),
      recBuffer(QStringLiteral("Nothing")), remoteIp(QStringLiteral("127.0.0.1"))
{
    timer1.setInterval(50);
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
    connect(&d->timer1, &QTimer::timeout, this, [p] { guarded("Timer1", [&] { p->onPendingTick(); }); });

    // The component starts with the acknowledgement setting the control reads
    // back, so the two never disagree.
    d->socket.setClientAckRequired(d->clientAck);
}

Kelvane::~Kelvane()
{
    // Nobody is left to hear events, and a pending connect needs no grace
    // period here: close everything at once.
    blockSignals(true);
    d->secureReset();
    d->socket.ShutDownAllNoCleanup();
}

// ---------------------------------------------------------------------------
// Connecting and listening

void KelvanePrivate::seedOnce()
{
    // Random values come from the kernel; the provider's fallback generator
    // seeds itself from the clock, so only the flag is kept here.
    seeded = true;
}

void Kelvane::s_ConnectTCP()
{
    // One instance is a client or a listener: index 1 and the key tables
    // cannot serve both at once.
    if (d->socket.isListening() || (!d->socket.isClient() && d->socket.currentConnections() > 0))
        throw ControlError(ControlError::Code::InvalidArgument,
                           "s_ConnectTCP: this control is listening; shut it down first");
    d->clientMode = true;
    d->seedOnce();
    if (d->clientConnectActive)
        return;
    d->idle = false;
    d->clientConnectActive = true;
    d->busy = false;
    d->socket.Connect();
}

void Kelvane::s_ListenerTCP()
{
    if (d->socket.isClient())
        throw ControlError(ControlError::Code::InvalidArgument,
                           "s_ListenerTCP: this control has a client connection; shut it down first");
    d->clientMode = false;
    d->seedOnce();
    if (d->listenerActive)
        return;
    d->idle = true;
    d->listenerActive = true;
    d->busy = false;
    d->socket.Listen();
}

void Kelvane::s_ListenerTCPcont(qint16 initit1)
{
    d->clientMode = false;
    d->socket.ListenContinue(initit1);
}

// ---------------------------------------------------------------------------
// Sending

QByteArray KelvanePrivate::outgoing(const QByteArray &data, qint16 index)
{
    return useSsl ? q->encodeMsg(data, index) : data;
}

void Kelvane::s_SendTCP(const QByteArray &data1, qint16 idx2)
{
    KelvanePrivate::slot(idx2);
    d->socket.SendTo(d->outgoing(data1, idx2), idx2);
}

void Kelvane::s_SendFromClientTCP(const QByteArray &data1)
{
    d->socket.SendFromClient(d->outgoing(data1, 1));
}

void Kelvane::s_SendFromListenerTCP(const QByteArray &data1, qint16 idx2)
{
    KelvanePrivate::slot(idx2);
    d->socket.SendFromListener(d->outgoing(data1, idx2), idx2);
}

void Kelvane::s_SendBySockNumTCP(const QByteArray &data1, qint16 idx1, qint32 sval)
{
    KelvanePrivate::slot(idx1);
    d->socket.SendBySocket(d->outgoing(data1, idx1), sval);
}

// ---------------------------------------------------------------------------
// Closing

void Kelvane::s_CloseTCP(qint16 idx1)
{
    d->listenerActive = false;
    d->socket.Close(idx1);
}

void Kelvane::s_CloseTCPnoCleanup(qint16 idx1)
{
    d->listenerActive = false;
    const bool ownClient = idx1 == 1 && d->socket.isClient();
    const qint16 before = d->socket.currentConnections();
    d->socket.CloseNoCleanup(idx1);
    // The component reports nothing here, so follow the close ourselves as a
    // reported disconnection would.
    if (ownClient) {
        d->secure[1].validationState = SecureSlot::New;
        d->clientConnectActive = false;
        d->idle = true;
    } else if (idx1 > 0 && d->socket.currentConnections() < before) {
        LayerReOrg(idx1);
        d->forgetConnection(idx1);
    }
}

void Kelvane::s_ShutDownTCP(qint16 idx1)
{
    d->socket.ShutDown(idx1);
}

qint16 Kelvane::s_DisconnectLastUserTCP(qint16 idx1, const QByteArray &msg1)
{
    KelvanePrivate::slot(idx1);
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
    d->secureReset();
    d->socket.ShutDownAll();
    d->clientConnectActive = false;
    d->listenerActive = false;
}

void Kelvane::s_ShutDownAllTCPnoCleanup()
{
    d->secureReset();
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

int KelvanePrivate::slot(qint64 index)
{
    if (index < 0 || index > Kelvane::MaxConnections)
        throw ControlError(ControlError::Code::Subscript,
                           "connection index " + std::to_string(index) + " is outside 0..500");
    return int(index);
}

void Kelvane::LayerReOrg(qint16 idx2a)
{
    const int from = KelvanePrivate::slot(idx2a);
    const int n = d->socket.currentConnections();
    if (n < from || n <= 0)
        return;
    // Entries past the last connection move down one place; the table ends at 500.
    const int last = std::min(n, Kelvane::MaxConnections - 1);
    // The connection records and password flags move too, so that events name
    // the connection that now holds the index.
    for (int i = from; i <= last; ++i) {
        d->records[size_t(i)] = std::move(d->records[size_t(i) + 1]);
        d->records[size_t(i)].sockidx = qint16(i);
        SecureSlot &to = d->secure[size_t(i)];
        SecureSlot &next = d->secure[size_t(i) + 1];
        to.validationState = next.validationState;
        to.passwordPending = next.passwordPending;
        to.receivedClientKey = std::move(next.receivedClientKey);
        to.serverKey = std::move(next.serverKey);
        to.clientNonce = std::move(next.clientNonce);
        to.serverNonce = std::move(next.serverNonce);
        next.receivedClientKey.clear();
        next.serverKey.clear();
        next.clientNonce.clear();
        next.serverNonce.clear();
        to.handshake = std::exchange(next.handshake, {});
    }
    if (n + 1 < KelvanePrivate::TableSize) {
        d->secure[size_t(n) + 1].validationState = SecureSlot::New;
        d->secure[size_t(n) + 1].passwordPending = false;
        d->records[size_t(n) + 1] = ConnectionRecord{};
    }
}

// ---------------------------------------------------------------------------
// Events of the socket component

void KelvanePrivate::onRejected(const QString &reason, const QString &ip)
{
    emit q->sRejectedConnection(reason, ip);
}

void KelvanePrivate::onDisconnected(const QString &reason, qint16 index, qint16 connecttype)
{
    qint16 reported = index;
    if (connecttype != 0) {
        secure[1].validationState = SecureSlot::New;
        reported = 1;
    } else if (index > 0) {
        q->LayerReOrg(index);
        forgetConnection(index);
    }
    clientConnectActive = false;
    idle = true;
    emit q->sJustDisconnected(reason, reported, connecttype);
}

void KelvanePrivate::onNewConnection(const QString &newone, const QString &ip, qint16 index,
                                     qint32 socketval, qint16 connecttype)
{
    const int at = slot(connecttype != 0 ? 1 : index);
    records[size_t(at)] = connecttype != 0
        ? ConnectionRecord{newone, ip, 1, socketval, connecttype}
        : ConnectionRecord{newone, ip, index, socketval, 0};
    secure[size_t(at)].validationState = SecureSlot::New;
    secure[size_t(at)].handshake = {};
    secure[size_t(slot(index))].passwordPending = true;

    if (useSsl) {
        secureOnNewConnection(records[size_t(at)], index);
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
    d->socket.setConnectionLimit(value); // validates 0..500 before anything changes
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

template <typename T>
T valueAs(const QVariant &v, const char *name)
{
    if constexpr (std::is_same_v<T, bool>) {
        return v.toBool();
    } else if constexpr (std::is_same_v<T, QString>) {
        return v.toString();
    } else {
        bool ok = false;
        const qlonglong wide = v.toLongLong(&ok);
        if (!ok)
            throw ControlError(ControlError::Code::InvalidArgument,
                               std::string("property bag: ") + name + " is not a number");
        return robotlink::checkedNarrow<T>(wide, name);
    }
}

struct PersistedEntry {
    const char *name;
    QVariant defaultValue;
    void (*store)(KelvanePrivate &, const QVariant &, const char *name);
    QVariant (*fetch)(const KelvanePrivate &);
};

template <auto Member>
PersistedEntry persisted(const char *name, QVariant defaultValue)
{
    using T = std::remove_cvref_t<decltype(std::declval<KelvanePrivate &>().*Member)>;
    return {name, std::move(defaultValue),
            [](KelvanePrivate &p, const QVariant &v, const char *n) { p.*Member = valueAs<T>(v, n); },
            [](const KelvanePrivate &p) { return QVariant::fromValue<T>(p.*Member); }};
}

// The persisted entries, in the order they are written and read. Reading
// fills the members directly: no setter rule, forwarding or signal applies.
const std::vector<PersistedEntry> &persistedEntries()
{
    static const std::vector<PersistedEntry> entries{
        persisted<&KelvanePrivate::connectionLimit>("s_Connection_Limit", QVariant::fromValue<qint16>(1)),
        persisted<&KelvanePrivate::company>("s_Company", DefaultCompany),
        persisted<&KelvanePrivate::localIp>("s_LocalIP", QStringLiteral("172.0.0.1")),
        persisted<&KelvanePrivate::port>("s_PortTCP", QVariant::fromValue<qint32>(0)),
        persisted<&KelvanePrivate::storedAttempts>("s_TCPConnectionAttempts", QVariant::fromValue<qint16>(0)),
        persisted<&KelvanePrivate::storedCurrent>("s_TCPCurrentConnections", QVariant::fromValue<qint16>(0)),
        persisted<&KelvanePrivate::recBuffer>("s_TCPRecBuffer", QStringLiteral("Nothing")),
        persisted<&KelvanePrivate::remoteIp>("s_TCPRemoteIP", QStringLiteral("127.0.0.1")),
        persisted<&KelvanePrivate::processDelay>("s_TCP_ProcessDelay", QVariant::fromValue<qint32>(100)),
        persisted<&KelvanePrivate::storedVersion>("s_Version", QVariant::fromValue<qint16>(4)),
        persisted<&KelvanePrivate::useSsl>("s_TCPUseSSL", false),
        persisted<&KelvanePrivate::clientAck>("s_ClientAckRequired", true),
        persisted<&KelvanePrivate::keyLen>("s_KeyLen", QVariant::fromValue<qint16>(64)),
        persisted<&KelvanePrivate::connectionTimeout>("s_ConnectionTimeout", QVariant::fromValue<qint16>(0)),
    };
    return entries;
}

} // namespace

void Kelvane::initProperties()
{
    for (const PersistedEntry &e : persistedEntries())
        e.store(*d, e.defaultValue, e.name);
}

void Kelvane::loadProperties(robotlink::PropertyBag &bag)
{
    // A failing entry ends the load there; entries already read keep their values.
    for (const PersistedEntry &e : persistedEntries())
        e.store(*d, bag.read(QString::fromLatin1(e.name), e.defaultValue), e.name);
}

void Kelvane::saveProperties(robotlink::PropertyBag &bag) const
{
    for (const PersistedEntry &e : persistedEntries())
        bag.write(QString::fromLatin1(e.name), e.fetch(*d), e.defaultValue);
}

// ---------------------------------------------------------------------------
// Dispatch identifiers

namespace {

struct DispatchEntry {
    qint32 id;
    const char *name;
    bool property;
};

constexpr DispatchEntry dispatchTable[] = {
    {0x60030050, "s_ConnectTCP", false},
    {0x60030036, "s_ListenerTCP", false},
    {0x60030037, "s_SendTCP", false},
    {0x60030038, "s_SendFromClientTCP", false},
    {0x60030039, "s_SendFromListenerTCP", false},
    {0x6003004F, "s_SendBySockNumTCP", false},
    {0x60030032, "s_CloseTCP", false},
    {0x6003003B, "s_ShutDownTCP", false},
    {0x6003003A, "s_ShutDownAllTCP", false},
    {0x6003005A, "s_ShutDownAllTCPnoCleanup", false},
    {0x60030034, "s_DisconnectLastUserTCP", false},
    {0x60030035, "s_DisconnectSpecificUserTCP", false},
    {0x6003003C, "s_TCP_SocketNumConnected", false},
    {0x60030033, "waitnow", false},
    {0x60030058, "s_ListenerTCPcont", false},
    {0x60030059, "s_CloseTCPnoCleanup", false},
    {0x60030051, "LayerReOrg", false},
    {0x60030019, "connectsort", false},
    {0x60030020, "HexToBin", false},
    {0x60030021, "ReverseString", false},
    {0x60030023, "CreateKey", false},
    {0x60030024, "RC4_Encrypt", false},
    {0x60030025, "RC4_Decrypt", false},
    {0x60030026, "GenerateRandomBytes", false},
    {0x60030027, "hextodec", false},
    {0x60030028, "MD5_Hash", false},
    {0x60030047, "Hexf", false},
    {0x60030048, "GenerateRandomBytes2", false},
    {0x60030045, "SendSecureRequestMsg", false},
    {0x60030056, "SendSecureRequestMsgS", false},
    {0x60030046, "DecodeRequest", false},
    {0x60030057, "DecodeRequestS", false},
    {0x6003004A, "encodeMsg", false},
    {0x60030049, "decodeMsg", false},
    {0x6003004B, "SendSecureRequestMsgDev", false},
    {0x6003004C, "encodeMsgDev", false},
    {0x6003004D, "decodeMsgDev", false},
    {0x60030052, "Hexfr", false},
    {0x60030053, "Hextodecr", false},
    {0x60030054, "eScrample", false},
    {0x60030055, "dScrample", false},
    {0x60030017, "SendClientHello", false},
    {0x60030018, "SendMasterKey", false},
    {0x6003001A, "SendClientFinish", false},
    {0x60030042, "SendServerHello", false},
    {0x60030044, "SendServerVerify", false},
    {0x60030043, "SendServerFinish", false},
    {0x60030013, "CertTopublicKey", false},
    {0x60030015, "SendSequence", false},
    {0x60030016, "RecvSequence", false},
    {0x6003001C, "AddRecordHeader", false},
    {0x6003001F, "BytesToLen", false},
    {0x6003001D, "IncrementSend", false},
    {0x6003001E, "IncrementRecv", false},
    {0x6003001B, "SSLSend", false},
    {0x60030014, "VerifyMAC", false},
    {0x6003004E, "AddMACData", false},
    {0x60030012, "GetBufferDataPart", false},
    {0x60030022, "ExportKeyBlob", false},
    {0x68030011, "s_Connection_Limit", true},
    {0x68030010, "s_Company", true},
    {0x6803000F, "s_LocalIP", true},
    {0x6803000E, "s_PortTCP", true},
    {0x6803000D, "s_TCPConnectionAttempts", true},
    {0x6803000C, "s_TCPCurrentConnections", true},
    {0x6803000B, "s_TCPRecBuffer", true},
    {0x6803000A, "s_TCPRemoteIP", true},
    {0x68030009, "s_TCP_ProcessDelay", true},
    {0x68030008, "s_Version", true},
    {0x68030004, "s_TCPUseSSL", true},
    {0x68030003, "s_ClientAckRequired", true},
    {0x68030002, "s_KeyLen", true},
    {0x68030000, "s_ConnectionTimeout", true},
};

const DispatchEntry *findDispatch(qint32 id)
{
    for (const DispatchEntry &e : dispatchTable)
        if (e.id == id)
            return &e;
    return nullptr;
}

QVariant convertedTo(const QVariant &value, QMetaType type, const char *member)
{
    // Qt's own conversion would wrap 40000 into a 16-bit -25536: check the range.
    if (value.metaType() != type && (type.id() == QMetaType::Short || type.id() == QMetaType::Int)) {
        bool ok = false;
        const qlonglong wide = value.toLongLong(&ok);
        if (!ok)
            throw ControlError(ControlError::Code::InvalidArgument,
                               std::string(member) + ": argument is not a number");
        if (type.id() == QMetaType::Short)
            return QVariant::fromValue(robotlink::checkedNarrow<qint16>(wide, member));
        return QVariant::fromValue(robotlink::checkedNarrow<qint32>(wide, member));
    }
    QVariant v = value;
    if (v.metaType() != type && !v.convert(type))
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(member) + ": argument cannot be converted to " + type.name());
    return v;
}

} // namespace

QString Kelvane::dispatchName(qint32 dispid)
{
    const DispatchEntry *e = findDispatch(dispid);
    return e ? QString::fromLatin1(e->name) : QString();
}

QVariant Kelvane::invokeDispatch(qint32 dispid, const QVariantList &args)
{
    const DispatchEntry *e = findDispatch(dispid);
    if (!e)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "unknown dispatch id " + std::to_string(dispid));
    const QMetaObject *mo = metaObject();

    if (e->property) {
        const QMetaProperty prop = mo->property(mo->indexOfProperty(e->name));
        if (args.isEmpty())
            return prop.read(this);
        if (args.size() != 1 || !prop.isWritable())
            throw ControlError(ControlError::Code::InvalidArgument,
                               std::string(e->name) + ": property cannot be written this way");
        prop.write(this, convertedTo(args.front(), prop.metaType(), e->name));
        return {};
    }

    QMetaMethod method;
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        if (mo->method(i).name() == e->name) {
            method = mo->method(i);
            break;
        }
    }
    if (!method.isValid() || method.parameterCount() != args.size() || args.size() > 10)
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(e->name) + ": wrong number of arguments");

    QVariantList converted;
    for (int i = 0; i < args.size(); ++i)
        converted.append(convertedTo(args[i], method.parameterMetaType(i), e->name));
    QGenericArgument a[10];
    for (int i = 0; i < converted.size(); ++i)
        a[i] = QGenericArgument(converted[i].typeName(), converted[i].constData());

    QVariant result;
    QGenericReturnArgument ret;
    if (method.returnMetaType().id() != QMetaType::Void) {
        result = QVariant(method.returnMetaType());
        ret = QGenericReturnArgument(method.typeName(), result.data());
    }
    if (!method.invoke(this, Qt::DirectConnection, ret, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                       a[7], a[8], a[9]))
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(e->name) + ": call failed");
    return result;
}
