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

// The combined key (k1 ^ k2, or one key alone) repeated to at least 256 bytes,
// so the hot loops run long stretches between wrap-arounds. Walking the
// repeated pad cyclically visits the same bytes as walking the key.
class Pad
{
public:
    Pad(const QByteArray &k1, const QByteArray *k2)
    {
        const qsizetype keyLength = k1.size();
        const qsizetype repeats = keyLength < 256 ? (256 + keyLength - 1) / keyLength : 1;
        m_size = keyLength * repeats;
        uchar *out = m_size <= qsizetype(m_small.size()) ? m_small.data()
                                                         : (m_large.resize(size_t(m_size)), m_large.data());
        const auto *a = reinterpret_cast<const uchar *>(k1.constData());
        const auto *b = k2 ? reinterpret_cast<const uchar *>(k2->constData()) : nullptr;
        for (qsizetype i = 0; i < keyLength; ++i)
            out[i] = b ? uchar(a[i] ^ b[i]) : a[i];
        for (qsizetype i = keyLength; i < m_size; ++i)
            out[i] = out[i - keyLength];
        m_data = out;
    }
    Pad(const Pad &) = delete;
    Pad &operator=(const Pad &) = delete;

    const uchar *data() const { return m_data; }
    qsizetype size() const { return m_size; }

private:
    std::array<uchar, 512> m_small;
    std::vector<uchar> m_large;
    const uchar *m_data = nullptr;
    qsizetype m_size = 0;
};

// Masks n message bytes from pad position j on and writes the hex digits
// straight into their scrambled places: every high digit, then every low one.
void encodeInto(const uchar *msg, qsizetype n, const Pad &pad, qsizetype j, char *high, char *low)
{
    for (qsizetype i = 0; i < n; j = 0) {
        const qsizetype run = std::min(n - i, pad.size() - j);
        const uchar *p = pad.data() + j;
        for (qsizetype t = 0; t < run; ++t, ++i) {
            const uchar v = msg[i] ^ p[t] ^ uchar(i);
            high[i] = hexDigit(v >> 4);
            low[i] = hexDigit(v & 15);
        }
    }
}

void decodeInto(const char *high, const char *low, qsizetype n, const Pad &pad, qsizetype j, uchar *out)
{
    for (qsizetype i = 0; i < n; j = 0) {
        const qsizetype run = std::min(n - i, pad.size() - j);
        const uchar *p = pad.data() + j;
        for (qsizetype t = 0; t < run; ++t, ++i)
            out[i] = pairValue(high[i], low[i]) ^ p[t] ^ uchar(i);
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
    if (k < 1 || k > MaxKeyLength)
        fail(ControlError::Code::InvalidArgument,
             "key request: key length " + std::to_string(k) + " outside 1.." + std::to_string(MaxKeyLength));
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
    if (keyLength < 1 || keyLength > MaxKeyLength)
        fail(ControlError::Code::InvalidArgument,
             "key request: key length " + std::to_string(keyLength) + " outside 1.." + std::to_string(MaxKeyLength));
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
    if (k1.size() > MaxKeyLength)
        fail(ControlError::Code::InvalidArgument, "encodeMsg: key longer than " + std::to_string(MaxKeyLength));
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
    if (k1.size() > MaxKeyLength)
        fail(ControlError::Code::InvalidArgument, "encodeMsg: key longer than " + std::to_string(MaxKeyLength));
    return encodeMsg(msg, k1, k2, qsizetype(provider.randomBelow(quint32(k1.size()))) + 1);
}

QByteArray decodeMsg(const QByteArray &text, const QByteArray &k1, const QByteArray &k2)
{
    checkDecodable(text.size(), k1, &k2);
    qsizetype start = text.size() >= 2 ? hextodecr(text.left(2)) : 0;
    if (start < 1 || start > k1.size())
        start = 1;
    const Pad pad(k1, &k2);
    return decode(QByteArrayView(text).sliced(std::min<qsizetype>(2, text.size())), pad, start - 1);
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
