#include "dornetcontrol.h"

#include "controlerror.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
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
    if (index < 0 || index > DornetControl::MaxConnections)
        throw ControlError(ControlError::Code::Subscript,
                           "connection index " + std::to_string(index) + " is outside 0..500");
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
    blockSignals(true);
    ShutDownAllNoCleanup();
}

void DornetControl::Connect()
{
    if (m_client)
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

    m_client = new QTcpSocket(this);
    m_clientUp = false;
    m_clientSocketValue = 0;
    QTcpSocket *socket = m_client;
    connect(socket, &QTcpSocket::connected, this, &DornetControl::onClientConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &DornetControl::onClientError);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onPeerData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onPeerGone(socket); });

    if (!m_connectTimer) {
        m_connectTimer = new QTimer(this);
        m_connectTimer->setSingleShot(true);
        connect(m_connectTimer, &QTimer::timeout, this, &DornetControl::onClientTimeout);
    }
    m_connectTimer->start(m_connectTimeoutMs);
    socket->connectToHost(host, quint16(m_port));
}

void DornetControl::onClientConnected()
{
    m_connectTimer->stop();
    m_clientUp = true;
    m_clientSocketValue = qint32(m_client->socketDescriptor());
    m_clientIp = addressText(m_client->peerAddress());
    prepare(m_client);
    emit NewConnection(QStringLiteral("Connected"), m_clientIp, 1, m_clientSocketValue, 1);
}

void DornetControl::onClientError()
{
    if (!m_client)
        return;
    if (m_clientUp) {
        // A live connection failed: report it once, as a disconnect.
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            onPeerGone(m_client);
        return;
    }
    m_connectTimer->stop();
    const bool refused = m_client->error() == QAbstractSocket::ConnectionRefusedError;
    QTcpSocket *socket = m_client;
    m_client = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (refused)
        emit ConnectPortFailed(m_port);
    else
        emit ConnectIPFailed(m_remoteIp);
}

void DornetControl::onClientTimeout()
{
    if (!m_client || m_clientUp)
        return;
    QTcpSocket *socket = m_client;
    m_client = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit ConnectIPFailed(m_remoteIp);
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
        m_server = new QTcpServer(this);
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
    if (m_server)
        m_server->close();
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
            socket->abort();
            socket->deleteLater();
            emit Rejected(QStringLiteral("Connection limit of %1 reached").arg(m_limit), ip);
            if (!self)
                return;
            continue;
        }
        const qint32 socketValue = qint32(socket->socketDescriptor());
        m_connections.push_back({socket, socketValue, ip});
        prepare(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onPeerData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onPeerGone(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                onPeerGone(socket);
        });
        emit NewConnection(QStringLiteral("New Connection"), ip, qint16(m_connections.size()),
                           socketValue, 0);
        if (!self)
            return;
    }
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
    if (socket->bytesAvailable() > 0) {
        // The rest is the next arrival, after other events had their turn.
        QPointer<QTcpSocket> guard(socket);
        QMetaObject::invokeMethod(
            this, [this, guard] { if (guard) onPeerData(guard); }, Qt::QueuedConnection);
    }
    if (socket == m_client) {
        emit DataArrived(data, 1, m_clientSocketValue);
        return;
    }
    const int position = positionOf(socket);
    if (position < 0)
        return;
    emit DataArrived(data, qint16(position + 1), m_connections[size_t(position)].socketValue);
}

void DornetControl::onPeerGone(QTcpSocket *socket)
{
    const QString reason = reasonFor(socket);
    if (socket == m_client) {
        closeClient(CloseMode::Abort, &reason);
        return;
    }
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

QTcpSocket *DornetControl::socketAt(qint16 index) const
{
    checkIndex(index);
    if (index == 1 && m_client && m_clientUp)
        return m_client;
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
    if (!m_client || !m_clientUp)
        throw ControlError(ControlError::Code::NotConnected, "the client connection is not open");
    writeAll(m_client, data);
}

void DornetControl::SendFromListener(const QByteArray &data, qint16 index)
{
    checkIndex(index);
    if (index < 1 || size_t(index) > m_connections.size())
        throw ControlError(ControlError::Code::NotConnected,
                           "no accepted connection at index " + std::to_string(index));
    writeAll(m_connections[size_t(index) - 1].socket, data);
}

void DornetControl::SendBySocket(const QByteArray &data, qint32 socketValue)
{
    if (m_client && m_clientUp && m_clientSocketValue == socketValue) {
        writeAll(m_client, data);
        return;
    }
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
    // The socket may be in the middle of emitting (a host slot deleting its
    // control, say): it must outlive us and go through the event loop.
    socket->setParent(nullptr);
    if (mode == CloseMode::Abort || socket->state() != QAbstractSocket::ConnectedState
        || m_processDelay <= 0) {
        socket->flush();
        socket->abort();
        socket->deleteLater();
        return;
    }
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
    QTcpSocket *socket = m_connections[size_t(position)].socket;
    m_connections.erase(m_connections.begin() + position);
    closeSocket(socket, mode);
    if (report)
        emit Disconnected(*report, qint16(position + 1), 0);
}

void DornetControl::closeClient(CloseMode mode, const QString *report)
{
    if (!m_client)
        return;
    if (m_connectTimer)
        m_connectTimer->stop();
    QTcpSocket *socket = m_client;
    const bool wasUp = m_clientUp;
    m_client = nullptr;
    m_clientUp = false;
    closeSocket(socket, mode);
    if (report && wasUp)
        emit Disconnected(*report, 1, 1);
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
    if (index == 1 && m_client) {
        closeClient(CloseMode::Graceful, &reason);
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
    if (index == 1 && m_client) {
        closeClient(CloseMode::Abort, nullptr);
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
    if (socket == m_client)
        closeClient(CloseMode::Graceful, &reason);
    else
        removeConnection(index - 1, CloseMode::Graceful, &reason);
}

qint16 DornetControl::DisconnectLastUser(const QByteArray &message)
{
    if (m_connections.empty())
        return 0;
    const qint16 index = qint16(m_connections.size());
    DisconnectUser(index, message);
    return index;
}

void DornetControl::ShutDownAll()
{
    closeClient(CloseMode::Graceful, nullptr);
    std::vector<Connection> all;
    all.swap(m_connections);
    for (const Connection &c : all)
        closeSocket(c.socket, CloseMode::Graceful);
    stopListening();
}

void DornetControl::ShutDownAllNoCleanup()
{
    closeClient(CloseMode::Abort, nullptr);
    std::vector<Connection> all;
    all.swap(m_connections);
    for (const Connection &c : all)
        closeSocket(c.socket, CloseMode::Abort);
    stopListening();
}

qint16 DornetControl::SocketConnected(qint32 socketValue) const
{
    if (m_client && m_clientUp && m_clientSocketValue == socketValue)
        return 1;
    for (const Connection &c : m_connections)
        if (c.socketValue == socketValue)
            return 1;
    return 0;
}

qint16 DornetControl::indexOfSocket(qint32 socketValue) const
{
    if (m_client && m_clientUp && m_clientSocketValue == socketValue)
        return 1;
    for (size_t i = 0; i < m_connections.size(); ++i)
        if (m_connections[i].socketValue == socketValue)
            return qint16(i + 1);
    return 0;
}

void DornetControl::setClientAckRequired(bool on)
{
    m_clientAck = on;
    if (m_client && m_clientUp)
        applyKeepAlive(m_client);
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
                           "connection limit " + std::to_string(limit) + " is outside 0..500");
    m_limit = limit;
}

qint16 DornetControl::connectionAttempts() const
{
    return checkedNarrow<qint16>(m_attempts, "ConnectionAttempts");
}

qint16 DornetControl::currentConnections() const
{
    return qint16(m_connections.size() + ((m_client && m_clientUp) ? 1 : 0));
}

QString DornetControl::version() const
{
    return QStringLiteral("4");
}

} // namespace robotlink
