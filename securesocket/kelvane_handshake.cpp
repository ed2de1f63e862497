// The handshake and record members of Kelvane. The control's own flow never
// calls them; a host drives them to speak the old protocol version itself.
// Messages and records are built by the handshake and record-layer code; here
// they are sent and the connection's validation state is set.

#include "kelvane.h"
#include "kelvane_p.h"

#include "controlerror.h"
#include "handshake.h"

namespace hs = robotlink::handshake;

// Each Send member below does three things in order. It checks through openHandshake that the
// connection is open. It has the control-wide handshake build a record from that connection's
// handshake state and the crypto provider. It then stores the matching validation state and sends
// the record. These assertions keep the four handshake states numerically equal to the four
// validation states, so sendHandshakeRecord can convert one into the other by value. The
// record-layer members forward to the single record layer of the handshake object.
static_assert(qint16(hs::Hello) == qint16(ValidationState::New));
static_assert(qint16(hs::MasterKeySent) == qint16(ValidationState::NonceExchanged));
static_assert(qint16(hs::Finishing) == qint16(ValidationState::RequestExchanged));
static_assert(qint16(hs::Finished) == qint16(ValidationState::Validated));

robotlink::handshake::ConnectionState &KelvanePrivate::openHandshake(qint16 index)
{
    // Refused before a nonce is drawn, a counter advances or a key stream moves.
    robotlink::handshake::ConnectionState &c = connectionAt(index).handshake;
    // connectionAt runs first, so an index outside 0..500 fails as a subscript error. An index
    // inside that range with no open connection fails as NotConnected.
    if (!socket.hasConnection(index))
        throw robotlink::ControlError(robotlink::ControlError::Code::NotConnected,
                                      "no open connection at index " + std::to_string(index));
    return c;
}

void KelvanePrivate::sendHandshakeRecord(qint16 index, hs::State state, const QByteArray &record)
{
    // The handshake's states are the validation exchange's: state 3 counts as validated.
    connectionAt(index).secure.validationState = ValidationState(qint16(state));
    socket.SendTo(record, index);
}

qint16 Kelvane::validationState(qint16 index) const
{
    // This reads the table through checkedConnectionIndex because the member is const. After
    // SendServerFinish it returns the value of Validated.
    return qint16(d->connections[size_t(robotlink::checkedConnectionIndex(index))].secure.validationState);
}

void Kelvane::SendClientHello(qint16 sockidx)
{
    const QByteArray record = d->handshake.sendClientHello(d->openHandshake(sockidx), d->crypto);
    // Both hellos open the exchange, so each leaves the connection in the state equal to New.
    d->sendHandshakeRecord(sockidx, hs::Hello, record);
}

void Kelvane::SendServerHello(qint16 sockidx)
{
    const QByteArray record = d->handshake.sendServerHello(d->openHandshake(sockidx), d->crypto);
    d->sendHandshakeRecord(sockidx, hs::Hello, record);
}

void Kelvane::SendMasterKey(qint16 sockidx)
{
    const QByteArray record = d->handshake.sendMasterKey(d->openHandshake(sockidx), d->crypto);
    d->sendHandshakeRecord(sockidx, hs::MasterKeySent, record);
}

void Kelvane::SendClientFinish(qint16 sockidx)
{
    const QByteArray record = d->handshake.sendClientFinish(d->openHandshake(sockidx), d->crypto);
    d->sendHandshakeRecord(sockidx, hs::Finishing, record);
}

void Kelvane::SendServerVerify(qint16 sockidx)
{
    const QByteArray record = d->handshake.sendServerVerify(d->openHandshake(sockidx), d->crypto);
    // The server's verify and the client's finish both set the state equal to RequestExchanged.
    // Only SendServerFinish reaches Finished.
    d->sendHandshakeRecord(sockidx, hs::Finishing, record);
}

void Kelvane::SendServerFinish(qint16 sockidx)
{
    const QByteArray record = d->handshake.sendServerFinish(d->openHandshake(sockidx), d->crypto);
    d->sendHandshakeRecord(sockidx, hs::Finished, record);
}

QByteArray Kelvane::CertTopublicKey(qint16 index1)
{
    // This reads whatever setCertificate stored for this index. No open connection is required.
    return hs::certToPublicKey(d->connectionAt(index1).handshake.certificate);
}

void Kelvane::setCertificate(qint16 sockidx, const QByteArray &der)
{
    d->connectionAt(sockidx).handshake.certificate = der;
}

// The sequence counters, headers and MAC work on the one control-wide record layer, not per
// connection. Incrementing the counters therefore affects every connection.
QByteArray Kelvane::SendSequence() { return d->handshake.records().sendSequenceBytes(); }
QByteArray Kelvane::RecvSequence() { return d->handshake.records().recvSequenceBytes(); }
QByteArray Kelvane::AddRecordHeader(const QByteArray &RecordData) { return d->handshake.records().addRecordHeader(RecordData); }
qint32 Kelvane::BytesToLen(const QByteArray &TwoBytes) { return robotlink::RecordLayer::bytesToLen(TwoBytes); }
void Kelvane::IncrementSend() { d->handshake.records().incrementSend(); }
void Kelvane::IncrementRecv() { d->handshake.records().incrementRecv(); }
bool Kelvane::VerifyMAC(const QByteArray &DecryptedRecord) { return d->handshake.records().verifyMac(DecryptedRecord); }
QByteArray Kelvane::AddMACData(const QByteArray &Plaintext) { return d->handshake.records().addMacData(Plaintext); }

void Kelvane::SSLSend(qint16 sockidx, const QByteArray &Plaintext)
{
    robotlink::RecordLayer::checkPlaintext(Plaintext);
    // The result is discarded because the call is made only for its NotConnected check. Both
    // checks run before sealRecord, so a refused call seals and sends nothing.
    d->openHandshake(sockidx);
    d->socket.SendTo(d->handshake.records().sealRecord(Plaintext, d->crypto), sockidx);
}

QByteArray Kelvane::GetBufferDataPart(qint32 Length, qint16 sockidx)
{
    // This takes up to Length bytes from this connection's own receive buffer, and no open
    // connection is required.
    return robotlink::RecordLayer::takeBufferPart(d->connectionAt(sockidx).handshake.recvBuffer, Length);
}

QByteArray Kelvane::ExportKeyBlob(QByteArray &StrMasterKey, QByteArray &StrReadKey, QByteArray &StrWriteKey,
                                  const QByteArray &StrChallenge, const QByteArray &StrConnectionID,
                                  const QByteArray &StrpublicKey)
{
    // The three keys are by-reference outputs, and a dispatch call writes them back into its
    // argument list.
    const QByteArray encrypted = d->crypto.exportKeyBlob(StrMasterKey, StrReadKey, StrWriteKey, StrChallenge,
                                                         StrConnectionID, StrpublicKey);
    // The flag is set only after the export returns, so an export that throws leaves it unchanged.
    d->keyCreated = true;
    return encrypted;
}
