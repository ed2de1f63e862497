#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace robotlink {

class CryptoProvider;

// The record framing of the handshake members: a two-byte length header, an
// MD5 code over a secret, the data and a sequence number, and RC4 with one
// key stream per direction. Plain code over byte texts; the counters belong
// to the control, not to a connection.
class RecordLayer
{
public:
    static constexpr qsizetype MaxBody = 32767;
    static constexpr qsizetype MacSize = 16;
    // The most data one encrypted record can carry next to its code.
    static constexpr qsizetype MaxPlaintext = MaxBody - MacSize;

    // 0x80 + length / 256, length % 256, then the body; every framed record
    // advances the send counter. A body above MaxBody throws InvalidArgument.
    QByteArray addRecordHeader(const QByteArray &body);
    // The body length a header announces: 80 1C gives 28, 7F FF 32767. Reads
    // the first and the last byte; empty text throws InvalidArgument.
    static qint32 bytesToLen(const QByteArray &twoBytes);

    // Both counters run 0..4294967295 and then start again at 0.
    void incrementSend();
    void incrementRecv();
    void resetSequences();
    // For a host that resumes a session where its peer stands.
    void setSequences(quint32 send, quint32 recv);
    quint32 sendSequence() const { return m_sendSequence; }
    quint32 recvSequence() const { return m_recvSequence; }
    // A counter as four bytes, most significant first.
    static QByteArray sequenceBytes(quint32 value);
    QByteArray sendSequenceBytes() const { return sequenceBytes(m_sendSequence); }
    QByteArray recvSequenceBytes() const { return sequenceBytes(m_recvSequence); }

    const QByteArray &macSecret() const { return m_macSecret; }
    void setMacSecret(const QByteArray &secret) { m_macSecret = secret; }

    // MD5(secret + plaintext + send counter) followed by the plaintext.
    QByteArray addMacData(const QByteArray &plaintext) const;
    // Checks a decrypted body against MD5(secret + data + receive counter),
    // where its first 16 bytes are the code and the rest the data (a shorter
    // body is all code and fails). The receive counter advances either way.
    bool verifyMac(const QByteArray &decryptedBody);

    // One data record: code and data encrypted with the write key, framed.
    // Data longer than MaxPlaintext throws InvalidArgument before the key
    // stream or the counter moves.
    QByteArray sealRecord(const QByteArray &plaintext, CryptoProvider &crypto);
    // The check sealRecord makes first: InvalidArgument above MaxPlaintext.
    static void checkPlaintext(const QByteArray &plaintext);

    // Removes and returns the first length bytes of buffer (all of it when it
    // is shorter). A negative length throws InvalidArgument.
    static QByteArray takeBufferPart(QByteArray &buffer, qint32 length);

private:
    quint32 m_sendSequence = 0;
    quint32 m_recvSequence = 0;
    QByteArray m_macSecret;
};

} // namespace robotlink
