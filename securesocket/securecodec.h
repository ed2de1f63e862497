#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace robotlink {

class CryptoProvider;

// The secured mode's wire text: hexadecimal helpers, key requests and the
// message encoding. Byte text is a QByteArray whose bytes are the characters.
// Every function is pure apart from the random draws of a given provider.
namespace securecodec {

// Longest key a request can announce: its length travels in one byte.
inline constexpr qsizetype MaxKeyLength = 255;

// Upper-case hexadecimal of the 16-bit pattern, at least two digits:
// 10 -> "0A", 256 -> "100", -1 -> "FFFF".
QByteArray hexf(qint16 value);
// Hexadecimal text (either case) to a value; any non-hex character makes it 0,
// empty text is 0, a value above 32767 throws ControlError(Overflow).
qint16 hextodec(const QByteArray &text);
// Each pair of characters (an odd last one alone) read as a hex number up to
// its first non-hex character, so "4G" -> 0x04 and "G4" -> 0x00.
QByteArray hexToBin(const QByteArray &hexText);
QByteArray reverseString(const QByteArray &text);

// Two hex digits of a byte value, low digit first: 0x3A -> "A3". A value
// outside 0..255 throws ControlError(Overflow).
QByteArray hexfr(qint16 value);
// Inverse of hexfr: the last character is the high digit, so "A1" -> 0x1A and
// "A" -> 0xA0. Texts longer than two characters or with a non-hex one give 0.
qint16 hextodecr(const QByteArray &text);
// Characters at even positions (2, 4, ...) then those at odd positions:
// "ABCDEF" -> "BDFACE".
QByteArray eScrample(const QByteArray &text);
// Exact inverse of eScrample for every length; for an odd length the last
// character (the last odd-position one) ends the result.
QByteArray dScrample(const QByteArray &text);

// Key request: the bytes (K ^ 0x82), key masked by mask (mirrored when r is
// odd), r, mask ^ r, and the check text masked by the key and a counter, in
// upper-case hex: 4K + 40 characters. key and mask must both hold K bytes,
// 1 <= K <= MaxKeyLength, else ControlError(InvalidArgument).
QByteArray buildKeyRequest(const QByteArray &key, const QByteArray &mask, quint8 r);

struct KeyRequest
{
    QByteArray key;  // kept by the sender as its key of the data pair
    QByteArray text; // what goes on the wire
};

// A request for a fresh kernel-random key of keyLength bytes, with a random
// mask and r in 0..254.
KeyRequest makeKeyRequest(CryptoProvider &provider, qsizetype keyLength);
// A request for the caller's key, with a random mask and r.
KeyRequest makeKeyRequest(CryptoProvider &provider, const QByteArray &key);

struct DecodedKeyRequest
{
    bool ok = false;                      // the check text matched
    std::optional<quint8> announcedLength; // set once the text had a length byte
    std::optional<QByteArray> key;         // set when the request carried the whole key
};

// Reads a peer's request; never throws. Empty or odd-length text, or a length
// byte announcing more than the text carries, gives ok == false with no key.
// Non-hex pairs read as 0, which makes the check fail; a length of 0 gives an
// empty key and ok == false.
DecodedKeyRequest decodeKeyRequest(const QByteArray &text);

// Message encoding: each byte XORed with k1[j] ^ k2[j] ^ counter, where j walks
// k1 cyclically from start (1-based) and the counter runs 0..255 and wraps;
// written as hexfr(start) then the scrambled hexfr pairs: 2 + 2n characters.
// An empty k1 gives empty text. Throws ControlError(InvalidArgument) when k1 is
// longer than MaxKeyLength, k2 is shorter than k1 or start is outside 1..k1.size().
QByteArray encodeMsg(const QByteArray &msg, const QByteArray &k1, const QByteArray &k2,
                     qsizetype start);
// The same with a start position drawn from the provider.
QByteArray encodeMsg(const QByteArray &msg, const QByteArray &k1, const QByteArray &k2,
                     CryptoProvider &provider);
// Inverse of encodeMsg. A start prefix outside 1..k1.size() reads as 1, a
// non-hex pair as byte 0 before unmasking. Throws ControlError: DivisionByZero
// for an empty k1, InvalidArgument for k2 shorter than k1 or odd-length text.
QByteArray decodeMsg(const QByteArray &text, const QByteArray &k1, const QByteArray &k2);

// Single-key variants without a start prefix: j starts at 1. encodeMsgDev with an
// empty key gives empty text; decodeMsgDev throws as decodeMsg does.
QByteArray encodeMsgDev(const QByteArray &msg, const QByteArray &key);
QByteArray decodeMsgDev(const QByteArray &text, const QByteArray &key);

} // namespace securecodec
} // namespace robotlink
