/*
 * Accepts TCP connections and, when a TLS policy is set, passes each one on only after its
 * server-side handshake completes. Each socket stays in m_handshakes from the start of its
 * handshake until it is encrypted, fails, times out or is aborted by abortHandshakes. Only an
 * encrypted socket reaches the pending queue and newConnection. Every failure goes through fail,
 * which releases the socket and reports handshakeFailed with the peer address.
 */
#include "tlsserver.h"

#include "socketrelease.h"

#include <QSslSocket>
#include <QTimer>

namespace robotlink {

TlsServer::TlsServer(QObject *parent)
    : QTcpServer(parent)
{
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    // With no policy set, connections are accepted as plain TCP.
    if (!m_policy) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        // The socket is not yet tracked or connected to anything, so a plain delete is enough.
        delete socket;
        return;
    }
    // The limit is checked after the descriptor is taken, so a connection over the limit is closed
    // and reported rather than left waiting.
    if (qsizetype(m_handshakes.size()) >= m_maxHandshakes) {
        fail(socket, QStringLiteral("TLS: too many handshakes under way (%1)").arg(m_maxHandshakes));
        return;
    }
    m_handshakes.insert(socket);
    socket->setSslConfiguration(m_policy->configuration());

    // Each socket's own timer: it goes when the socket goes.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] {
        fail(socket, QStringLiteral("TLS: the client did not complete the handshake within %1 ms (is it a TLS "
                                    "client?)").arg(m_handshakeTimeoutMs));
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, timer] {
        m_handshakes.erase(socket);
        timer->deleteLater();
        // Cutting the socket's signals to this server keeps a later socket error from calling fail
        // on a socket that has already been handed out.
        socket->disconnect(this);
        addPendingConnection(socket);
        emit newConnection();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        const QString reason = error == QAbstractSocket::RemoteHostClosedError
            ? QStringLiteral("TLS: the client closed the connection during the handshake")
            : QStringLiteral("TLS: the handshake with the client failed (is it a TLS client?): %1")
                  .arg(socket->errorString());
        fail(socket, reason);
    });
    timer->start(m_handshakeTimeoutMs);
    socket->startServerEncryption();
}

void TlsServer::abortHandshakes()
{
    // The set is emptied before the loop, and each socket is disconnected before it is aborted, so
    // no fail call can change the set during the loop.
    const std::set<QSslSocket *> sockets = std::exchange(m_handshakes, {});
    for (QSslSocket *socket : sockets) {
        socket->disconnect(this);
        abortAndRelease(socket);
    }
}

void TlsServer::fail(QSslSocket *socket, const QString &reason)
{
    m_handshakes.erase(socket);
    socket->disconnect(this);
    const QHostAddress peer = socket->peerAddress();
    // Released first: a host may delete the control on handshakeFailed while
    // the socket is inside its own signal.
    abortAndRelease(socket);
    // The peer address is read before the socket is aborted, and the signal comes last, after the
    // server no longer refers to the socket.
    emit handshakeFailed(reason, peer);
}

} // namespace robotlink
