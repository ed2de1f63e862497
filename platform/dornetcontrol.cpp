#include "dornetcontrol.h"

#include "controlerror.h"
#include "socketrelease.h"
#include "tlspolicy.h"
#include "tlsserver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace robotlink {

namespace {

// At most this much is taken from a socket per arrival, and at most this much
// waits in its buffer: a peer that floods is held back by TCP instead of
// growing our memory.
constexpr qint64 MaxReadPerArrival = 1024 * 1024;

QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString reasonFor(const QTcpSocket *socket)
{
    if (socket->error() == QAbstractSocket::RemoteHostClosedError
        || socket->error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("Remote host closed the connection");
    return socket->errorString();
}

void checkIndex(qint16 index)
{
    checkedConnectionIndex(index);
}

} // namespace

DornetControl::DornetControl(QObject *parent)
    : QObject(parent)
{
    m_connections.reserve(16);
}

DornetControl::~DornetControl()
{
    // Destruction reports nothing: the owner is going away too.
    m_connectionGone = nullptr;
    blockSignals(true);
    ShutDownAllNoCleanup();
}

void DornetControl::Connect()
{
    if (isClient())
        return; // an attempt is under way or the connection is up

    if (m_port < 1 || m_port > 65535) {
        const qint32 port = m_port;
        QMetaObject::invokeMethod(this, [this, port] { emit ConnectPortFailed(port); },
                                  Qt::QueuedConnection);
        return;
    }
    const QString host = m_remoteIp.trimmed();
    if (host.isEmpty() || host.contains(QLatin1Char(' '))) {
        const QString ip = m_remoteIp;
        QMetaObject::invokeMethod(this, [this, ip] { emit ConnectIPFailed(ip); },
                                  Qt::QueuedConnection);
        return;
    }

    QSslSocket *tlsSocket = nullptr;
    if (m_tls) {
        tlsSocket = new QSslSocket(this);
        tlsSocket->setSslConfiguration(m_tls->configuration());
        m_connecting = tlsSocket;
        m_handshaking = false;
        m_tlsRefusal.clear();
        connect(tlsSocket, &QSslSocket::connected, this, [this] { m_handshaking = true; });
        connect(tlsSocket, &QSslSocket::encrypted, this, &DornetControl::onClientConnected);
        connect(tlsSocket, &QSslSocket::sslErrors, this,
                [this, tlsSocket](const QList<QSslError> &errors) { onClientSslErrors(tlsSocket, errors); });
    } else {
        m_connecting = new QTcpSocket(this);
        connect(m_connecting, &QTcpSocket::connected, this, &DornetControl::onClientConnected);
    }
    QTcpSocket *socket = m_connecting;
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { onClientError(socket); });

    if (!m_connectTimer) {
        m_connectTimer = new QTimer(this);
        m_connectTimer->setSingleShot(true);
        connect(m_connectTimer, &QTimer::timeout, this, &DornetControl::onClientTimeout);
    }
    m_connectTimer->start(m_connectTimeoutMs);
    if (tlsSocket)
        tlsSocket->connectToHostEncrypted(host, quint16(m_port));
    else
        socket->connectToHost(host, quint16(m_port));
}

void DornetControl::onClientConnected()
{
    if (m_tls) {
        // Nothing has been sent yet: a certificate that is not the pinned one
        // ends the connection before the first byte of ours.
        const QString mismatch = m_tls->pinMismatch(static_cast<QSslSocket *>(m_connecting)->peerCertificate());
        if (!mismatch.isEmpty()) {
            refuseTls(mismatch);
            return;
        }
    }
    m_connectTimer->stop();
    QTcpSocket *socket = m_connecting;
    m_connecting = nullptr;
    socket->disconnect(this);
    const qint32 socketValue = qint32(socket->socketDescriptor());
    const QString ip = addressText(socket->peerAddress());
    // The own connection is index 1; an instance is a client or a listener,
    // so no accepted connection is renumbered by this.
    m_connections.insert(m_connections.begin(), {socket, socketValue, ip, 1});
    watchEntry(socket);
    emit NewConnection(QStringLiteral("Connected"), ip, 1, socketValue, 1);
}

void DornetControl::onClientError(QTcpSocket *socket)
{
    if (socket != m_connecting)
        return;
    if (m_tls && m_handshaking) {
        if (!m_tlsRefusal.isEmpty())
            refuseTls(m_tlsRefusal);
        else if (socket->error() == QAbstractSocket::RemoteHostClosedError)
            refuseTls(QStringLiteral("the server closed the connection during the handshake (is it a TLS server?)"));
        else
            refuseTls(QStringLiteral("the handshake with the server failed (is it a TLS server?): %1")
                          .arg(socket->errorString()));
        return;
    }
    m_connectTimer->stop();
    const bool refused = socket->error() == QAbstractSocket::ConnectionRefusedError;
    m_connecting = nullptr;
    // This runs inside the socket's own signal, and a host may delete this
    // control on the event below.
    socket->disconnect(this);
    abortAndRelease(socket);
    if (refused)
        emit ConnectPortFailed(m_port);
    else
        emit ConnectIPFailed(m_remoteIp);
}

void DornetControl::onClientTimeout()
{
    if (!m_connecting)
        return;
    if (m_tls && m_handshaking) {
        refuseTls(QStringLiteral("the server did not complete the handshake within %1 ms (is it a TLS server?)")
                      .arg(m_connectTimeoutMs));
        return;
    }
    QTcpSocket *socket = m_connecting;
    m_connecting = nullptr;
    socket->disconnect(this);
    abortAndRelease(socket);
    emit ConnectIPFailed(m_remoteIp);
}

void DornetControl::onClientSslErrors(QTcpSocket *socket, const QList<QSslError> &errors)
{
    if (socket != m_connecting)
        return;
    auto *tlsSocket = static_cast<QSslSocket *>(socket);
    m_tlsRefusal = m_tls->refusal(tlsSocket->peerCertificate(), errors);
    // Only the errors a matching pin answers for, and only these ones.
    if (m_tlsRefusal.isEmpty())
        tlsSocket->ignoreSslErrors(errors);
}

void DornetControl::refuseTls(QString reason)
{
    m_connectTimer->stop();
    QTcpSocket *socket = m_connecting;
    m_connecting = nullptr;
    m_handshaking = false;
    m_tlsRefusal.clear();
    // Aborted without flushing what the handshake still holds.
    socket->disconnect(this);
    abortAndRelease(socket);
    emit Disconnected(QStringLiteral("TLS: ") + reason, 1, 1);
}

void DornetControl::setTls(std::shared_ptr<const TlsPolicy> policy)
{
    m_tls = std::move(policy);
    if (m_server)
        m_server->setPolicy(m_tls);
}

void DornetControl::setTlsHandshakeTimeout(int ms)
{
    m_tlsHandshakeTimeoutMs = ms;
    if (m_server)
        m_server->setHandshakeTimeout(ms);
}

void DornetControl::onHandshakeFailed(const QString &reason, const QHostAddress &peer)
{
    ++m_attempts;
    emit Rejected(reason, addressText(peer));
}

void DornetControl::Listen()
{
    QHostAddress address(QHostAddress::Any);
    const bool addressOk = m_localIp.isEmpty() || address.setAddress(m_localIp);
    if (m_port < 0 || m_port > 65535 || !addressOk) {
        const qint32 port = m_port;
        QMetaObject::invokeMethod(this, [this, port] { emit ServerInitFailed(port); },
                                  Qt::QueuedConnection);
        return;
    }
    if (m_server && m_server->isListening()) {
        const bool samePort = m_port == 0 || m_server->serverPort() == quint16(m_port);
        if (samePort && m_server->serverAddress() == address)
            return;
        m_server->close(); // listen again where the properties now say
    }
    if (!m_server) {
        m_server = new TlsServer(this);
        m_server->setPolicy(m_tls);
        m_server->setHandshakeTimeout(m_tlsHandshakeTimeoutMs);
        m_server->setMaxHandshakes(MaxConnections);
        connect(m_server, &TlsServer::handshakeFailed, this, &DornetControl::onHandshakeFailed);
        m_server->setMaxPendingConnections(MaxConnections);
        // A burst of clients must not overflow the kernel's accept queue, or
        // the extra ones wait a full SYN retransmission (a second) to get in.
        m_server->setListenBacklogSize(MaxConnections);
        connect(m_server, &QTcpServer::newConnection, this, &DornetControl::onAccept);
    }
    if (!m_server->listen(address, quint16(m_port))) {
        const qint32 port = m_port;
        QMetaObject::invokeMethod(this, [this, port] { emit ServerInitFailed(port); },
                                  Qt::QueuedConnection);
    }
}

void DornetControl::ListenContinue(qint16 value)
{
    if (value != 0)
        Listen();
    else
        stopListening();
}

void DornetControl::stopListening()
{
    if (m_server) {
        m_server->close();
        m_server->abortHandshakes();
    }
}

bool DornetControl::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 DornetControl::listeningPort() const
{
    return isListening() ? m_server->serverPort() : 0;
}

void DornetControl::onAccept()
{
    QPointer<DornetControl> self(this);
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        ++m_attempts;
        const QString ip = addressText(socket->peerAddress());
        if (qsizetype(m_connections.size()) >= m_limit) {
            // Released first: a host may delete this control on Rejected.
            abortAndRelease(socket);
            emit Rejected(QStringLiteral("Connection limit of %1 reached").arg(m_limit), ip);
            if (!self)
                return;
            continue;
        }
        const qint32 socketValue = qint32(socket->socketDescriptor());
        m_connections.push_back({socket, socketValue, ip, 0});
        watchEntry(socket);
        emit NewConnection(QStringLiteral("New Connection"), ip, qint16(m_connections.size()),
                           socketValue, 0);
        if (!self)
            return;
    }
}

void DornetControl::watchEntry(QTcpSocket *socket)
{
    prepare(socket);
    if (qobject_cast<QSslSocket *>(socket))
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { schedulePeerData(socket); });
    else
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onPeerData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onPeerGone(socket); });
    // A live connection that fails is reported once, as a disconnect.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            onPeerGone(socket);
    });
}

void DornetControl::onPeerData(QTcpSocket *socket)
{
    // Sized by what is there, so a small message costs no large buffer.
    const qint64 available = std::min(socket->bytesAvailable(), MaxReadPerArrival);
    if (available <= 0)
        return;
    const QByteArray data = socket->read(available);
    if (data.isEmpty())
        return;
    const QPointer<DornetControl> self(this);
    const QPointer<QTcpSocket> guard(socket);
    const int position = positionOf(socket);
    if (position < 0)
        return;
    emit DataArrived(data, qint16(position + 1), m_connections[size_t(position)].socketValue);
    // The rest of a large arrival, and bytes that came while the receiver ran
    // (the socket announces nothing during its own announcement), are the
    // next arrival, after other events had their turn.
    if (self && guard && guard->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this, [this, guard] { if (guard) onPeerData(guard); }, Qt::QueuedConnection);
}

void DornetControl::schedulePeerData(QTcpSocket *socket)
{
    // A TLS socket announces what it decrypts a few kilobytes at a time, all
    // within one pass over what the network delivered: a large delivery is
    // taken as one arrival once that pass is over, not one arrival per
    // announcement. A short message is taken at once, costing no extra turn.
    static constexpr char Pending[] = "robotlink_arrivalPending";
    static constexpr qint64 ShortMessage = 1024;
    if (socket->property(Pending).toBool())
        return;
    if (socket->bytesAvailable() < ShortMessage) {
        onPeerData(socket);
        return;
    }
    socket->setProperty(Pending, true);
    const QPointer<QTcpSocket> guard(socket);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
            if (!guard)
                return;
            guard->setProperty(Pending, false);
            onPeerData(guard);
        },
        Qt::QueuedConnection);
}

void DornetControl::onPeerGone(QTcpSocket *socket)
{
    // Bytes the peer sent before it left (an arrival still queued, the rest
    // of a large one) are delivered before the connection is removed.
    const QPointer<DornetControl> self(this);
    const QPointer<QTcpSocket> guard(socket);
    while (guard && guard->bytesAvailable() > 0 && positionOf(guard) >= 0) {
        onPeerData(guard);
        if (!self)
            return;
    }
    if (!guard)
        return;
    const QString reason = reasonFor(socket);
    const int position = positionOf(socket);
    if (position >= 0)
        removeConnection(position, CloseMode::Abort, &reason);
}

int DornetControl::positionOf(const QTcpSocket *socket) const
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [socket](const Connection &c) { return c.socket == socket; });
    return it == m_connections.end() ? -1 : int(it - m_connections.begin());
}

int DornetControl::clientPosition() const
{
    return !m_connections.empty() && m_connections.front().connecttype == 1 ? 0 : -1;
}

QTcpSocket *DornetControl::socketAt(qint16 index) const
{
    checkIndex(index);
    if (index >= 1 && size_t(index) <= m_connections.size())
        return m_connections[size_t(index) - 1].socket;
    return nullptr;
}

void DornetControl::writeAll(QTcpSocket *socket, const QByteArray &data)
{
    // The socket buffers whatever the kernel does not take at once, so a send
    // is either queued whole or refused whole.
    if (socket->write(data) != data.size())
        throw ControlError(ControlError::Code::NotConnected,
                           "send failed: " + socket->errorString().toStdString());
    socket->flush();
}

void DornetControl::SendTo(const QByteArray &data, qint16 index)
{
    QTcpSocket *socket = socketAt(index);
    if (!socket)
        throw ControlError(ControlError::Code::NotConnected,
                           "no open connection at index " + std::to_string(index));
    writeAll(socket, data);
}

void DornetControl::SendFromClient(const QByteArray &data)
{
    if (clientPosition() < 0)
        throw ControlError(ControlError::Code::NotConnected, "the client connection is not open");
    writeAll(m_connections.front().socket, data);
}

void DornetControl::SendFromListener(const QByteArray &data, qint16 index)
{
    checkIndex(index);
    if (index < 1 || size_t(index) > m_connections.size() || m_connections[size_t(index) - 1].connecttype != 0)
        throw ControlError(ControlError::Code::NotConnected,
                           "no accepted connection at index " + std::to_string(index));
    writeAll(m_connections[size_t(index) - 1].socket, data);
}

void DornetControl::SendBySocket(const QByteArray &data, qint32 socketValue)
{
    for (const Connection &c : m_connections) {
        if (c.socketValue == socketValue) {
            writeAll(c.socket, data);
            return;
        }
    }
    throw ControlError(ControlError::Code::NotConnected,
                       "no open connection with socket value " + std::to_string(socketValue));
}

void DornetControl::closeSocket(QTcpSocket *socket, CloseMode mode)
{
    socket->disconnect(this);
    if (mode == CloseMode::Abort || socket->state() != QAbstractSocket::ConnectedState
        || m_processDelay <= 0) {
        socket->flush();
        abortAndRelease(socket);
        return;
    }
    adoptSocket(socket);
    // Let the socket hand over what it still holds, but not forever.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_processDelay, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

void DornetControl::removeConnection(qsizetype position, CloseMode mode, const QString *report)
{
    const Connection gone = m_connections[size_t(position)];
    m_connections.erase(m_connections.begin() + position);
    closeSocket(gone.socket, mode);
    const qint16 index = qint16(position + 1);
    if (m_connectionGone)
        m_connectionGone(index);
    if (report)
        emit Disconnected(*report, index, gone.connecttype);
}

void DornetControl::cancelConnect(CloseMode mode, const QString *report)
{
    if (!m_connecting)
        return;
    m_connectTimer->stop();
    QTcpSocket *socket = m_connecting;
    m_connecting = nullptr;
    closeSocket(socket, mode);
    // A connect still pending that the host cancels is reported too, so the
    // owner knows the attempt is over.
    if (report)
        emit Disconnected(*report, 1, 1);
}

void DornetControl::removeAll(CloseMode mode)
{
    cancelConnect(mode, nullptr);
    // From the top down, so no connection is renumbered on the way.
    while (!m_connections.empty())
        removeConnection(qsizetype(m_connections.size()) - 1, mode, nullptr);
    stopListening();
}

void DornetControl::Close(qint16 index)
{
    checkIndex(index);
    if (index == 0) {
        stopListening();
        return;
    }
    ShutDown(index);
}

void DornetControl::ShutDown(qint16 index)
{
    checkIndex(index);
    const QString reason = QStringLiteral("Connection closed");
    if (index == 1 && m_connecting) {
        cancelConnect(CloseMode::Graceful, &reason);
        return;
    }
    if (index >= 1 && size_t(index) <= m_connections.size())
        removeConnection(index - 1, CloseMode::Graceful, &reason);
}

void DornetControl::CloseNoCleanup(qint16 index)
{
    checkIndex(index);
    if (index == 0) {
        stopListening();
        return;
    }
    DropConnection(index);
}

void DornetControl::DropConnection(qint16 index)
{
    checkIndex(index);
    if (index == 1 && m_connecting) {
        cancelConnect(CloseMode::Abort, nullptr);
        return;
    }
    if (index >= 1 && size_t(index) <= m_connections.size())
        removeConnection(index - 1, CloseMode::Abort, nullptr);
}

void DornetControl::DisconnectUser(qint16 index, const QByteArray &message)
{
    QTcpSocket *socket = socketAt(index);
    if (!socket)
        throw ControlError(ControlError::Code::NotConnected,
                           "no open connection at index " + std::to_string(index));
    if (!message.isEmpty())
        socket->write(message);
    const QString reason = QString::fromLatin1(message);
    removeConnection(index - 1, CloseMode::Graceful, &reason);
}

qint16 DornetControl::DisconnectLastUser(const QByteArray &message)
{
    // Only accepted connections: a client's own connection is not a user.
    if (m_connections.empty() || m_connections.back().connecttype != 0)
        return 0;
    const qint16 index = qint16(m_connections.size());
    DisconnectUser(index, message);
    return index;
}

void DornetControl::ShutDownAll()
{
    removeAll(CloseMode::Graceful);
}

void DornetControl::ShutDownAllNoCleanup()
{
    removeAll(CloseMode::Abort);
}

qint16 DornetControl::SocketConnected(qint32 socketValue) const
{
    for (const Connection &c : m_connections)
        if (c.socketValue == socketValue)
            return 1;
    return 0;
}

qint16 DornetControl::indexOfSocket(qint32 socketValue) const
{
    for (size_t i = 0; i < m_connections.size(); ++i)
        if (m_connections[i].socketValue == socketValue)
            return qint16(i + 1);
    return 0;
}

void DornetControl::setClientAckRequired(bool on)
{
    m_clientAck = on;
    for (const Connection &c : m_connections)
        applyKeepAlive(c.socket);
}

void DornetControl::applyKeepAlive(QTcpSocket *socket) const
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, m_clientAck ? 1 : 0);
}

void DornetControl::prepare(QTcpSocket *socket) const
{
    // Messages are small and often answered: never hold one back waiting for
    // the peer's (delayed) acknowledgement of the previous one.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(MaxReadPerArrival);
    applyKeepAlive(socket);
}

void DornetControl::setConnectionLimit(qint16 limit)
{
    if (limit < 0 || limit > MaxConnections)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "connection limit " + std::to_string(limit) + " is outside 0.."
                               + std::to_string(MaxConnections));
    m_limit = limit;
}

qint16 DornetControl::connectionAttempts() const
{
    return checkedNarrow<qint16>(m_attempts, "ConnectionAttempts");
}

qint16 DornetControl::currentConnections() const
{
    return qint16(m_connections.size());
}

QString DornetControl::version() const
{
    return QStringLiteral("4");
}

} // namespace robotlink
