// Kelvane's key-request, message-encoding and crypto-provider members; the
// work is done by securecodec.* and the provider.

#include "kelvane.h"
#include "kelvane_p.h"

#include "controlerror.h"
#include "securecodec.h"

using robotlink::ControlError;
namespace codec = robotlink::securecodec;

// ---------------------------------------------------------------------------
// Key requests and message encoding

QByteArray Kelvane::SendSecureRequestMsg(qint32 sockidx)
{
    // Generates a fresh key of d->keyLen bytes through the shared crypto provider. It stores that
    // key on the connection as its client key and returns the request text for the caller to send.
    // A later request on the same connection replaces the stored key.
    Connection &s = d->connectionAt(sockidx);
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, d->keyLen);
    s.secure.clientKey = std::move(request.key);
    return request.text;
}

// Works like SendSecureRequestMsg, but the generated key is stored as the connection's server key.
// The client and server requests of one connection therefore do not overwrite each other.
QByteArray Kelvane::SendSecureRequestMsgS(qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, d->keyLen);
    s.secure.serverKey = std::move(request.key);
    return request.text;
}

// Builds the request around caller-supplied key data instead of a generated key, and stores it as
// the client key as SendSecureRequestMsg does.
QByteArray Kelvane::SendSecureRequestMsgDev(qint32 sockidx, const QByteArray &keydata)
{
    Connection &s = d->connectionAt(sockidx);
    codec::KeyRequest request = codec::makeKeyRequest(d->crypto, keydata);
    s.secure.clientKey = std::move(request.key);
    return request.text;
}

namespace {

// Both decode members share this. The announced length goes to the control-wide receivedKeyLength
// rather than to a connection, so the last decoded request wins. A decoded key is written to
// keyOut even when the result is false, and keyOut keeps its old value when no key decodes.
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
    return takeRequest(*d, msgopen, s.secure.receivedClientKey);
}

// Fills receivedServerKey where DecodeRequest fills receivedClientKey; the return value is only
// the check result.
bool Kelvane::DecodeRequestS(const QByteArray &msgopen, qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    return takeRequest(*d, msgopen, s.secure.receivedServerKey);
}

// On both ends the first key is the client's and the second the listener's.
const QByteArray &KelvanePrivate::firstKey(const Connection &c) const
{
    return robotlink::ValidationExchange::firstKey(role(), c.secure);
}

const QByteArray &KelvanePrivate::secondKey(const Connection &c) const
{
    return robotlink::ValidationExchange::secondKey(role(), c.secure);
}

QByteArray Kelvane::encodeMsg(const QByteArray &msg1, qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    // The second key in use is recorded before encoding, so lastSecondKey reflects this call even
    // if codec::encodeMsg throws.
    s.secure.lastSecondKey = d->secondKey(s);
    return codec::encodeMsg(msg1, d->firstKey(s), d->secondKey(s), d->crypto);
}

QByteArray Kelvane::decodeMsg(const QByteArray &msg1, qint32 sockidx)
{
    Connection &s = d->connectionAt(sockidx);
    s.secure.lastSecondKey = d->secondKey(s);
    return codec::decodeMsg(msg1, d->firstKey(s), d->secondKey(s));
}

QByteArray Kelvane::encodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey)
{
    // Only the index is checked here. The caller's key is used, and the connection's keys and
    // lastSecondKey stay untouched.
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
    // Any value other than 1 or 2 throws before keyCreated or the provider is changed.
    if (KeyName != 1 && KeyName != 2)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "CreateKey: key " + std::to_string(KeyName) + " is neither 1 (read) nor 2 (write)");
    // keyCreated is cleared first, so if createKey throws it reads false instead of still
    // reporting an earlier key.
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
