/*
 * Builds the handshake messages as byte strings and sends them through the record layer. Each
 * message is a type byte followed by fixed-width fields and a nonce. The `Handshake` send members
 * fill the connection's challenge or connection identifier with random bytes, build the matching
 * message and return it as a record. The hellos first reset the record layer's sequences and so
 * start a connection's exchange. The master key goes out with only a header, and the finished and
 * verify messages are sealed by the record layer with the crypto provider.
 */
#include "handshake.h"

#include "controlerror.h"
#include "cryptoprovider.h"

#include <algorithm>

namespace robotlink::handshake {

namespace {

// RC4 with a 128-bit key and MD5.
const QByteArray CipherSpec("\x01\x00\x80", 3);
const QByteArray Version("\x00\x03", 2);
const QByteArray RsaKeyStart("\x30\x81\x89\x02\x81\x81\x00", 7);
constexpr qsizetype ModulusSize = 128;

// The nonce length travels in one byte; anything longer than 255 throws before any message is
// built, naming which nonce it was.
char lengthByte(const QByteArray &nonce, const char *what)
{
    if (nonce.size() > 255)
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(what) + " of " + std::to_string(nonce.size()) + " bytes; at most 255");
    return char(nonce.size());
}

// Prepends one type byte; for example, a 16-byte challenge with code 0x03 gives 17 bytes.
QByteArray coded(char code, const QByteArray &data)
{
    return code + data;
}

} // namespace

QByteArray clientHello(const QByteArray &challenge)
{
    // The layout is: type, version, a two-byte cipher-spec length, two zero bytes, a two-byte
    // challenge length, the spec, then the challenge. A 16-byte challenge makes 28 bytes.
    QByteArray m;
    m.append(char(0x01)).append(Version);
    m.append('\0').append(char(CipherSpec.size()));
    m.append('\0').append('\0');
    m.append('\0').append(lengthByte(challenge, "challenge"));
    m.append(CipherSpec).append(challenge);
    return m;
}

QByteArray serverHello(const QByteArray &connectionId)
{
    QByteArray m;
    // Compared with the client hello, two zero bytes follow the type, and every length field keeps
    // a zero high byte; a 16-byte identifier makes 30 bytes.
    m.append(char(0x04)).append('\0').append('\0').append(Version);
    m.append('\0').append('\0');
    m.append('\0').append(char(CipherSpec.size()));
    m.append('\0').append(lengthByte(connectionId, "connection identifier"));
    m.append(CipherSpec).append(connectionId);
    return m;
}

QByteArray clientMasterKey(const QByteArray &encryptedKey)
{
    const qsizetype n = encryptedKey.size();
    if (n > 0xFFFF)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "encrypted key of " + std::to_string(n) + " bytes does not fit its length field");
    QByteArray m;
    m.append(char(0x02)).append('\0').append(char(0x04)).append('\0');
    m.append('\0').append('\0');
    // The two length bytes are high then low: 128 bytes give 0x00 0x80, and the empty key from
    // `sendMasterKey` gives two zeros, so the message is 12 bytes.
    m.append(char(n / 256)).append(char(n % 256));
    m.append(4, '\0');
    m.append(encryptedKey);
    return m;
}

QByteArray clientFinished(const QByteArray &challenge) { return coded(0x03, challenge); }
QByteArray serverVerify(const QByteArray &connectionId) { return coded(0x05, connectionId); }
QByteArray serverFinished(const QByteArray &connectionId) { return coded(0x06, connectionId); }

QByteArray certToPublicKey(const QByteArray &certificate)
{
    // Only the first occurrence of the key prefix is used; the modulus starts right after it.
    const qsizetype at = certificate.indexOf(RsaKeyStart);
    if (at < 0)
        return {};
    const qsizetype start = at + RsaKeyStart.size();
    if (certificate.size() - start < ModulusSize)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "certificate ends " + std::to_string(certificate.size() - start)
                               + " bytes into its 128-byte RSA modulus");
    QByteArray modulus = certificate.mid(start, ModulusSize);
    // Reversed so that the least significant byte comes first.
    std::reverse(modulus.begin(), modulus.end());
    return modulus;
}

QByteArray Handshake::sendClientHello(ConnectionState &connection, CryptoProvider &crypto)
{
    crypto.randomBytes(NonceLength, connection.challenge);
    // A hello restarts the record layer's sequence numbers, so it has to open every exchange
    // before anything is sealed.
    m_records.resetSequences();
    m_lastClientHello = clientHello(connection.challenge);
    return m_records.addRecordHeader(m_lastClientHello);
}

QByteArray Handshake::sendServerHello(ConnectionState &connection, CryptoProvider &crypto)
{
    crypto.randomBytes(NonceLength, connection.connectionId);
    m_records.resetSequences();
    m_lastServerHello = serverHello(connection.connectionId);
    return m_records.addRecordHeader(m_lastServerHello);
}

QByteArray Handshake::sendMasterKey(const ConnectionState &connection, CryptoProvider &crypto)
{
    // The key is looked up (and a broken certificate refused) as the
    // handshake prescribes, but nothing is encrypted with it here.
    certToPublicKey(connection.certificate);
    // `certToPublicKey`'s result is discarded; only its throw matters. The 32 random bytes are
    // kept as the master secret.
    crypto.randomBytes(MasterSecretLength, m_masterSecret);
    return m_records.addRecordHeader(clientMasterKey({}));
}

QByteArray Handshake::sendClientFinish(const ConnectionState &connection, CryptoProvider &crypto)
{
    // The finished and verify messages are sealed with the crypto provider, while the hellos and
    // the master key get only a record header.
    return m_records.sealRecord(clientFinished(connection.challenge), crypto);
}

QByteArray Handshake::sendServerVerify(const ConnectionState &connection, CryptoProvider &crypto)
{
    return m_records.sealRecord(serverVerify(connection.connectionId), crypto);
}

QByteArray Handshake::sendServerFinish(const ConnectionState &connection, CryptoProvider &crypto)
{
    return m_records.sealRecord(serverFinished(connection.connectionId), crypto);
}

} // namespace robotlink::handshake
