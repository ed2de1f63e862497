#pragma once

// Private state of Kelvane; only the control's own sources include this file.

#include "kelvane.h"

#include "cryptoprovider.h"
#include "dornetcontrol.h"
#include "handshake.h"
#include "reportthrottle.h"
#include "validationexchange.h"

#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <memory>

namespace robotlink {
class TlsPolicy;
}

// The connection as the socket component last announced it.
struct ConnectionRecord {
    QString newone;
    QString ip;
    qint16 sockidx = 0;
    qint32 socketval = 0;
    qint16 connecttype = 0;
};

using robotlink::ValidationState;

// Everything the control knows about one connection. A new connection starts
// from a default-constructed one; when a connection ends, the ones above it
// move down one place as a whole, so nothing of a former occupant can reach
// the next connection at that index.
struct Connection {
    ConnectionRecord record;

    // The validation exchange's step, nonces and keys.
    robotlink::SecureRecord secure;
    // The first decoded message of a validated connection is also its password.
    bool passwordPending = false;

    // Validation time-out of an accepted client: on the pending list until it
    // is validated or gone, and the timer visits it counted here.
    bool pendingValidation = false;
    qint16 pendingTicks = 0;

    // Handshake members: challenge, connection identifier, certificate and
    // receive buffer of this connection.
    robotlink::handshake::ConnectionState handshake;
};

// The saved properties of Kelvane. Each initialiser is the property's
// default: a new control starts with it, and the saved-property table takes
// it from here for initProperties() and as the default of every entry.
struct KelvaneSavedValues {
    qint16 connectionLimit = 1;
    QString company = QStringLiteral("Kelvane secure socket control");
    QString localIp = QStringLiteral("172.0.0.1");
    qint32 port = 0;
    qint16 storedAttempts = 0;
    qint16 storedCurrent = 0;
    QString recBuffer = QStringLiteral("Nothing");
    QString remoteIp = QStringLiteral("127.0.0.1");
    qint32 processDelay = 100;
    qint16 storedVersion = 4;
    bool useSsl = false;
    bool clientAck = true;
    qint16 keyLen = 64;
    qint16 connectionTimeout = 0;
};

// The property members are the saved values this class derives from.
class KelvanePrivate : public KelvaneSavedValues
{
public:
    static constexpr int TableSize = robotlink::MaxConnections + 1; // indexes 0..500

    explicit KelvanePrivate(Kelvane *q);

    // The connection at a checked index (a subscript error outside 0..500).
    Connection &connectionAt(qint64 index);

    // The socket component's hook: the connection at index left its table
    // (reported, closed silently, dropped or shut down). The ones above it
    // move down and the freed place is cleared. Never throws.
    void connectionGone(int index);
    // Every connection is gone (full shutdown).
    void allConnectionsGone();
    // Moves the connections from..n+1 down one place and clears n+1 (n: the
    // component's current connections); nothing when n < from.
    void compact(int from);
    // Moves the connections from + 1..n + 1 down one place and clears n + 1.
    void moveDown(int from, int n);

    // Handlers of the socket component's events; each is an exception boundary.
    void onRejected(const QString &reason, const QString &ip);
    void onDisconnected(const QString &reason, qint16 index, qint16 connecttype);
    void onNewConnection(const QString &newone, const QString &ip, qint16 index, qint32 socketval,
                         qint16 connecttype);
    void onDataArrived(const QByteArray &data, qint16 index, qint32 socketval);
    void onConnectPortFailed(qint32 port);
    void onConnectIPFailed(const QString &ip);
    void onServerInitFailed(qint32 port);

    // Secured mode.
    robotlink::ValidationExchange::Role role() const;
    robotlink::ValidationExchange exchangeOf(Connection &c);
    void secureOnNewConnection(ConnectionRecord record, qint16 index); // a copy: host slots may change the table
    void secureOnData(const QByteArray &data, qint16 index, qint32 socketval);
    // One step of the exchange under the busy flag, its message sent.
    robotlink::ValidationExchange::Step validationStep(const QByteArray &data, qint16 index);
    void clientValidationStep(const QByteArray &data, qint16 index, qint32 socketval);
    void listenerValidationStep(const QByteArray &data, qint16 index, qint32 socketval);
    void failOwnValidation(const QString &reason, QString ip); // ip by value: the record is cleared
    void onPendingTick();
    // A chunk from a validated peer that does not decode: reported at a
    // bounded rate, the ones left out counted.
    void reportUndecodable(qint16 index, qsizetype size, const char *what);
    void flushUndecodable();
    int pendingCount() const;
    void dropUser(qint16 index, qint32 socketval, const QString &reason);
    QByteArray outgoing(const QByteArray &data, qint16 index);
    // The data pair of a connection, the client's key first and the listener's
    // second, as this end holds them.
    const QByteArray &firstKey(const Connection &c) const;
    const QByteArray &secondKey(const Connection &c) const;
    void checkOneRole(const char *member, bool wantClient) const;
    // The TLS policy for a connect (client) or a listen, read from the TLS
    // properties; null when TLS is off. Throws when a file cannot be used.
    std::shared_ptr<const robotlink::TlsPolicy> tlsPolicy(bool client) const;
    void seedOnce();

    Kelvane *q;
    robotlink::DornetControl socket; // dornet_control1

    // TLS properties (not among the saved ones).
    bool tlsMode = false;
    QString tlsCertificateFile;
    QString tlsKeyFile;
    QString tlsCaFile;
    QString tlsFingerprint;
    qint32 tlsHandshakeTimeout = 10000;

    // Control flags.
    bool clientMode = false;
    bool clientConnectActive = false;
    bool idle = true;
    bool seeded = false;
    bool listenerActive = false;

    std::array<Connection, TableSize> connections;

    // Secured mode: validation exchange and the pending-validation time-out.
    bool busy = false;
    qint16 pendingPosition = 1;
    QTimer timer1; // Timer1: validation time-out, 50 ms
    qint16 receivedKeyLength = 0;
    robotlink::ReportThrottle undecodable{1000};
    QElapsedTimer reportClock;
    QTimer undecodableFlush;
    bool keyCreated = false;
    robotlink::CryptoProvider crypto;

    // Handshake and record members: the control-wide part; each connection
    // keeps its own in its Connection.
    robotlink::handshake::Handshake handshake;
    // The handshake part of the connection at index, which must be open
    // (NotConnected otherwise; a subscript error outside 0..500).
    robotlink::handshake::ConnectionState &openHandshake(qint16 index);
    void sendHandshakeRecord(qint16 index, robotlink::handshake::State state, const QByteArray &record);
};
