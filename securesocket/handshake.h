#pragma once

#include "recordlayer.h"

#include <QByteArray>
#include <QtGlobal>

namespace robotlink {

class CryptoProvider;

namespace handshake {

// What the handshake members keep for one connection.
struct ConnectionState {
    QByteArray challenge;    // the client hello's 16 random bytes
    QByteArray connectionId; // the server hello's 16 random bytes
    QByteArray certificate;  // DER, read by certToPublicKey
    QByteArray recvBuffer;   // bytes waiting for GetBufferDataPart
};

// Connection states the members move a connection to.
enum State : qint16 { Hello = 0, MasterKeySent = 1, Finishing = 2, Finished = 3 };

inline constexpr qsizetype NonceLength = 16;
inline constexpr qsizetype MasterSecretLength = 32;

// The messages, without their record header.
QByteArray clientHello(const QByteArray &challenge);
QByteArray serverHello(const QByteArray &connectionId);
QByteArray clientMasterKey(const QByteArray &encryptedKey);
QByteArray clientFinished(const QByteArray &challenge);
QByteArray serverVerify(const QByteArray &connectionId);
QByteArray serverFinished(const QByteArray &connectionId);

// The 1024-bit RSA modulus that follows 30 81 89 02 81 81 00 in a DER
// certificate, least significant byte first. Empty when the certificate holds
// no such key; a key cut short by the certificate's end throws InvalidArgument.
QByteArray certToPublicKey(const QByteArray &certificate);

// The control-wide side of the handshake: the last hellos, the master secret
// and the record layer. Each send member returns the record to send.
class Handshake
{
public:
    QByteArray sendClientHello(ConnectionState &connection, CryptoProvider &crypto);
    QByteArray sendServerHello(ConnectionState &connection, CryptoProvider &crypto);
    // Announces the master key; no key is encrypted here, so the announced
    // key is empty. Throws (before any change) for a truncated certificate key.
    QByteArray sendMasterKey(const ConnectionState &connection, CryptoProvider &crypto);
    QByteArray sendClientFinish(const ConnectionState &connection, CryptoProvider &crypto);
    QByteArray sendServerVerify(const ConnectionState &connection, CryptoProvider &crypto);
    QByteArray sendServerFinish(const ConnectionState &connection, CryptoProvider &crypto);

    RecordLayer &records() { return m_records; }
    const RecordLayer &records() const { return m_records; }
    const QByteArray &lastClientHello() const { return m_lastClientHello; }
    const QByteArray &lastServerHello() const { return m_lastServerHello; }
    const QByteArray &masterSecret() const { return m_masterSecret; }

private:
    RecordLayer m_records;
    QByteArray m_lastClientHello;
    QByteArray m_lastServerHello;
    QByteArray m_masterSecret;
};

} // namespace handshake
} // namespace robotlink
