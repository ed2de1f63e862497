// The record layer of the handshake members and ExportKeyBlob's blob reading:
// record headers, MAC checks of decrypted bodies, taking parts of the receive
// buffer, the certificate's key and arbitrary public-key blobs. Input: a
// selector byte, a length word, then the record, the secret and the blob as chunks.

#include "fuzzinput.h"

#include "controlerror.h"
#include "cryptoprovider.h"
#include "handshake.h"
#include "publickeyblob.h"
#include "recordlayer.h"

using robotlink::ControlError;
using robotlink::CryptoProvider;
using robotlink::RecordLayer;
using robotlink::fuzz::FuzzInput;
using robotlink::fuzz::check;

namespace {

bool zeroSource(char *buffer, qsizetype length)
{
    std::fill(buffer, buffer + length, char(0x5A));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const quint8 selector = in.byte();
    const qint32 length = qint16(in.word());
    const QByteArray record = in.chunk();
    const QByteArray secret = in.chunk();
    const QByteArray blob = in.chunk();

    try {
        const qint32 announced = RecordLayer::bytesToLen(record);
        check(announced >= 0 && announced <= RecordLayer::MaxBody);
    } catch (const ControlError &error) {
        check(record.isEmpty() && error.code() == ControlError::Code::InvalidArgument);
    }

    RecordLayer layer;
    layer.setMacSecret(secret);
    layer.setSequences(quint32(selector) * 0x01010101u, quint32(selector));
    const quint32 before = layer.recvSequence();
    (void)layer.verifyMac(record);
    check(layer.recvSequence() == before + 1);
    // A body sealed by a peer with the same secret and counter checks out.
    RecordLayer peer;
    peer.setMacSecret(secret);
    peer.setSequences(layer.recvSequence(), 0);
    check(layer.verifyMac(peer.addMacData(record)));

    QByteArray buffer = record;
    try {
        const QByteArray part = RecordLayer::takeBufferPart(buffer, length);
        check(length >= 0 && part.size() + buffer.size() == record.size() && part + buffer == record);
    } catch (const ControlError &) {
        check(length < 0 && buffer == record);
    }

    try {
        const QByteArray key = robotlink::handshake::certToPublicKey(blob);
        check(key.isEmpty() || key.size() == 128);
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::InvalidArgument);
    }

    bool parsed = false;
    try {
        const auto key = robotlink::publickeyblob::parse(blob);
        check(key.modulus.size() == robotlink::publickeyblob::ModulusSize && (key.exponent & 1));
        parsed = true;
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::InvalidArgument);
    }
    if (parsed || selector & 1) {
        CryptoProvider crypto(&zeroSource);
        QByteArray master = secret;
        QByteArray readKey;
        QByteArray writeKey;
        try {
            const QByteArray encrypted =
                crypto.exportKeyBlob(master, readKey, writeKey, record, secret, blob);
            check(parsed && encrypted.size() == 128 && readKey.size() == 16 && writeKey.size() == 16);
        } catch (const ControlError &error) {
            // A refused blob changes nothing.
            check(!parsed && master == secret && readKey.isEmpty() && writeKey.isEmpty());
        }
    }
    return 0;
}
