/*
 * Reads and builds the 148-byte RSA public-key blob laid out in the header. parse checks the
 * header fields in layout order, then the key size and the total length, then reverses the stored
 * modulus into most-significant-first order. make checks the modulus length, writes the 20-byte
 * header and appends the reversed modulus. Both run checkKey, so they refuse the same exponents
 * and moduli, and every refusal is a ControlError(InvalidArgument) whose text starts with
 * "public-key blob: ".
 */
#include "publickeyblob.h"

#include "controlerror.h"

#include <QtEndian>

#include <algorithm>

namespace robotlink::publickeyblob {

namespace {

constexpr char PublicKeyBlobType = 0x06;
constexpr char BlobVersion = 0x02;
constexpr quint32 RsaKeyExchange = 0x0000A400;
constexpr char Magic[4] = {'R', 'S', 'A', '1'};

[[noreturn]] void refuse(const std::string &why)
{
    throw ControlError(ControlError::Code::InvalidArgument, "public-key blob: " + why);
}

quint32 le32(const QByteArray &blob, qsizetype at)
{
    // This does no bounds check of its own: parse reads offsets 4, 12 and 16 only after it has
    // made sure the blob holds at least HeaderSize (20) bytes.
    return qFromLittleEndian<quint32>(blob.constData() + at);
}

void checkKey(const QByteArray &modulus, quint32 exponent)
{
    // Example: 65537 and 3 pass, while 1 and 2 are refused.
    if (exponent < 3 || exponent % 2 == 0)
        refuse("public exponent " + std::to_string(exponent) + " is not an odd number of at least 3");
    // The modulus must be ModulusSize (128) bytes, most significant first. With the top bit of its
    // first byte set it is a full 1024 bits, so a first byte of 0x7F means a 1023-bit modulus.
    if ((uchar(modulus.front()) & 0x80) == 0)
        refuse("the modulus is shorter than 1024 bits");
    // The last byte is the least significant, so its low bit tells whether the modulus is odd.
    if ((uchar(modulus.back()) & 0x01) == 0)
        refuse("the modulus is even");
}

} // namespace

RsaPublicKey parse(const QByteArray &blob)
{
    // The length is checked before any field is read, so the byte reads, le32 and the magic
    // compare stay inside the blob.
    if (blob.size() < HeaderSize)
        refuse(std::to_string(blob.size()) + " bytes is shorter than its 20-byte header");
    if (blob[0] != PublicKeyBlobType)
        refuse("blob type " + std::to_string(uchar(blob[0])) + " is not a public key (6)");
    if (blob[1] != BlobVersion)
        refuse("version " + std::to_string(uchar(blob[1])) + " is not 2");
    if (blob[2] != 0 || blob[3] != 0)
        refuse("reserved bytes are not zero");
    if (le32(blob, 4) != RsaKeyExchange)
        refuse("key algorithm is not RSA key exchange (0xA400)");
    if (!std::equal(std::begin(Magic), std::end(Magic), blob.constData() + 8))
        refuse("magic is not RSA1");
    const quint32 bits = le32(blob, 12);
    // Key size is checked before the length, so a 2048-bit blob is reported by its key size and
    // not as a wrong length.
    if (bits != ModulusBits)
        refuse("modulus of " + std::to_string(bits) + " bits; only 1024-bit keys are accepted");
    if (blob.size() != BlobSize)
        refuse(std::to_string(blob.size()) + " bytes where a 1024-bit key takes 148");

    RsaPublicKey key;
    key.exponent = le32(blob, 16);
    key.modulus = blob.mid(HeaderSize);
    // The blob stores the modulus least significant byte first. Reversing it gives the order
    // RsaPublicKey holds, and it is this order that checkKey's front and back tests expect.
    std::reverse(key.modulus.begin(), key.modulus.end());
    checkKey(key.modulus, key.exponent);
    return key;
}

QByteArray make(const QByteArray &modulus, quint32 exponent)
{
    // The length is checked first because checkKey reads the modulus's first and last bytes.
    if (modulus.size() != ModulusSize)
        refuse("modulus of " + std::to_string(modulus.size()) + " bytes; only 1024-bit keys are accepted");
    checkKey(modulus, exponent);
    // The zero fill leaves the reserved bytes 2 and 3 at zero.
    QByteArray blob(HeaderSize, '\0');
    blob[0] = PublicKeyBlobType;
    blob[1] = BlobVersion;
    qToLittleEndian<quint32>(RsaKeyExchange, blob.data() + 4);
    std::copy(std::begin(Magic), std::end(Magic), blob.data() + 8);
    qToLittleEndian<quint32>(ModulusBits, blob.data() + 12);
    qToLittleEndian<quint32>(exponent, blob.data() + 16);
    QByteArray littleEndian = modulus;
    std::reverse(littleEndian.begin(), littleEndian.end());
    return blob + littleEndian;
}

} // namespace robotlink::publickeyblob
