#include "validationexchange.h"

#include "controlerror.h"
#include "cryptoprovider.h"
#include "securecodec.h"

namespace robotlink {

namespace codec = securecodec;

namespace {

const QString FailedValidation = QStringLiteral("Failed Encryption Validation");

ValidationExchange::Step rejected(ValidationExchange::Step step, const ControlError &e)
{
    step.send.clear();
    step.outcome = ValidationExchange::Outcome::Rejected;
    step.detail = QString::fromUtf8(e.what());
    return step;
}

} // namespace

ValidationExchange::ValidationExchange(Role role, SecureRecord &record, CryptoProvider &crypto, qint16 keyLength)
    : m_role(role), m_record(record), m_crypto(crypto), m_keyLength(keyLength)
{
}

const QByteArray &ValidationExchange::firstKey(Role role, const SecureRecord &record)
{
    return role == Role::Client ? record.clientKey : record.receivedClientKey;
}

const QByteArray &ValidationExchange::secondKey(Role role, const SecureRecord &record)
{
    return role == Role::Client ? record.receivedServerKey : record.serverKey;
}

QByteArray ValidationExchange::newNonce() const
{
    // A stored form can hold a key length the setter would refuse.
    if (m_keyLength < 1 || m_keyLength > codec::MaxKeyLength)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "s_KeyLen " + std::to_string(m_keyLength) + " is outside 1.."
                               + std::to_string(codec::MaxKeyLength));
    return m_crypto.randomBytes2(m_keyLength);
}

ValidationExchange::Step ValidationExchange::start()
{
    Step step;
    step.reason = FailedValidation;
    try {
        m_record.clientNonce = newNonce();
        step.send = m_record.clientNonce;
    } catch (const ControlError &e) {
        return rejected(step, e);
    }
    return step;
}

ValidationExchange::Step ValidationExchange::receive(const QByteArray &data)
{
    Step step;
    // A step that cannot be completed (a key length this end or the peer
    // cannot use) fails the validation with that step's text.
    try {
        if (m_role == Role::Client)
            clientStep(data, step);
        else
            listenerStep(data, step);
    } catch (const ControlError &e) {
        return rejected(step, e);
    }
    return step;
}

bool ValidationExchange::takeRequest(const QByteArray &data, QByteArray &keyOut, Step &step) const
{
    const codec::DecodedKeyRequest request = codec::decodeKeyRequest(data);
    step.announcedKeyLength = request.announcedLength;
    if (request.key)
        keyOut = *request.key; // kept even when the check fails
    if (!request.ok)
        step.outcome = Outcome::Rejected;
    return request.ok;
}

bool ValidationExchange::decodesTo(const QByteArray &data, const QByteArray &expected, Step &step) const
{
    // A message that cannot be decoded with these keys (a key of another
    // length, broken text) fails like a wrong nonce.
    try {
        return codec::decodeMsg(data, firstKey(m_role, m_record), secondKey(m_role, m_record)) == expected;
    } catch (const ControlError &e) {
        step.detail = QString::fromUtf8(e.what());
        return false;
    }
}

void ValidationExchange::clientStep(const QByteArray &data, Step &step)
{
    SecureRecord &r = m_record;
    switch (r.validationState) {
    case ValidationState::New: {
        step.reason = FailedValidation;
        r.validationState = ValidationState::NonceExchanged;
        r.serverNonce = data;
        codec::KeyRequest request = codec::makeKeyRequest(m_crypto, m_keyLength);
        r.clientKey = std::move(request.key);
        step.send = request.text;
        break;
    }
    case ValidationState::NonceExchanged: {
        step.reason = QStringLiteral("Incorrect Initialisation Response");
        if (!takeRequest(data, r.receivedServerKey, step))
            break;
        r.validationState = ValidationState::RequestExchanged;
        r.lastSecondKey = r.receivedServerKey;
        step.send = codec::encodeMsg(r.clientNonce, r.clientKey, r.receivedServerKey, m_crypto);
        break;
    }
    case ValidationState::RequestExchanged: {
        step.reason = FailedValidation;
        // The listener's last message has a known length; a server that
        // greets at once may have its first message in the same chunk.
        const qsizetype expected = 2 + 2 * r.serverNonce.size();
        QByteArray message = data;
        if (!r.serverNonce.isEmpty() && data.size() > expected) {
            message = data.left(expected);
            step.following = data.mid(expected);
        }
        r.lastSecondKey = r.receivedServerKey;
        if (decodesTo(message, r.serverNonce, step)) {
            r.validationState = ValidationState::Validated;
            step.outcome = Outcome::Validated;
            step.reason = QStringLiteral("Valid Encryption");
        } else {
            step.outcome = Outcome::Rejected;
            step.following.clear();
        }
        break;
    }
    case ValidationState::Validated:
        break;
    }
}

void ValidationExchange::listenerStep(const QByteArray &data, Step &step)
{
    SecureRecord &r = m_record;
    switch (r.validationState) {
    case ValidationState::New:
        step.reason = FailedValidation;
        r.serverNonce = newNonce();
        r.validationState = ValidationState::NonceExchanged;
        r.clientNonce = data;
        step.send = r.serverNonce;
        break;
    case ValidationState::NonceExchanged: {
        step.reason = QStringLiteral("User Incorrect Initialisation Response");
        if (!takeRequest(data, r.receivedClientKey, step))
            break;
        r.validationState = ValidationState::RequestExchanged;
        codec::KeyRequest own = codec::makeKeyRequest(m_crypto, m_keyLength);
        r.serverKey = std::move(own.key);
        step.send = own.text;
        break;
    }
    case ValidationState::RequestExchanged:
        step.reason = FailedValidation;
        r.lastSecondKey = r.serverKey;
        if (!decodesTo(data, r.clientNonce, step)) {
            step.outcome = Outcome::Rejected;
            break;
        }
        step.send = codec::encodeMsg(r.serverNonce, r.receivedClientKey, r.serverKey, m_crypto);
        r.validationState = ValidationState::Validated;
        step.outcome = Outcome::Validated;
        step.reason = QStringLiteral("User Encryption Validated");
        break;
    case ValidationState::Validated:
        break;
    }
}

} // namespace robotlink
