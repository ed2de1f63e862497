// The secured mode's wire text: the hex helpers, key requests and the message
// decoding over arbitrary text and keys. Input: a selector byte, then the
// text, the first key and the second key as chunks.

#include "fuzzinput.h"

#include "controlerror.h"
#include "securecodec.h"

namespace codec = robotlink::securecodec;
using robotlink::ControlError;
using robotlink::fuzz::FuzzInput;
using robotlink::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const quint8 selector = in.byte();
    const QByteArray text = in.chunk();
    const QByteArray k1 = in.chunk();
    const QByteArray k2 = in.chunk();

    // Documented never to throw, and a request that checks out carries its key.
    const codec::DecodedKeyRequest request = codec::decodeKeyRequest(text);
    if (request.ok)
        check(request.key && request.key->size() == *request.announcedLength
              && codec::decodeKeyRequest(codec::buildKeyRequest(*request.key, *request.key, 0)).ok);

    check(codec::dScrample(codec::eScrample(text)) == text);
    check(codec::reverseString(codec::reverseString(text)) == text);
    check(codec::hexToBin(text).size() == (text.size() + 1) / 2);
    (void)codec::hextodecr(text);
    try {
        const qint16 value = codec::hextodec(text);
        check(value >= 0);
    } catch (const ControlError &error) {
        check(error.code() == ControlError::Code::Overflow);
    }
    const qint16 small = qint16(selector);
    check(codec::hextodecr(codec::hexfr(small)) == small);

    try {
        const QByteArray plain = codec::decodeMsg(text, k1, k2);
        check(plain.size() == (text.size() - 2) / 2 || text.isEmpty());
        // What decodes also encodes back from the start it named, when that start was valid.
        if (!k1.isEmpty() && k1.size() <= codec::MaxKeyLength && text.size() >= 2) {
            const qint16 start = codec::hextodecr(text.left(2));
            if (start >= 1 && start <= k1.size()) {
                const QByteArray again = codec::encodeMsg(plain, k1, k2, start);
                check(codec::decodeMsg(again, k1, k2) == plain);
            }
        }
    } catch (const ControlError &) {
    }
    try {
        const QByteArray plain = codec::decodeMsgDev(text, k1);
        if (!k1.isEmpty() && k1.size() <= codec::MaxKeyLength)
            check(codec::decodeMsgDev(codec::encodeMsgDev(plain, k1), k1) == plain);
    } catch (const ControlError &) {
    }
    return 0;
}
