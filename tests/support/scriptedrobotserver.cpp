/*
 * A fake robot server for tests. It listens on a loopback port that the system picks and serves
 * one client at a time. When a client connects it writes the greeting chunks. It answers the first
 * read from the client with the accept or refuse reply, and it records every byte the client
 * sends. Once the socket has been deleted after a disconnect, the QPointer goes null and send and
 * closeClient do nothing.
 */
#include "scriptedrobotserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

ScriptedRobotServer::ScriptedRobotServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedRobotServer::onNewConnection);
    // Port 0 lets the system choose a free port, which port() then reports; tests read it only
    // after construction.
    m_server->listen(QHostAddress::LocalHost, 0);
}

ScriptedRobotServer::~ScriptedRobotServer() = default;

quint16 ScriptedRobotServer::port() const
{
    return m_server->serverPort();
}

void ScriptedRobotServer::setPassword(const QByteArray &expected, const QByteArray &accept,
                                      const QByteArray &refuse)
{
    m_password = expected;
    m_accept = accept;
    m_refuse = refuse;
}

void ScriptedRobotServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        // A second client that arrives while one is attached is counted and then aborted, so
        // connectionCount can be larger than the number of clients served.
        if (m_client) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_client = socket;
        connect(socket, &QTcpSocket::readyRead, this, &ScriptedRobotServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            emit clientGone();
        });
        // This flag is set before the greeting goes out, so the first read after the greeting is
        // the one checked.
        m_awaitingPassword = !m_password.isEmpty();
        for (const QByteArray &chunk : std::as_const(m_greeting))
            send(chunk);
    }
}

void ScriptedRobotServer::onReadyRead()
{
    if (!m_client)
        return;
    const QByteArray bytes = m_client->readAll();
    m_received += bytes;
    if (m_awaitingPassword) {
        m_awaitingPassword = false;
        // The whole of this single read is compared with the expected password; every later read
        // is only recorded.
        send(bytes == m_password ? m_accept : m_refuse);
    }
}

void ScriptedRobotServer::send(const QByteArray &bytes)
{
    if (!m_client)
        return;
    m_client->write(bytes);
    m_client->flush();
}

void ScriptedRobotServer::closeClient()
{
    if (m_client)
        m_client->disconnectFromHost();
}
