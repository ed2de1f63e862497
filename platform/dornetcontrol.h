#pragma once

#include "connectionlimit.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QHostAddress;
class QSslError;
class QTcpSocket;
class QTimer;

namespace robotlink {

class TlsPolicy;
class TlsServer;

// The socket component under one Kelvane: a TCP client with its connection at
// index 1, or a listener whose connections are numbered 1..n and renumbered
// (compacted) when one ends. One table holds them all, the client's own
// connection included; each entry also has a 32-bit socket value, the
// descriptor of its socket.
//
// Behaviour of the tuning properties:
//  - ClientAckRequired turns on TCP keep-alive for every connection, so a peer
//    that vanishes without closing is eventually reported as disconnected.
//  - ProcessDelay is the linger, in milliseconds, that a gracefully closing
//    connection gets to hand its unsent bytes (for instance a reason text) to
//    the kernel before it is aborted.
// Neither touches the data path: data are written as soon as they are sent,
// with Nagle's algorithm off.
//
// Close operations:
//  - Close, ShutDown, DisconnectUser, DisconnectLastUser close one connection
//    gracefully and report Disconnected for it (the table was renumbered).
//    Close(1) or ShutDown(1) on a client whose connect is still pending
//    cancels the attempt and reports it the same way.
//  - CloseNoCleanup and DropConnection abort one connection at once and report
//    nothing.
//  - ShutDownAll closes gracefully and ShutDownAllNoCleanup aborts every
//    connection and the listener; neither reports anything.
// Close(0) stops accepting new connections and leaves the open ones alone.
// Whatever the way, the owner's hook hears of every connection that leaves the
// table (see setConnectionGoneHook).
//
// With a TLS policy (setTls) every connection is TLS: a client's connection
// enters the table once its handshake verified the server, an accepted one
// once its handshake is done. A client whose handshake fails reports
// Disconnected(reason, 1, 1) with the reason; a listener reports a failed
// handshake as Rejected(reason, ip). Data and events are the same as in
// plain TCP, only encrypted on the wire.
class DornetControl : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DornetControl)

public:
    explicit DornetControl(QObject *parent = nullptr);
    ~DornetControl() override;

    // Operations. Index arguments outside 0..500 are subscript errors; sending
    // to an index without an open connection fails with NotConnected and sends nothing.
    void Connect();
    void Listen();
    void ListenContinue(qint16 value);
    void SendTo(const QByteArray &data, qint16 index);
    void SendFromClient(const QByteArray &data);
    void SendFromListener(const QByteArray &data, qint16 index);
    void SendBySocket(const QByteArray &data, qint32 socketValue);
    void Close(qint16 index);
    void CloseNoCleanup(qint16 index);
    void DropConnection(qint16 index);
    void ShutDown(qint16 index);
    void ShutDownAll();
    void ShutDownAllNoCleanup();
    // Disconnects the most recently accepted connection; returns its index (0 when none).
    qint16 DisconnectLastUser(const QByteArray &message);
    void DisconnectUser(qint16 index, const QByteArray &message);
    qint16 SocketConnected(qint32 socketValue) const;
    // The current index of the connection with this socket value; 0 when none.
    qint16 indexOfSocket(qint32 socketValue) const;
    // Whether a send to index would find an open connection (a subscript
    // error outside 0..500).
    bool hasConnection(qint16 index) const { return socketAt(index) != nullptr; }

    // Properties.
    void setClientAckRequired(bool on);
    bool clientAckRequired() const { return m_clientAck; }
    void setConnectionLimit(qint16 limit);
    qint16 connectionLimit() const { return m_limit; }
    qint16 connectionAttempts() const;
    qint16 currentConnections() const;
    QString version() const;
    void setRemoteIP(const QString &ip) { m_remoteIp = ip; }
    void setLocalIP(const QString &ip) { m_localIp = ip; }
    void setPort(qint32 port) { m_port = port; }
    void setProcessDelay(qint32 ms) { m_processDelay = ms; }
    qint32 processDelay() const { return m_processDelay; }

    // Called with its index each time a connection leaves the table, reported
    // or not, after the ones above it moved down one place and before any
    // Disconnected event. A pending connect that ends was never in the table.
    // The hook must not call back into the component.
    void setConnectionGoneHook(std::function<void(qint16 index)> hook) { m_connectionGone = std::move(hook); }

    // How long a client connection attempt may take before ConnectIPFailed
    // (in TLS, the handshake included).
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

    // TLS for connections made or accepted from now on; null: plain TCP.
    void setTls(std::shared_ptr<const TlsPolicy> policy);
    bool tls() const { return m_tls != nullptr; }
    // How long an accepted client may take to complete its TLS handshake.
    void setTlsHandshakeTimeout(int ms);

    bool isListening() const;
    quint16 listeningPort() const;
    // A client connection is pending or open.
    bool isClient() const { return m_connecting != nullptr || clientPosition() >= 0; }

signals:
    void Rejected(const QString &reason, const QString &ip);
    void Disconnected(const QString &reason, qint16 index, qint16 connecttype);
    void NewConnection(const QString &newone, const QString &ip, qint16 index, qint32 socketValue,
                       qint16 connecttype);
    void DataArrived(const QByteArray &data, qint16 index, qint32 socketValue);
    void ConnectPortFailed(qint32 port);
    void ConnectIPFailed(const QString &ip);
    void ServerInitFailed(qint32 port);

private:
    struct Connection {
        QTcpSocket *socket = nullptr;
        qint32 socketValue = 0;
        QString ip;
        qint16 connecttype = 0; // 1: this component's own client connection
    };

    enum class CloseMode { Graceful, Abort };

    void onAccept();
    void onClientConnected();
    void onClientError(QTcpSocket *socket);
    void onClientTimeout();
    void onClientSslErrors(QTcpSocket *socket, const QList<QSslError> &errors);
    void refuseTls(QString reason); // by value: it may be m_tlsRefusal, which this clears
    void onHandshakeFailed(const QString &reason, const QHostAddress &peer);
    void onPeerData(QTcpSocket *socket);
    void schedulePeerData(QTcpSocket *socket);
    void onPeerGone(QTcpSocket *socket);
    void watchEntry(QTcpSocket *socket);
    QTcpSocket *socketAt(qint16 index) const;
    int positionOf(const QTcpSocket *socket) const;
    int clientPosition() const;
    void closeSocket(QTcpSocket *socket, CloseMode mode);
    void removeConnection(qsizetype position, CloseMode mode, const QString *report);
    void cancelConnect(CloseMode mode, const QString *report);
    void removeAll(CloseMode mode);
    void stopListening();
    void applyKeepAlive(QTcpSocket *socket) const;
    void prepare(QTcpSocket *socket) const;
    void writeAll(QTcpSocket *socket, const QByteArray &data);

    TlsServer *m_server = nullptr;
    QTcpSocket *m_connecting = nullptr; // a client connect not yet answered
    std::shared_ptr<const TlsPolicy> m_tls;
    bool m_handshaking = false; // the pending client's TCP is up, its TLS handshake runs
    QString m_tlsRefusal;       // why the pending client's handshake is refused
    int m_tlsHandshakeTimeoutMs = 10000;
    QTimer *m_connectTimer = nullptr;
    std::vector<Connection> m_connections; // position p holds index p + 1
    std::function<void(qint16)> m_connectionGone;

    bool m_clientAck = false;
    qint16 m_limit = 1;
    qint64 m_attempts = 0;
    QString m_remoteIp = QStringLiteral("127.0.0.1");
    QString m_localIp; // empty: listen on every local address
    qint32 m_port = 0;
    qint32 m_processDelay = 100;
    int m_connectTimeoutMs = 10000;
};

} // namespace robotlink
