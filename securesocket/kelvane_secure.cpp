// The secured mode of Kelvane: the validation exchange that runs on every new
// connection, the pending-validation list with its time-out, and the members
// that build key requests and encode messages.

#include "kelvane.h"
#include "kelvane_p.h"

#include "controlerror.h"
#include "securecodec.h"

#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcKelvane)

using robotlink::ControlError;
namespace codec = robotlink::securecodec;

namespace {

// Clears a busy flag on every way out of a handler, exceptions included.
class BusyGuard
{
public:
    explicit BusyGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }
    Q_DISABLE_COPY_MOVE(BusyGuard)

private:
    bool &m_flag;
};

} // namespace

// ---------------------------------------------------------------------------
// Where the secured mode takes over from the connection core

void KelvanePrivate::secureReset()
{
    timer1.stop();
    pendingCount = 0;
    secure[1].validationState = SecureSlot::New;
    const int n = std::min<int>(socket.currentConnections(), Kelvane::MaxConnections);
    for (int i = 1; i <= n; ++i)
        secure[size_t(i)].validationState = SecureSlot::New;
}

void KelvanePrivate::secureOnNewConnection(const ConnectionRecord &record, qint16 index)
{
    if (record.connecttype != 1) {
        // An accepted client: wait for its nonce, within the time-out if one is set.
        if (connectionTimeout > 0)
            appendPending(index);
        return;
    }
    SecureSlot &own = secure[1];
    own.clientNonce = crypto.randomBytes2(keyLen);
    socket.SendTo(own.clientNonce, 1);
    emit q->sNewInitSecurity(record.newone, record.ip, index, record.socketval, 1);
}

bool KelvanePrivate::decodesTo(const QByteArray &data, qint16 index, const QByteArray &expected)
{
    // A message that cannot be decoded with this connection's keys (a key of
    // another length, broken text) fails the validation like a wrong nonce.
    try {
        return q->decodeMsg(data, index) == expected;
    } catch (const ControlError &e) {
        qCInfo(lcKelvane, "validation message of connection %d: %s", index, e.what());
        return false;
    }
}

void KelvanePrivate::dropUser(qint16 index, qint32 socketval, const QString &reason)
{
    QPointer<Kelvane> alive(q);
    emit q->sRejectedConnection(reason, records[size_t(index)].ip);
    if (!alive)
        return;
    // The host's slot may have closed connections meanwhile: drop this user
    // where it is now, if it is still there.
    const qint16 now = socket.indexOfSocket(socketval);
    if (now == 0)
        return;
    socket.DropConnection(now);
    q->LayerReOrg(now);
    forgetConnection(now);
}

void KelvanePrivate::secureOnData(const QByteArray &data, qint16 index, qint32 socketval)
{
    const int i = slot(index);
    QPointer<Kelvane> alive(q);

    if (secure[size_t(i)].validationState == SecureSlot::Validated) {
        const QByteArray decoded = q->decodeMsg(data, index);
        emit q->sDataArrived(decoded, index, socketval);
        if (!alive)
            return;
        // The first message of a validated connection is also its password;
        // the host's slot may have renumbered the connections meanwhile.
        const qint16 now = socket.indexOfSocket(socketval);
        if (now != 0 && secure[size_t(now)].passwordPending) {
            secure[size_t(now)].passwordPending = false;
            emit q->sValidatePassword(decoded, now, socketval);
        }
        return;
    }

    const ConnectionRecord record = records[size_t(i)];
    qCDebug(lcKelvane, "%s: validation message of %d bytes on connection %d in state %d",
            clientMode ? "client" : "listener", int(data.size()), i, secure[size_t(i)].validationState);

    if (clientMode) {
        if (busy) {
            socket.ShutDownAll();
            clientConnectActive = false;
            idle = true;
            busy = false;
            emit q->sJustDisconnected(
                QStringLiteral("Client Busy Dropping Connection Attempt Please Try Again"),
                record.sockidx, record.connecttype);
            return;
        }
        enum class Outcome { None, Rejected, Validated } outcome = Outcome::None;
        QString reason;
        QByteArray following;
        {
            BusyGuard guard(busy);
            SecureSlot &s = secure[size_t(i)];
            switch (s.validationState) {
            case SecureSlot::New:
                s.validationState = SecureSlot::NonceExchanged;
                s.serverNonce = data;
                socket.SendTo(q->SendSecureRequestMsg(index), index);
                break;
            case SecureSlot::NonceExchanged:
                if (q->DecodeRequestS(data, index)) {
                    s.validationState = SecureSlot::RequestExchanged;
                    socket.SendTo(q->encodeMsg(s.clientNonce, index), index);
                } else {
                    outcome = Outcome::Rejected;
                    reason = QStringLiteral("Incorrect Initialisation Response");
                }
                break;
            case SecureSlot::RequestExchanged: {
                idle = true;
                // The listener's last validation message has a known length; a
                // server that greets at once may have its first message in the
                // same chunk, and that part is data of the validated connection.
                const qsizetype expected = 2 + 2 * s.serverNonce.size();
                QByteArray message = data;
                if (!s.serverNonce.isEmpty() && data.size() > expected) {
                    message = data.left(expected);
                    following = data.mid(expected);
                }
                if (decodesTo(message, index, s.serverNonce)) {
                    s.validationState = SecureSlot::Validated;
                    outcome = Outcome::Validated;
                } else {
                    outcome = Outcome::Rejected;
                    reason = QStringLiteral("Failed Encryption Validation");
                }
                break;
            }
            default:
                break;
            }
        }
        if (outcome == Outcome::Rejected) {
            socket.ShutDownAll();
            clientConnectActive = false;
            idle = true; // the attempt is over
            emit q->sRejectedConnection(reason, record.ip);
        } else if (outcome == Outcome::Validated) {
            emit q->sNewConnection(QStringLiteral("Valid Encryption"), record.ip, record.sockidx,
                                   record.socketval, record.connecttype);
            if (alive && !following.isEmpty())
                secureOnData(following, index, socketval);
        }
        return;
    }

    // Listener side: any message from the client stops its time-out.
    if (connectionTimeout > 0)
        q->connectsort(index);
    if (busy) {
        busy = false;
        socket.DisconnectUser(index, "Server Busy Dropping Connecting User#" + QByteArray::number(index));
        return;
    }
    enum class Outcome { None, Drop, Validated } outcome = Outcome::None;
    QString reason;
    {
        BusyGuard guard(busy);
        SecureSlot &s = secure[size_t(i)];
        switch (s.validationState) {
        case SecureSlot::New:
            s.validationState = SecureSlot::NonceExchanged;
            s.clientNonce = data;
            s.serverNonce = crypto.randomBytes2(keyLen);
            socket.SendTo(s.serverNonce, index);
            break;
        case SecureSlot::NonceExchanged:
            if (q->DecodeRequest(data, index)) {
                s.validationState = SecureSlot::RequestExchanged;
                socket.SendTo(q->SendSecureRequestMsgS(index), index);
            } else {
                outcome = Outcome::Drop;
                reason = QStringLiteral("User Incorrect Initialisation Response");
            }
            break;
        case SecureSlot::RequestExchanged:
            if (decodesTo(data, index, s.clientNonce)) {
                s.validationState = SecureSlot::Validated;
                socket.SendTo(q->encodeMsg(s.serverNonce, index), index);
                outcome = Outcome::Validated;
            } else {
                outcome = Outcome::Drop;
                reason = QStringLiteral("Failed Encryption Validation");
            }
            break;
        default:
            break;
        }
    }
    if (outcome == Outcome::Drop) {
        dropUser(index, socketval, reason);
    } else if (outcome == Outcome::Validated) {
        emit q->sNewConnection(QStringLiteral("User Encryption Validated"), record.ip, record.sockidx,
                               record.socketval, record.connecttype);
    }
}

// ---------------------------------------------------------------------------
// Pending-validation list

void KelvanePrivate::appendPending(qint16 index)
{
    if (pendingCount >= Kelvane::MaxConnections)
        throw ControlError(ControlError::Code::Subscript, "pending-validation list is full");
    ++pendingCount;
    pendingTicks[size_t(pendingCount)] = 0;
    pendingIndex[size_t(pendingCount)] = index;
    timer1.start();
}

void KelvanePrivate::removePending(qint16 index)
{
    for (int i = 1; i <= pendingCount; ++i) {
        if (pendingIndex[size_t(i)] != index)
            continue;
        for (int j = i; j < pendingCount; ++j) {
            pendingIndex[size_t(j)] = pendingIndex[size_t(j) + 1];
            pendingTicks[size_t(j)] = pendingTicks[size_t(j) + 1];
        }
        --pendingCount;
        return;
    }
}

void KelvanePrivate::forgetConnection(qint16 index)
{
    // The connection at index is gone and those above it moved down one place:
    // the pending list must follow, or a time-out would hit another user.
    removePending(index);
    for (int i = 1; i <= pendingCount; ++i)
        if (pendingIndex[size_t(i)] > index)
            --pendingIndex[size_t(i)];
}

void Kelvane::connectsort(qint16 sockidxtmp)
{
    KelvanePrivate::slot(sockidxtmp);
    d->removePending(sockidxtmp);
}

void KelvanePrivate::onPendingTick()
{
    if (pendingCount < 1) {
        timer1.stop();
        return;
    }
    if (pendingPosition > pendingCount || pendingPosition < 1)
        pendingPosition = 1;
    const qint16 position = pendingPosition;
    // Move on to the next slot whatever happens to this one.
    pendingPosition = qint16(position + 1);
    qint16 &ticks = pendingTicks[size_t(position)];
    ticks = robotlink::checkedNarrow<qint16>(ticks + 1, "pendingTicks");
    if (ticks > connectionTimeout) {
        const qint16 index = pendingIndex[size_t(position)];
        q->connectsort(index);
        socket.DisconnectUser(index, "User Validation timeout");
    }
}

// ---------------------------------------------------------------------------
// Key requests and message encoding

QByteArray Kelvane::SendSecureRequestMsg(qint32 sockidx)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, d->keyLen);
    s.clientKey = std::move(request.key);
    return request.text;
}

QByteArray Kelvane::SendSecureRequestMsgS(qint32 sockidx)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, d->keyLen);
    s.serverKey = std::move(request.key);
    return request.text;
}

QByteArray Kelvane::SendSecureRequestMsgDev(qint32 sockidx, const QByteArray &keydata)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, keydata);
    s.clientKey = std::move(request.key);
    return request.text;
}

namespace {

bool takeRequest(KelvanePrivate &p, const QByteArray &text, QByteArray &keyOut)
{
    const codec::DecodedKeyRequest decoded = codec::decodeKeyRequest(text);
    if (decoded.announcedLength)
        p.receivedKeyLength = *decoded.announcedLength;
    // The key is kept even when the check text fails.
    if (decoded.key)
        keyOut = *decoded.key;
    return decoded.ok;
}

} // namespace

bool Kelvane::DecodeRequest(const QByteArray &msgopen, qint32 sockidx)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    return takeRequest(*d, msgopen, s.receivedClientKey);
}

bool Kelvane::DecodeRequestS(const QByteArray &msgopen, qint32 sockidx)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    return takeRequest(*d, msgopen, s.receivedServerKey);
}

// On both ends the first key is the client's and the second the listener's.
QByteArray Kelvane::encodeMsg(const QByteArray &msg1, qint32 sockidx)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    const QByteArray &k1 = d->clientMode ? s.clientKey : s.receivedClientKey;
    const QByteArray &k2 = d->clientMode ? s.receivedServerKey : s.serverKey;
    s.lastSecondKey = k2;
    return codec::encodeMsg(msg1, k1, k2, d->crypto);
}

QByteArray Kelvane::decodeMsg(const QByteArray &msg1, qint32 sockidx)
{
    SecureSlot &s = d->secure[size_t(KelvanePrivate::slot(sockidx))];
    const QByteArray &k1 = d->clientMode ? s.clientKey : s.receivedClientKey;
    const QByteArray &k2 = d->clientMode ? s.receivedServerKey : s.serverKey;
    s.lastSecondKey = k2;
    return codec::decodeMsg(msg1, k1, k2);
}

QByteArray Kelvane::encodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey)
{
    KelvanePrivate::slot(sockidx);
    return codec::encodeMsgDev(msg1, userkey);
}

QByteArray Kelvane::decodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey)
{
    KelvanePrivate::slot(sockidx);
    return codec::decodeMsgDev(msg1, userkey);
}

QByteArray Kelvane::Hexfr(qint16 val1) { return codec::hexfr(val1); }
qint16 Kelvane::Hextodecr(const QByteArray &str1a) { return codec::hextodecr(str1a); }
QByteArray Kelvane::eScrample(const QByteArray &estr1) { return codec::eScrample(estr1); }
QByteArray Kelvane::dScrample(const QByteArray &estr1) { return codec::dScrample(estr1); }

// ---------------------------------------------------------------------------
// Crypto provider and hex helpers

QByteArray Kelvane::HexToBin(const QByteArray &HexString) { return codec::hexToBin(HexString); }
QByteArray Kelvane::ReverseString(const QByteArray &thestring) { return codec::reverseString(thestring); }
qint16 Kelvane::hextodec(const QByteArray &str1a) { return codec::hextodec(str1a); }
QByteArray Kelvane::Hexf(qint16 val1) { return codec::hexf(val1); }
QByteArray Kelvane::MD5_Hash(const QByteArray &thestring) { return robotlink::CryptoProvider::md5(thestring); }

void Kelvane::CreateKey(qint32 keyName, const QByteArray &HashData)
{
    using Slot = robotlink::CryptoProvider::KeySlot;
    if (keyName != 1 && keyName != 2)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "CreateKey: key " + std::to_string(keyName) + " is neither 1 (read) nor 2 (write)");
    d->keyCreated = true;
    d->crypto.createKey(keyName == 1 ? Slot::Read : Slot::Write, HashData);
}

bool Kelvane::keyCreated() const { return d->keyCreated; }
QByteArray Kelvane::RC4_Encrypt(const QByteArray &Plaintext) { return d->crypto.rc4Encrypt(Plaintext); }
QByteArray Kelvane::RC4_Decrypt(const QByteArray &Ciphertext) { return d->crypto.rc4Decrypt(Ciphertext); }

bool Kelvane::GenerateRandomBytes(qint32 Length, QByteArray &thestring)
{
    return d->crypto.randomBytes(Length, thestring);
}

QByteArray Kelvane::GenerateRandomBytes2(qint32 Length) { return d->crypto.randomBytes2(Length); }
