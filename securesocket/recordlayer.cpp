/*
 * Frames and checks records for the handshake members. sealRecord computes the MD5 code over the
 * current send counter and has the provider RC4-encrypt code and data; addRecordHeader then frames
 * the body and advances the counter. The receive side reads a length with bytesToLen, cuts the
 * body out with takeBufferPart, and checks the decrypted body with verifyMac, which advances the
 * receive counter. Both counters and the MAC secret live on the object and are shared by every
 * record it handles.
 */
#include "recordlayer.h"

#include "controlerror.h"
#include "cryptoprovider.h"

#include <limits>
#include <utility>

namespace robotlink {

namespace {

quint32 advanced(quint32 counter)
{
    // The counters wrap by definition: after 2^32 - 1 comes 0.
    return counter == std::numeric_limits<quint32>::max() ? 0 : counter + 1;
}

} // namespace

QByteArray RecordLayer::addRecordHeader(const QByteArray &body)
{
    const qsizetype n = body.size();
    if (n > MaxBody)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "record body of " + std::to_string(n) + " bytes; at most 32767 fit a header");
    QByteArray record;
    record.reserve(n + 2);
    // A 300-byte body gives 81 2C, and 32767 gives FF FF. The counter advances only after the size
    // check, so a rejected body leaves it unchanged.
    record.append(char(0x80 + n / 256));
    record.append(char(n % 256));
    record.append(body);
    incrementSend();
    return record;
}

qint32 RecordLayer::bytesToLen(const QByteArray &twoBytes)
{
    if (twoBytes.isEmpty())
        throw ControlError(ControlError::Code::InvalidArgument, "BytesToLen: no header bytes");
    int high = uchar(twoBytes.front());
    // A one-byte text serves as both halves: 81 alone gives 1 * 256 + 129 = 385.
    if (high > 127)
        high -= 128;
    return high * 256 + uchar(twoBytes.back());
}

void RecordLayer::incrementSend() { m_sendSequence = advanced(m_sendSequence); }
void RecordLayer::incrementRecv() { m_recvSequence = advanced(m_recvSequence); }

void RecordLayer::resetSequences() { setSequences(0, 0); }

void RecordLayer::setSequences(quint32 send, quint32 recv)
{
    m_sendSequence = send;
    m_recvSequence = recv;
}

QByteArray RecordLayer::sequenceBytes(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    // 258 gives 00 00 01 02.
    for (int i = 3; i >= 0; --i) {
        out[i] = char(value % 256);
        value /= 256;
    }
    return out;
}

QByteArray RecordLayer::addMacData(const QByteArray &plaintext) const
{
    return CryptoProvider::md5(m_macSecret + plaintext + sendSequenceBytes()) + plaintext;
}

bool RecordLayer::verifyMac(const QByteArray &decryptedBody)
{
    const QByteArray mac = decryptedBody.left(MacSize);
    const QByteArray data = decryptedBody.mid(MacSize);
    const QByteArray expected = CryptoProvider::md5(m_macSecret + data + recvSequenceBytes());
    incrementRecv();
    return mac == expected;
}

void RecordLayer::checkPlaintext(const QByteArray &plaintext)
{
    if (plaintext.size() > MaxPlaintext)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "SSLSend: " + std::to_string(plaintext.size())
                               + " bytes of data; one record carries at most 32751");
}

QByteArray RecordLayer::sealRecord(const QByteArray &plaintext, CryptoProvider &crypto)
{
    checkPlaintext(plaintext);
    // RC4 keeps the length, so at most 32751 bytes of data plus the 16-byte code make a body of at
    // most 32767 bytes, which always fits the header.
    return addRecordHeader(crypto.rc4Encrypt(addMacData(plaintext)));
}

QByteArray RecordLayer::takeBufferPart(QByteArray &buffer, qint32 length)
{
    if (length < 0)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "GetBufferDataPart: negative length " + std::to_string(length));
    // When length reaches the buffer size, the whole buffer is handed over and left empty.
    if (length >= buffer.size())
        return std::exchange(buffer, QByteArray());
    QByteArray part = buffer.left(length);
    buffer.remove(0, length);
    return part;
}

} // namespace robotlink
