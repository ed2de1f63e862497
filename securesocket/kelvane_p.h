#pragma once

// Private state of Kelvane; only the control's own sources include this file.

#include "kelvane.h"

#include "cryptoprovider.h"
#include "dornetcontrol.h"
#include "handshake.h"

#include <QTimer>

#include <array>

// The connection as the socket component last announced it.
struct ConnectionRecord {
    QString newone;
    QString ip;
    qint16 sockidx = 0;
    qint32 socketval = 0;
    qint16 connecttype = 0;
};

// Per-connection state of the secured mode.
struct SecureSlot {
    enum State : qint16 { New = 0, NonceExchanged = 1, RequestExchanged = 2, Validated = 3 };

    qint16 validationState = New;
    bool passwordPending = false;
    QByteArray clientNonce;
    QByteArray serverNonce;
    QByteArray clientKey;
    QByteArray serverKey;
    QByteArray receivedClientKey;
    QByteArray receivedServerKey;
    QByteArray lastSecondKey;
    robotlink::handshake::ConnectionState handshake;
};

class KelvanePrivate
{
public:
    static constexpr int TableSize = Kelvane::MaxConnections + 1; // indexes 0..500

    explicit KelvanePrivate(Kelvane *q);

    // Throws a subscript error for an index outside 0..500.
    static int slot(qint64 index);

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
    void secureReset();
    void secureOnNewConnection(const ConnectionRecord &record, qint16 index);
    void secureOnData(const QByteArray &data, qint16 index, qint32 socketval);
    void onPendingTick();
    void appendPending(qint16 index);
    void removePending(qint16 index);
    void forgetConnection(qint16 index);
    void dropUser(qint16 index, qint32 socketval, const QString &reason);
    bool decodesTo(const QByteArray &data, qint16 index, const QByteArray &expected);
    QByteArray outgoing(const QByteArray &data, qint16 index);
    void seedOnce();

    Kelvane *q;
    robotlink::DornetControl socket; // dornet_control1

    // Property members.
    qint16 connectionLimit = 1;
    QString company;
    QString localIp;
    qint32 port = 0;
    qint16 storedAttempts = 0;
    qint16 storedCurrent = 0;
    QString recBuffer;
    QString remoteIp;
    qint32 processDelay = 100;
    qint16 storedVersion = 4;
    bool useSsl = false;
    bool clientAck = true;
    qint16 keyLen = 64;
    qint16 connectionTimeout = 0;

    // Control flags.
    bool clientMode = false;
    bool clientConnectActive = false;
    bool idle = true;
    bool seeded = false;
    bool listenerActive = false;

    std::array<ConnectionRecord, TableSize> records;

    // Secured mode: validation exchange and pending-validation list.
    bool busy = false;
    qint16 pendingCount = 0;
    qint16 pendingPosition = 1;
    std::array<qint16, TableSize> pendingTicks{};
    std::array<qint16, TableSize> pendingIndex{};
    QTimer timer1; // Timer1: validation time-out, 50 ms
    std::array<SecureSlot, TableSize> secure;
    qint16 receivedKeyLength = 0;
    bool keyCreated = false;
    robotlink::CryptoProvider crypto;

    // Handshake and record members: control-wide state, and the way to a
    // connection's own part (a bad index is a subscript error).
    robotlink::handshake::Handshake handshake;
    robotlink::handshake::ConnectionState &handshakeOf(qint16 index) { return secure[size_t(slot(index))].handshake; }
    qint16 &handshakeValidationState(qint16 index) { return secure[size_t(slot(index))].validationState; }
    const qint16 &handshakeValidationState(qint16 index) const { return secure[size_t(slot(index))].validationState; }
    // The same for a connection that must be open (NotConnected otherwise).
    robotlink::handshake::ConnectionState &openHandshake(qint16 index);
    void sendHandshakeRecord(qint16 index, qint16 state, const QByteArray &record);
};
