// The secured mode of Kelvane: the validation exchange that runs on every new
// connection, the pending-validation list with its time-out, and the members
// that build key requests and encode messages.

#include "kelvane.h"
#include "kelvane_p.h"

#include "controlerror.h"
#include "securecodec.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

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

QByteArray KelvanePrivate::newNonce()
{
    if (keyLen < 1 || keyLen > codec::MaxKeyLength)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "s_KeyLen " + std::to_string(keyLen) + " is outside 1.."
                               + std::to_string(codec::MaxKeyLength));
    return crypto.randomBytes2(keyLen);
}

void KelvanePrivate::secureOnNewConnection(ConnectionRecord record, qint16 index)
{
    if (record.connecttype != 1) {
        // An accepted client: wait for its nonce, within the time-out if one
        // is set. The timer keeps its rhythm when more clients arrive.
        if (connectionTimeout > 0) {
            Connection &c = connectionAt(index);
            c.pendingValidation = true;
            c.pendingTicks = 0;
            if (!timer1.isActive())
                timer1.start();
        }
        return;
    }
    QByteArray nonce;
    try {
        nonce = newNonce();
    } catch (const ControlError &e) {
        qCInfo(lcKelvane, "client validation: %s", e.what());
        failOwnValidation(QStringLiteral("Failed Encryption Validation"), record.ip);
        return;
    }
    connections[1].clientNonce = nonce;
    socket.SendTo(nonce, 1);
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

void KelvanePrivate::failOwnValidation(const QString &reason, QString ip)
{
    socket.ShutDownAll();
    allConnectionsGone();
    clientConnectActive = false;
    idle = true; // the attempt is over
    emit q->sRejectedConnection(reason, ip);
}

void KelvanePrivate::dropUser(qint16 index, qint32 socketval, const QString &reason)
{
    QPointer<Kelvane> alive(q);
    const QString ip = connectionAt(index).record.ip;
    emit q->sRejectedConnection(reason, ip);
    if (!alive)
        return;
    // The host's slot may have closed connections meanwhile: drop this user
    // where it is now, if it is still there.
    const qint16 now = socket.indexOfSocket(socketval);
    if (now == 0)
        return;
    socket.DropConnection(now);
}

void KelvanePrivate::secureOnData(const QByteArray &data, qint16 index, qint32 socketval)
{
    QPointer<Kelvane> alive(q);

    if (connectionAt(index).validationState == ValidationState::Validated) {
        QByteArray decoded;
        try {
            decoded = q->decodeMsg(data, index);
        } catch (const ControlError &e) {
            reportUndecodable(index, data.size(), e.what());
            return;
        }
        emit q->sDataArrived(decoded, index, socketval);
        if (!alive)
            return;
        // The first message of a validated connection is also its password;
        // the host's slot may have renumbered the connections meanwhile.
        const qint16 now = socket.indexOfSocket(socketval);
        if (now != 0 && connectionAt(now).passwordPending) {
            connectionAt(now).passwordPending = false;
            emit q->sValidatePassword(decoded, now, socketval);
        }
        return;
    }

    qCDebug(lcKelvane, "%s: validation message of %d bytes on connection %d in state %d",
            clientMode ? "client" : "listener", int(data.size()), int(index),
            int(connectionAt(index).validationState));
    if (clientMode)
        clientValidationStep(data, index, socketval);
    else
        listenerValidationStep(data, index, socketval);
}

void KelvanePrivate::clientValidationStep(const QByteArray &data, qint16 index, qint32 socketval)
{
    const ConnectionRecord record = connectionAt(index).record;
    if (busy) {
        socket.ShutDownAll();
        allConnectionsGone();
        clientConnectActive = false;
        idle = true;
        busy = false;
        emit q->sJustDisconnected(QStringLiteral("Client Busy Dropping Connection Attempt Please Try Again"),
                                  record.sockidx, record.connecttype);
        return;
    }
    enum class Outcome { None, Rejected, Validated } outcome = Outcome::None;
    QString reason;
    QByteArray following;
    {
        BusyGuard guard(busy);
        Connection &c = connectionAt(index);
        // A step that cannot be completed (a key length this end or the peer
        // cannot use) fails the validation with that step's text.
        try {
            switch (c.validationState) {
            case ValidationState::New:
                reason = QStringLiteral("Failed Encryption Validation");
                c.validationState = ValidationState::NonceExchanged;
                c.serverNonce = data;
                socket.SendTo(q->SendSecureRequestMsg(index), index);
                break;
            case ValidationState::NonceExchanged:
                reason = QStringLiteral("Incorrect Initialisation Response");
                if (!q->DecodeRequestS(data, index)) {
                    outcome = Outcome::Rejected;
                    break;
                }
                c.validationState = ValidationState::RequestExchanged;
                socket.SendTo(q->encodeMsg(c.clientNonce, index), index);
                break;
            case ValidationState::RequestExchanged: {
                reason = QStringLiteral("Failed Encryption Validation");
                idle = true;
                // The listener's last validation message has a known length; a
                // server that greets at once may have its first message in the
                // same chunk, and that part is data of the validated connection.
                const qsizetype expected = 2 + 2 * c.serverNonce.size();
                QByteArray message = data;
                if (!c.serverNonce.isEmpty() && data.size() > expected) {
                    message = data.left(expected);
                    following = data.mid(expected);
                }
                if (decodesTo(message, index, c.serverNonce)) {
                    c.validationState = ValidationState::Validated;
                    outcome = Outcome::Validated;
                } else {
                    outcome = Outcome::Rejected;
                }
                break;
            }
            case ValidationState::Validated:
                break;
            }
        } catch (const ControlError &e) {
            qCInfo(lcKelvane, "client validation: %s", e.what());
            outcome = Outcome::Rejected;
        }
    }
    if (outcome == Outcome::Rejected) {
        failOwnValidation(reason, record.ip);
    } else if (outcome == Outcome::Validated) {
        QPointer<Kelvane> alive(q);
        emit q->sNewConnection(QStringLiteral("Valid Encryption"), record.ip, record.sockidx,
                               record.socketval, record.connecttype);
        if (alive && !following.isEmpty())
            secureOnData(following, index, socketval);
    }
}

void KelvanePrivate::listenerValidationStep(const QByteArray &data, qint16 index, qint32 socketval)
{
    // The time-out counts from the client's last message: a slow link that
    // keeps answering is not dropped, a client that stops at any step is.
    connectionAt(index).pendingTicks = 0;
    if (busy) {
        busy = false;
        socket.DisconnectUser(index, "Server Busy Dropping Connecting User#" + QByteArray::number(index));
        return;
    }
    const ConnectionRecord record = connectionAt(index).record;
    enum class Outcome { None, Drop, Validated } outcome = Outcome::None;
    QString reason;
    {
        BusyGuard guard(busy);
        Connection &c = connectionAt(index);
        try {
            switch (c.validationState) {
            case ValidationState::New:
                reason = QStringLiteral("Failed Encryption Validation");
                c.serverNonce = newNonce();
                c.validationState = ValidationState::NonceExchanged;
                c.clientNonce = data;
                socket.SendTo(c.serverNonce, index);
                break;
            case ValidationState::NonceExchanged:
                reason = QStringLiteral("User Incorrect Initialisation Response");
                if (!q->DecodeRequest(data, index)) {
                    outcome = Outcome::Drop;
                    break;
                }
                c.validationState = ValidationState::RequestExchanged;
                socket.SendTo(q->SendSecureRequestMsgS(index), index);
                break;
            case ValidationState::RequestExchanged:
                reason = QStringLiteral("Failed Encryption Validation");
                if (!decodesTo(data, index, c.clientNonce)) {
                    outcome = Outcome::Drop;
                    break;
                }
                c.validationState = ValidationState::Validated;
                // Only a validated client leaves the time-out: one that stops
                // halfway through the exchange is still dropped.
                c.pendingValidation = false;
                socket.SendTo(q->encodeMsg(c.serverNonce, index), index);
                outcome = Outcome::Validated;
                break;
            case ValidationState::Validated:
                break;
            }
        } catch (const ControlError &e) {
            qCInfo(lcKelvane, "validation of connection %d: %s", int(index), e.what());
            outcome = Outcome::Drop;
        }
    }
    if (outcome == Outcome::Drop) {
        dropUser(index, socketval, reason);
    } else if (outcome == Outcome::Validated) {
        emit q->sNewConnection(QStringLiteral("User Encryption Validated"), record.ip, record.sockidx,
                               record.socketval, record.connecttype);
    }
}

void KelvanePrivate::reportUndecodable(qint16 index, qsizetype size, const char *what)
{
    const qint64 now = reportClock.elapsed();
    const robotlink::ReportThrottle::Decision decision = undecodable.offer(now);
    if (decision.report) {
        qCWarning(lcKelvane, "connection %d: undecodable chunk of %lld bytes dropped: %s (%lld left out before it)",
                  int(index), qint64(size), what, decision.leftOut);
        return;
    }
    if (!undecodableFlush.isActive())
        undecodableFlush.start(int(std::max<qint64>(0, undecodable.flushDue().value_or(now) - now)));
}

void KelvanePrivate::flushUndecodable()
{
    const qint64 leftOut = undecodable.flush(reportClock.elapsed());
    if (leftOut > 0)
        qCWarning(lcKelvane, "%lld more undecodable chunks dropped without a report", leftOut);
}

// ---------------------------------------------------------------------------
// Pending-validation time-out. The pending list is the accepted connections
// whose pendingValidation is set, in index order: a new connection always
// takes the highest index and compaction keeps the order, so this is the
// order in which they were appended.

int KelvanePrivate::pendingCount() const
{
    int count = 0;
    for (size_t i = 1; i < connections.size(); ++i)
        count += connections[i].pendingValidation ? 1 : 0;
    return count;
}

void Kelvane::connectsort(qint16 sockidxtmp)
{
    d->connectionAt(sockidxtmp).pendingValidation = false;
}

void KelvanePrivate::onPendingTick()
{
    const int count = pendingCount();
    if (count < 1) {
        timer1.stop();
        return;
    }
    if (pendingPosition > count || pendingPosition < 1)
        pendingPosition = 1;
    const int position = pendingPosition;
    // Move on to the next place whatever happens to this one.
    pendingPosition = qint16(position + 1);
    int index = 0;
    for (int seen = 0; seen < position;)
        seen += connections[size_t(++index)].pendingValidation ? 1 : 0;
    Connection &c = connections[size_t(index)];
    c.pendingTicks = robotlink::checkedNarrow<qint16>(c.pendingTicks + 1, "pendingTicks");
    if (c.pendingTicks > connectionTimeout) {
        c.pendingValidation = false;
        socket.DisconnectUser(qint16(index), "User Validation timeout");
    }
}

// ---------------------------------------------------------------------------
// Key requests and message encoding

QByteArray Kelvane::SendSecureRequestMsg(qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, d->keyLen);
    s.clientKey = std::move(request.key);
    return request.text;
}

QByteArray Kelvane::SendSecureRequestMsgS(qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, d->keyLen);
    s.serverKey = std::move(request.key);
    return request.text;
}

QByteArray Kelvane::SendSecureRequestMsgDev(qint32 sockidx, const QByteArray &keydata)
{
    Connection &s = d->connectionAt(sockidx);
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
    Connection &s = d->connectionAt(sockidx);
    return takeRequest(*d, msgopen, s.receivedClientKey);
}

bool Kelvane::DecodeRequestS(const QByteArray &msgopen, qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    return takeRequest(*d, msgopen, s.receivedServerKey);
}

// On both ends the first key is the client's and the second the listener's.
const QByteArray &KelvanePrivate::firstKey(const Connection &c) const
{
    return clientMode ? c.clientKey : c.receivedClientKey;
}

const QByteArray &KelvanePrivate::secondKey(const Connection &c) const
{
    return clientMode ? c.receivedServerKey : c.serverKey;
}

QByteArray Kelvane::encodeMsg(const QByteArray &msg1, qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    s.lastSecondKey = d->secondKey(s);
    return codec::encodeMsg(msg1, d->firstKey(s), d->secondKey(s), d->crypto);
}

QByteArray Kelvane::decodeMsg(const QByteArray &msg1, qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    s.lastSecondKey = d->secondKey(s);
    return codec::decodeMsg(msg1, d->firstKey(s), d->secondKey(s));
}

QByteArray Kelvane::encodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey)
{
    robotlink::checkedConnectionIndex(sockidx);
    return codec::encodeMsgDev(msg1, userkey);
}

QByteArray Kelvane::decodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey)
{
    robotlink::checkedConnectionIndex(sockidx);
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

void Kelvane::CreateKey(qint32 &KeyName, const QByteArray &HashData)
{
    using Slot = robotlink::CryptoProvider::KeySlot;
    if (KeyName != 1 && KeyName != 2)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "CreateKey: key " + std::to_string(KeyName) + " is neither 1 (read) nor 2 (write)");
    d->keyCreated = false;
    d->crypto.createKey(KeyName == 1 ? Slot::Read : Slot::Write, HashData);
    d->keyCreated = true;
}

bool Kelvane::keyCreated() const { return d->keyCreated; }
QByteArray Kelvane::RC4_Encrypt(const QByteArray &Plaintext) { return d->crypto.rc4Encrypt(Plaintext); }
QByteArray Kelvane::RC4_Decrypt(const QByteArray &Ciphertext) { return d->crypto.rc4Decrypt(Ciphertext); }

bool Kelvane::GenerateRandomBytes(qint32 Length, QByteArray &thestring)
{
    return d->crypto.randomBytes(Length, thestring);
}

QByteArray Kelvane::GenerateRandomBytes2(qint32 Length) { return d->crypto.randomBytes2(Length); }
