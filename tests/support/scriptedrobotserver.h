#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

class QTcpServer;

// Plays the robot server's side of the robot channel on 127.0.0.1, port 0:
// greets a new client (by default with "sendchkpass"), checks the password the
// client answers with and replies "readytogo" or "Failed Validation", and
// otherwise sends what the test tells it to. Every byte the client sends is
// recorded so that command texts can be compared byte for byte.
class ScriptedRobotServer : public QObject
{
    Q_OBJECT

public:
    explicit ScriptedRobotServer(QObject *parent = nullptr);
    ~ScriptedRobotServer() override;

    quint16 port() const;

    // Written, one write each, as soon as a client connects.
    void setGreeting(const QList<QByteArray> &chunks) { m_greeting = chunks; }
    // The first bytes after the greeting are the password: equal to expected
    // gives accept, anything else refuse. An empty expected turns this off.
    void setPassword(const QByteArray &expected, const QByteArray &accept = "readytogo",
                     const QByteArray &refuse = "Failed Validation");

    void send(const QByteArray &bytes);
    void closeClient();
    bool hasClient() const { return m_client != nullptr; }
    int connectionCount() const { return m_connections; }

    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

signals:
    void clientGone();

private:
    void onNewConnection();
    void onReadyRead();

    QTcpServer *m_server;
    QPointer<QTcpSocket> m_client;
    QList<QByteArray> m_greeting{QByteArrayLiteral("sendchkpass")};
    QByteArray m_password{QByteArrayLiteral("KIWI")};
    QByteArray m_accept{QByteArrayLiteral("readytogo")};
    QByteArray m_refuse{QByteArrayLiteral("Failed Validation")};
    bool m_awaitingPassword = false;
    int m_connections = 0;
    QByteArray m_received;
};
