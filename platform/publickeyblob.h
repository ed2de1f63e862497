#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace robotlink {

// The public-key blob that ExportKeyBlob accepts: the platform's layout for an
// RSA key-exchange public key. Numbers are little-endian.
//
//   offset  size  content
//        0     1  blob type, 0x06 (public key)
//        1     1  blob version, 0x02
//        2     2  reserved, 00 00
//        4     4  key algorithm, 0x0000A400 (RSA key exchange)
//        8     4  magic, the characters "RSA1"
//       12     4  modulus length in bits, 1024
//       16     4  public exponent, odd and at least 3
//       20   128  modulus, least significant byte first; its top bit is set
//
// Exactly 148 bytes. Any other blob (another type, algorithm or key size, a
// truncated or longer blob, an even modulus) is refused.
namespace publickeyblob {

inline constexpr qsizetype HeaderSize = 20;
inline constexpr qsizetype ModulusBits = 1024;
inline constexpr qsizetype ModulusSize = ModulusBits / 8;
inline constexpr qsizetype BlobSize = HeaderSize + ModulusSize;

struct RsaPublicKey {
    QByteArray modulus; // most significant byte first, ModulusSize bytes
    quint32 exponent = 0;
};

// Throws ControlError(InvalidArgument) naming what is wrong with the blob.
RsaPublicKey parse(const QByteArray &blob);

// The blob of a key; the modulus is given most significant byte first. Throws
// ControlError(InvalidArgument) for a key that parse would refuse.
QByteArray make(const QByteArray &modulus, quint32 exponent);

} // namespace publickeyblob
} // namespace robotlink
