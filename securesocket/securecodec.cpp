#include "securecodec.h"

#include "controlerror.h"
#include "cryptoprovider.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace robotlink::securecodec {

namespace {

using uchar = unsigned char;

constexpr QByteArrayView CheckText = "verifiedConnection";
constexpr int LengthByteMask = 0x82;

// The digit helpers are branch-free so that the message loops vectorise.
inline char hexDigit(uchar d)
{
    return char(d + '0' + (d > 9 ? 'A' - '0' - 10 : 0));
}

// Value of a hex digit of either case; any other character sets bad.
inline uchar digitValue(char c, bool &bad)
{
    const uchar dec = uchar(c - '0');
    const uchar alpha = uchar((uchar(c) | 0x20) - 'a');
    const bool isDec = dec < 10;
    bad |= !isDec & !(alpha < 6);
    return isDec ? dec : uchar(alpha + 10);
}

// Two characters read as one byte, high digit first; a non-hex one makes it 0.
inline uchar pairValue(char high, char low)
{
    bool bad = false;
    const uchar value = uchar(digitValue(high, bad) << 4 | digitValue(low, bad));
    return bad ? 0 : value;
}

[[noreturn]] void fail(ControlError::Code code, const std::string &message)
{
    throw ControlError(code, message);
}

// Message bytes are masked in blocks of this many; a loop with this fixed trip
// count becomes vector code at the usual optimisation levels.
constexpr qsizetype Block = 16;

// The combined key (k1 ^ k2, or one key alone) repeated over a period of at
// least 256 bytes, plus one block more, so that a block read from any position
// of the period sees the key bytes in cyclic order without a wrap-around test.
class Pad
{
public:
    Pad(const QByteArray &k1, const QByteArray *k2)
    {
        const qsizetype keyLength = k1.size();
        m_period = keyLength * std::max<qsizetype>(1, (256 + keyLength - 1) / keyLength);
        const qsizetype total = m_period + Block;
        uchar *out = total <= qsizetype(m_small.size()) ? m_small.data()
                                                        : (m_large.resize(size_t(total)), m_large.data());
        const auto *a = reinterpret_cast<const uchar *>(k1.constData());
        const auto *b = k2 ? reinterpret_cast<const uchar *>(k2->constData()) : nullptr;
        for (qsizetype i = 0; i < keyLength; ++i)
            out[i] = b ? uchar(a[i] ^ b[i]) : a[i];
        for (qsizetype i = keyLength; i < total; ++i)
            out[i] = out[i - keyLength];
        m_data = out;
    }
    Pad(const Pad &) = delete;
    Pad &operator=(const Pad &) = delete;

    const uchar *data() const { return m_data; }
    qsizetype period() const { return m_period; }

private:
    std::array<uchar, 2 * MaxKeyLength + Block> m_small; // the longest period of a key up to 255 bytes
    std::vector<uchar> m_large;
    const uchar *m_data = nullptr;
    qsizetype m_period = 0;
};

// Writes the hex digits straight into their scrambled places: every high
// digit, then every low one. The key is walked cyclically from position j.
void encodeInto(const uchar *__restrict msg, qsizetype n, const Pad &pad, qsizetype j,
                char *__restrict high, char *__restrict low)
{
    const uchar *__restrict key = pad.data();
    const qsizetype period = pad.period();
    qsizetype i = 0;
    for (; i + Block <= n; i += Block) {
        for (qsizetype t = 0; t < Block; ++t) {
            const uchar v = msg[i + t] ^ key[j + t] ^ uchar(i + t);
            high[i + t] = hexDigit(v >> 4);
            low[i + t] = hexDigit(v & 15);
        }
        j += Block;
        if (j >= period)
            j -= period;
    }
    for (; i < n; ++i) {
        const uchar v = msg[i] ^ key[j] ^ uchar(i);
        high[i] = hexDigit(v >> 4);
        low[i] = hexDigit(v & 15);
        if (++j == period)
            j = 0;
    }
}

void decodeInto(const char *__restrict high, const char *__restrict low, qsizetype n, const Pad &pad,
                qsizetype j, uchar *__restrict out)
{
    const uchar *__restrict key = pad.data();
    const qsizetype period = pad.period();
    qsizetype i = 0;
    for (; i + Block <= n; i += Block) {
        for (qsizetype t = 0; t < Block; ++t)
            out[i + t] = pairValue(high[i + t], low[i + t]) ^ key[j + t] ^ uchar(i + t);
        j += Block;
        if (j >= period)
            j -= period;
    }
    for (; i < n; ++i) {
        out[i] = pairValue(high[i], low[i]) ^ key[j] ^ uchar(i);
        if (++j == period)
            j = 0;
    }
}

QByteArray encode(const QByteArray &msg, const Pad &pad, qsizetype j, QByteArrayView prefix)
{
    const qsizetype n = msg.size();
    QByteArray text(prefix.size() + 2 * n, Qt::Uninitialized);
    char *out = text.data();
    std::copy(prefix.begin(), prefix.end(), out);
    out += prefix.size();
    encodeInto(reinterpret_cast<const uchar *>(msg.constData()), n, pad, j, out, out + n);
    return text;
}

QByteArray decode(QByteArrayView payload, const Pad &pad, qsizetype j)
{
    const qsizetype n = payload.size() / 2;
    QByteArray msg(n, Qt::Uninitialized);
    decodeInto(payload.data(), payload.data() + n, n, pad, j, reinterpret_cast<uchar *>(msg.data()));
    return msg;
}

// The length travels in one byte, and so does a start position within the key.
void checkKeyLength(const char *caller, qsizetype length)
{
    if (length < 1 || length > MaxKeyLength)
        fail(ControlError::Code::InvalidArgument, std::string(caller) + ": key length " + std::to_string(length)
                                                      + " outside 1.." + std::to_string(MaxKeyLength));
}

void checkDecodable(qsizetype textLength, const QByteArray &k1, const QByteArray *k2)
{
    if (k1.isEmpty())
        fail(ControlError::Code::DivisionByZero, "decodeMsg: no key to decode with");
    if (k2 && k2->size() < k1.size())
        fail(ControlError::Code::InvalidArgument, "decodeMsg: second key shorter than the first");
    if (textLength % 2 != 0)
        fail(ControlError::Code::InvalidArgument, "decodeMsg: encoded text of odd length");
}

QByteArray hexOfBytes(const QByteArray &bytes)
{
    QByteArray text(2 * bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        text[2 * i] = hexDigit(b >> 4);
        text[2 * i + 1] = hexDigit(b & 15);
    }
    return text;
}

} // namespace

QByteArray hexf(qint16 value)
{
    const QByteArray digits = QByteArray::number(quint16(value), 16).toUpper();
    return digits.size() == 1 ? '0' + digits : digits;
}

qint16 hextodec(const QByteArray &text)
{
    int sum = 0;
    bool bad = false;
    bool overflow = false;
    for (const char c : text) {
        const uchar digit = digitValue(c, bad);
        if (bad)
            return 0;
        // Keep scanning after an overflow: a bad character later still makes it 0.
        if (!overflow) {
            sum = sum * 16 + digit;
            overflow = sum > 32767;
        }
    }
    if (overflow)
        fail(ControlError::Code::Overflow, "hextodec: \"" + text.toStdString() + "\" overflows 16 bits");
    return qint16(sum);
}

QByteArray hexToBin(const QByteArray &hexText)
{
    QByteArray bytes;
    bytes.reserve((hexText.size() + 1) / 2);
    for (qsizetype i = 0; i < hexText.size(); i += 2) {
        int value = 0;
        bool bad = false;
        for (qsizetype k = i; k < std::min(i + 2, hexText.size()); ++k) {
            const uchar digit = digitValue(hexText[k], bad);
            if (bad)
                break;
            value = value * 16 + digit;
        }
        bytes.append(char(value));
    }
    return bytes;
}

QByteArray reverseString(const QByteArray &text)
{
    QByteArray reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

QByteArray hexfr(qint16 value)
{
    if (value < 0 || value > 0xFF)
        fail(ControlError::Code::Overflow, "hexfr: " + std::to_string(value) + " does not fit two digits");
    const char digits[2] = {hexDigit(uchar(value & 15)), hexDigit(uchar(value >> 4))};
    return QByteArray(digits, 2);
}

qint16 hextodecr(const QByteArray &text)
{
    switch (text.size()) {
    case 1:
        return qint16(pairValue(text[0], '0'));
    case 2:
        return qint16(pairValue(text[1], text[0]));
    default:
        return 0;
    }
}

QByteArray eScrample(const QByteArray &text)
{
    const qsizetype n = text.size();
    QByteArray out(n, Qt::Uninitialized);
    qsizetype k = 0;
    for (qsizetype i = 1; i < n; i += 2)
        out[k++] = text[i];
    for (qsizetype i = 0; i < n; i += 2)
        out[k++] = text[i];
    return out;
}

QByteArray dScrample(const QByteArray &text)
{
    const qsizetype n = text.size();
    const qsizetype half = n / 2; // how many even-position characters lead
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < half; ++i)
        out[2 * i + 1] = text[i];
    for (qsizetype i = 0; i < n - half; ++i)
        out[2 * i] = text[half + i];
    return out;
}

QByteArray buildKeyRequest(const QByteArray &key, const QByteArray &mask, quint8 r)
{
    const qsizetype k = key.size();
    checkKeyLength("key request", k);
    if (mask.size() != k)
        fail(ControlError::Code::InvalidArgument, "key request: mask and key differ in length");

    const bool mirrored = r % 2 != 0;
    QByteArray bytes;
    bytes.reserve(2 * k + 2 + CheckText.size());
    bytes.append(char(k ^ LengthByteMask));
    for (qsizetype i = 0; i < k; ++i)
        bytes.append(char(key[i] ^ mask[mirrored ? k - 1 - i : i]));
    bytes.append(char(r));
    for (qsizetype i = 0; i < k; ++i)
        bytes.append(char(uchar(mask[i]) ^ r));
    for (qsizetype i = 0; i < CheckText.size(); ++i)
        bytes.append(char(CheckText[i] ^ key[i % k] ^ uchar(i)));
    return hexOfBytes(bytes);
}

KeyRequest makeKeyRequest(CryptoProvider &provider, qsizetype keyLength)
{
    checkKeyLength("key request", keyLength);
    return makeKeyRequest(provider, provider.randomBytes2(keyLength));
}

KeyRequest makeKeyRequest(CryptoProvider &provider, const QByteArray &key)
{
    const QByteArray mask = provider.randomBytes2(key.size());
    const auto r = quint8(provider.randomBelow(255));
    return {key, buildKeyRequest(key, mask, r)};
}

DecodedKeyRequest decodeKeyRequest(const QByteArray &text)
{
    DecodedKeyRequest result;
    if (text.isEmpty() || text.size() % 2 != 0)
        return result;

    const qsizetype n = text.size() / 2;
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(pairValue(text[2 * i], text[2 * i + 1]));
    auto at = [&b](qsizetype i) { return uchar(b[i]); };

    const qsizetype length = at(0) ^ LengthByteMask;
    result.announcedLength = quint8(length);
    if (2 * length + 2 >= n)
        return result;

    const uchar r = at(length + 1);
    const bool mirrored = r % 2 != 0;
    QByteArray mask(length, Qt::Uninitialized);
    for (qsizetype d = 0; d < length; ++d)
        mask[d] = char(at(length + 2 + d) ^ r);
    QByteArray key(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        key[i] = char(at(1 + i) ^ uchar(mask[mirrored ? length - 1 - i : i]));
    result.key = key;

    // An empty key cannot unmask the check text.
    const qsizetype checkStart = 2 * length + 2;
    if (length == 0 || n - checkStart != CheckText.size())
        return result;
    for (qsizetype m = 0; m < CheckText.size(); ++m) {
        if (uchar(at(checkStart + m) ^ uchar(key[m % length]) ^ uchar(m)) != uchar(CheckText[m]))
            return result;
    }
    result.ok = true;
    return result;
}

QByteArray encodeMsg(const QByteArray &msg, const QByteArray &k1, const QByteArray &k2, qsizetype start)
{
    if (k1.isEmpty())
        return {};
    checkKeyLength("encodeMsg", k1.size());
    if (k2.size() < k1.size())
        fail(ControlError::Code::InvalidArgument, "encodeMsg: second key shorter than the first");
    if (start < 1 || start > k1.size())
        fail(ControlError::Code::InvalidArgument, "encodeMsg: start " + std::to_string(start) + " outside the key");
    const Pad pad(k1, &k2);
    return encode(msg, pad, start - 1, hexfr(qint16(start)));
}

QByteArray encodeMsg(const QByteArray &msg, const QByteArray &k1, const QByteArray &k2, CryptoProvider &provider)
{
    if (k1.isEmpty())
        return {};
    checkKeyLength("encodeMsg", k1.size());
    return encodeMsg(msg, k1, k2, qsizetype(provider.randomBelow(quint32(k1.size()))) + 1);
}

QByteArray decodeMsg(const QByteArray &text, const QByteArray &k1, const QByteArray &k2)
{
    checkDecodable(text.size(), k1, &k2);
    qsizetype start = hextodecr(text.left(2));
    if (start < 1 || start > k1.size())
        start = 1;
    const Pad pad(k1, &k2);
    return decode(QByteArrayView(text).sliced(text.isEmpty() ? 0 : 2), pad, start - 1);
}

QByteArray encodeMsgDev(const QByteArray &msg, const QByteArray &key)
{
    if (key.isEmpty())
        return {};
    const Pad pad(key, nullptr);
    return encode(msg, pad, 0, {});
}

QByteArray decodeMsgDev(const QByteArray &text, const QByteArray &key)
{
    checkDecodable(text.size(), key, nullptr);
    const Pad pad(key, nullptr);
    return decode(text, pad, 0);
}

} // namespace robotlink::securecodec
