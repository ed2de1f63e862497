#include "bytetext.h"
#include "controlerrortest.h"
#include "cryptoprovider.h"
#include "securecodec.h"

#include <QTest>

#include <set>

using robotlink::ControlError;
using robotlink::CryptoProvider;
namespace codec = robotlink::securecodec;

using robotlink::test::errorCodeOf;

using robotlink::test::bytes;

namespace {

// A fixed 64-byte key, so that tests that depend on particular bytes are deterministic.
QByteArray fixedKey(int multiplier, int offset)
{
    QByteArray out(64, Qt::Uninitialized);
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(i * multiplier + offset);
    return out;
}

QByteArray allByteValues()
{
    QByteArray out(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        out[i] = char(i);
    return out;
}

// The encoding written out step by step: one masked byte at a time through
// hexfr, the key position and counter advanced by hand, scrambled at the end.
QByteArray referenceEncode(const QByteArray &msg, const QByteArray &k1, const QByteArray &k2, int start)
{
    QByteArray pairs;
    int j = start;
    int counter = 0;
    for (const char m : msg) {
        const int v = uchar(k1[j - 1]) ^ uchar(m) ^ uchar(k2[j - 1]) ^ counter;
        pairs += codec::hexfr(qint16(v));
        j = j % k1.size() == 0 ? 1 : j + 1;
        counter = counter == 255 ? 0 : counter + 1;
    }
    return codec::hexfr(qint16(start)) + codec::eScrample(pairs);
}

} // namespace

class tst_SecureCodec : public QObject
{
    Q_OBJECT

private slots:
    void hexf_data();
    void hexf();
    void hextodec_data();
    void hextodec();
    void hextodecOverflows_data();
    void hextodecOverflows();
    void hexToBin_data();
    void hexToBin();
    void reverseString();
    void hexfr_data();
    void hexfr();
    void hexfrRejectsValuesBeyondTwoDigits();
    void hextodecr_data();
    void hextodecr();
    void hexfrAndHextodecrRoundTripEveryByte();
    void scramble_data();
    void scramble();
    void scrambleRoundTripsEveryLength();

    void keyRequestKnownBytes_data();
    void keyRequestKnownBytes();
    void keyRequestOfDefaultLengthRoundTrips();
    void changingCheckTextFailsRequest();
    void malformedRequestsFailCleanly_data();
    void malformedRequestsFailCleanly();
    void keyRequestKeyLengthLimits();
    void keyRequestForCallersKey();

    void encodeKnownBytes_data();
    void encodeKnownBytes();
    void encodeMatchesStepByStepEncoding_data();
    void encodeMatchesStepByStepEncoding();
    void tenBytesEncodeToTwentyTwoCharacters();
    void everyByteValueRoundTrips_data();
    void everyByteValueRoundTrips();
    void counterWrapsAfter255();
    void randomStartCoversKey();
    void emptyFirstKey();
    void encodeRejectsUnusableKeysAndStart();
    void decodeRejectsUnusableInput();
    void decodeToleratesBadStartAndDigits();
    void devVariantsRoundTrip();
};

void tst_SecureCodec::hexf_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("zero padded") << 0 << QByteArray("00");
    QTest::newRow("ten") << 10 << QByteArray("0A");
    QTest::newRow("fifteen") << 15 << QByteArray("0F");
    QTest::newRow("sixteen") << 16 << QByteArray("10");
    QTest::newRow("byte maximum") << 255 << QByteArray("FF");
    QTest::newRow("three digits") << 256 << QByteArray("100");
    QTest::newRow("largest") << 32767 << QByteArray("7FFF");
    QTest::newRow("minus one") << -1 << QByteArray("FFFF");
    QTest::newRow("smallest") << -32768 << QByteArray("8000");
}

void tst_SecureCodec::hexf()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(codec::hexf(qint16(value)), text);
}

void tst_SecureCodec::hextodec_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("lower case") << QByteArray("ff") << 255;
    QTest::newRow("upper case") << QByteArray("FF") << 255;
    QTest::newRow("bad last digit") << QByteArray("1G") << 0;
    QTest::newRow("bad first digit") << QByteArray("G1") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("largest") << QByteArray("7FFF") << 32767;
    QTest::newRow("leading zeros") << QByteArray("000000000000000000007f") << 127;
    QTest::newRow("bad character beats overflow") << QByteArray("FFFFFFFF-") << 0;
    QTest::newRow("space") << QByteArray(" 1") << 0;
}

void tst_SecureCodec::hextodec()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(int(codec::hextodec(text)), value);
}

void tst_SecureCodec::hextodecOverflows_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("32768") << QByteArray("8000");
    QTest::newRow("four F") << QByteArray("FFFF");
    QTest::newRow("five digits") << QByteArray("10000");
    QTest::newRow("far beyond any integer") << QByteArray(40, 'F');
}

void tst_SecureCodec::hextodecOverflows()
{
    QFETCH(QByteArray, text);
    QCOMPARE(errorCodeOf([&] { codec::hextodec(text); }), ControlError::Code::Overflow);
}

void tst_SecureCodec::hexToBin_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("bin");

    QTest::newRow("odd last digit alone") << QByteArray("414") << bytes({0x41, 0x04});
    QTest::newRow("pairs") << QByteArray("4142ff") << bytes({0x41, 0x42, 0xFF});
    QTest::newRow("empty") << QByteArray("") << QByteArray();
    QTest::newRow("parse stops at bad digit") << QByteArray("1G") << bytes({0x01});
    QTest::newRow("unparsable pair") << QByteArray("G1zz0a") << bytes({0x00, 0x00, 0x0A});
}

void tst_SecureCodec::hexToBin()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, bin);
    QCOMPARE(codec::hexToBin(hex), bin);
}

void tst_SecureCodec::reverseString()
{
    QCOMPARE(codec::reverseString("abc"), QByteArray("cba"));
    QCOMPARE(codec::reverseString(""), QByteArray(""));
    QCOMPARE(codec::reverseString(bytes({0x00, 0xFF, 0x10})), bytes({0x10, 0xFF, 0x00}));
}

void tst_SecureCodec::hexfr_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("0x3A") << 0x3A << QByteArray("A3");
    QTest::newRow("five") << 5 << QByteArray("50");
    QTest::newRow("sixteen") << 16 << QByteArray("01");
    QTest::newRow("zero") << 0 << QByteArray("00");
    QTest::newRow("byte maximum") << 255 << QByteArray("FF");
}

void tst_SecureCodec::hexfr()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(codec::hexfr(qint16(value)), text);
}

void tst_SecureCodec::hexfrRejectsValuesBeyondTwoDigits()
{
    QCOMPARE(errorCodeOf([] { codec::hexfr(256); }), ControlError::Code::Overflow);
    QCOMPARE(errorCodeOf([] { codec::hexfr(-1); }), ControlError::Code::Overflow);
}

void tst_SecureCodec::hextodecr_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("A1") << QByteArray("A1") << 0x1A;
    QTest::newRow("lower case") << QByteArray("a1") << 0x1A;
    QTest::newRow("A3") << QByteArray("A3") << 0x3A;
    QTest::newRow("one character is the high digit") << QByteArray("A") << 0xA0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("bad first") << QByteArray("G1") << 0;
    QTest::newRow("bad last") << QByteArray("1G") << 0;
    QTest::newRow("three characters") << QByteArray("123") << 0;
}

void tst_SecureCodec::hextodecr()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(int(codec::hextodecr(text)), value);
}

void tst_SecureCodec::hexfrAndHextodecrRoundTripEveryByte()
{
    for (int v = 0; v < 256; ++v)
        QCOMPARE(int(codec::hextodecr(codec::hexfr(qint16(v)))), v);
}

void tst_SecureCodec::scramble_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("scrambled");

    QTest::newRow("six") << QByteArray("ABCDEF") << QByteArray("BDFACE");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("one") << QByteArray("A") << QByteArray("A");
    QTest::newRow("two") << QByteArray("AB") << QByteArray("BA");
    QTest::newRow("odd length keeps last odd character last") << QByteArray("ABCDE") << QByteArray("BDACE");
}

void tst_SecureCodec::scramble()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, scrambled);
    QCOMPARE(codec::eScrample(plain), scrambled);
    QCOMPARE(codec::dScrample(scrambled), plain);
}

void tst_SecureCodec::scrambleRoundTripsEveryLength()
{
    const QByteArray text = "0123456789ABCDEFGHIJ";
    for (int n = 0; n <= text.size(); ++n) {
        const QByteArray t = text.left(n);
        QCOMPARE(codec::dScrample(codec::eScrample(t)), t);
        QCOMPARE(codec::eScrample(codec::dScrample(t)), t);
    }
}

void tst_SecureCodec::keyRequestKnownBytes_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<QByteArray>("request");

    // key 01 02, mask 10 20: length byte 2 ^ 82 = 80; masked key 01^10 22^02 (r even)
    // or 01^20 02^10 (r odd, mask mirrored); r; mask ^ r; then "verifiedConnection"
    // XORed with 01 02 01 02 ... and the counter 00 01 02 ...: 76^01^00 = 77, 65^02^01 = 66, ...
    const QByteArray check = "77667168636E62614A646567686C7B647E7D";
    QTest::newRow("r even") << 4 << QByteArray("80112204142477667168636E62614A646567686C7B647E7D");
    QTest::newRow("r odd") << 3 << QByteArray("802112031323") + check;
}

void tst_SecureCodec::keyRequestKnownBytes()
{
    QFETCH(int, r);
    QFETCH(QByteArray, request);

    const QByteArray key = bytes({0x01, 0x02});
    QCOMPARE(codec::buildKeyRequest(key, bytes({0x10, 0x20}), quint8(r)), request);

    const codec::DecodedKeyRequest decoded = codec::decodeKeyRequest(request);
    QVERIFY(decoded.ok);
    QCOMPARE(decoded.announcedLength, std::optional<quint8>(2));
    QCOMPARE(decoded.key, std::optional<QByteArray>(key));
}

void tst_SecureCodec::keyRequestOfDefaultLengthRoundTrips()
{
    CryptoProvider provider;
    const codec::KeyRequest request = codec::makeKeyRequest(provider, 64);
    QCOMPARE(request.key.size(), 64);
    QCOMPARE(request.text.size(), 296);
    QVERIFY(std::all_of(request.text.begin(), request.text.end(),
                        [](char c) { return QByteArray("0123456789ABCDEF").contains(c); }));

    const codec::DecodedKeyRequest decoded = codec::decodeKeyRequest(request.text);
    QVERIFY(decoded.ok);
    QCOMPARE(decoded.announcedLength, std::optional<quint8>(64));
    QCOMPARE(decoded.key, std::optional<QByteArray>(request.key));

    // Requests arrive in either case.
    QVERIFY(codec::decodeKeyRequest(request.text.toLower()).ok);

    // Fresh key, mask and r each time.
    const codec::KeyRequest other = codec::makeKeyRequest(provider, 64);
    QVERIFY(other.key != request.key);
    QVERIFY(other.text != request.text);
}

void tst_SecureCodec::changingCheckTextFailsRequest()
{
    CryptoProvider provider;
    const codec::KeyRequest request = codec::makeKeyRequest(provider, 64);

    for (qsizetype pos = request.text.size() - 36; pos < request.text.size(); ++pos) {
        QByteArray tampered = request.text;
        tampered[pos] = tampered[pos] == '0' ? '1' : '0';
        const codec::DecodedKeyRequest decoded = codec::decodeKeyRequest(tampered);
        QVERIFY2(!decoded.ok, qPrintable(QString("position %1").arg(pos)));
        // The key sits before the check text and is still handed back.
        QCOMPARE(decoded.key, std::optional<QByteArray>(request.key));
    }
}

void tst_SecureCodec::malformedRequestsFailCleanly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("announcedLength"); // -1: no length byte read
    QTest::addColumn<int>("keyLength");       // -1: no key extracted

    const QByteArray good = codec::buildKeyRequest(fixedKey(3, 1), fixedKey(5, 7), 9);
    auto withLengthByte = [&good](int k) { return codec::hexf(qint16(k ^ 0x82)) + good.mid(2); };

    QTest::newRow("empty") << QByteArray() << -1 << -1;
    QTest::newRow("odd length") << good.left(good.size() - 1) << -1 << -1;
    QTest::newRow("one character") << QByteArray("8") << -1 << -1;
    QTest::newRow("length byte only") << good.left(2) << 64 << -1;
    QTest::newRow("truncated in the key") << good.left(100) << 64 << -1;
    QTest::newRow("truncated before the check text") << good.left(4 * 64 + 4) << 64 << -1;
    QTest::newRow("truncated in the check text") << good.left(good.size() - 10) << 64 << 64;
    QTest::newRow("trailing bytes") << good + "00" << 64 << 64;
    QTest::newRow("announces more than carried") << withLengthByte(200) << 200 << -1;
    QTest::newRow("announces one more than fits") << withLengthByte(73) << 73 << -1;
    QTest::newRow("announces the most that fits") << withLengthByte(72) << 72 << 72;
    QTest::newRow("announces less") << withLengthByte(10) << 10 << 10;
    QTest::newRow("announces zero") << withLengthByte(0) << 0 << 0;
    QTest::newRow("announces zero, nothing else") << QByteArray("82") << 0 << -1;
    QTest::newRow("non-hex pair in check text") << good.left(good.size() - 2) + "ZZ" << 64 << 64;
    QTest::newRow("all non-hex") << QByteArray(296, 'Z') << 0x82 << -1;
}

void tst_SecureCodec::malformedRequestsFailCleanly()
{
    QFETCH(QByteArray, text);
    QFETCH(int, announcedLength);
    QFETCH(int, keyLength);

    const codec::DecodedKeyRequest decoded = codec::decodeKeyRequest(text);
    QVERIFY(!decoded.ok);
    QCOMPARE(decoded.announcedLength.has_value(), announcedLength >= 0);
    if (announcedLength >= 0)
        QCOMPARE(int(*decoded.announcedLength), announcedLength);
    QCOMPARE(decoded.key.has_value(), keyLength >= 0);
    if (keyLength >= 0)
        QCOMPARE(decoded.key->size(), keyLength);
}

void tst_SecureCodec::keyRequestKeyLengthLimits()
{
    CryptoProvider provider;
    for (const int k : {1, 16, 255}) {
        const codec::KeyRequest request = codec::makeKeyRequest(provider, k);
        QCOMPARE(request.text.size(), 4 * k + 40);
        const codec::DecodedKeyRequest decoded = codec::decodeKeyRequest(request.text);
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.key, std::optional<QByteArray>(request.key));
    }

    const auto invalid = ControlError::Code::InvalidArgument;
    QCOMPARE(errorCodeOf([&] { codec::makeKeyRequest(provider, 256); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::makeKeyRequest(provider, 0); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::makeKeyRequest(provider, -5); }), invalid);
    QCOMPARE(errorCodeOf([] { codec::buildKeyRequest(QByteArray(256, 'k'), QByteArray(256, 'm'), 0); }), invalid);
    QCOMPARE(errorCodeOf([] { codec::buildKeyRequest({}, {}, 0); }), invalid);
    QCOMPARE(errorCodeOf([] { codec::buildKeyRequest("key", "ma", 0); }), invalid);
}

void tst_SecureCodec::keyRequestForCallersKey()
{
    CryptoProvider provider;
    const QByteArray key = "a key chosen by the caller";
    const codec::KeyRequest first = codec::makeKeyRequest(provider, key);
    const codec::KeyRequest second = codec::makeKeyRequest(provider, key);
    QCOMPARE(first.key, key);
    QVERIFY(first.text != second.text); // the mask is random
    QCOMPARE(codec::decodeKeyRequest(first.text).key, std::optional<QByteArray>(key));
    QVERIFY(codec::decodeKeyRequest(second.text).ok);
}

void tst_SecureCodec::encodeKnownBytes_data()
{
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<int>("start");
    QTest::addColumn<QByteArray>("text");

    // k1 01 02 03, k2 10 20 30. From position 2: 'A' 41^02^20^00 = 63 -> "36",
    // 'B' 42^03^30^01 = 70 -> "07", then back to position 1: 'C' 43^01^10^02 = 50 -> "05".
    // Prefix hexfr(2) = "20"; "360705" scrambles to "675" + "300".
    QTest::newRow("wraps to first key position") << QByteArray("ABC") << 2 << QByteArray("20675300");
    QTest::newRow("two bytes") << QByteArray("AB") << 2 << QByteArray("206730");
    QTest::newRow("empty message") << QByteArray() << 3 << QByteArray("30");
}

void tst_SecureCodec::encodeKnownBytes()
{
    QFETCH(QByteArray, msg);
    QFETCH(int, start);
    QFETCH(QByteArray, text);

    const QByteArray k1 = bytes({0x01, 0x02, 0x03});
    const QByteArray k2 = bytes({0x10, 0x20, 0x30});
    QCOMPARE(codec::encodeMsg(msg, k1, k2, start), text);
    QCOMPARE(codec::decodeMsg(text, k1, k2), msg);
}

void tst_SecureCodec::encodeMatchesStepByStepEncoding_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<int>("msgLength");

    for (const int k : {1, 2, 3, 16, 63, 64, 65, 200, 255}) {
        for (const int n : {0, 1, 255, 256, 257, 1000, 5000})
            QTest::addRow("key %d, message %d", k, n) << k << n;
    }
}

void tst_SecureCodec::encodeMatchesStepByStepEncoding()
{
    QFETCH(int, keyLength);
    QFETCH(int, msgLength);

    CryptoProvider provider;
    const QByteArray k1 = provider.randomBytes2(keyLength);
    // A second key longer than the first: only its first keyLength bytes count.
    const QByteArray k2 = provider.randomBytes2(keyLength + 3);
    const QByteArray msg = provider.randomBytes2(msgLength);

    for (const int start : {1, (keyLength + 1) / 2, keyLength}) {
        const QByteArray text = codec::encodeMsg(msg, k1, k2, start);
        QCOMPARE(text, referenceEncode(msg, k1, k2, start));
        QCOMPARE(codec::decodeMsg(text, k1, k2), msg);
        QCOMPARE(codec::decodeMsg(text, k1, k2.left(keyLength)), msg);
    }
}

void tst_SecureCodec::tenBytesEncodeToTwentyTwoCharacters()
{
    CryptoProvider client;
    CryptoProvider listener;
    const QByteArray clientKey = client.randomBytes2(64);
    const QByteArray listenerKey = listener.randomBytes2(64);
    const QByteArray msg = "0123456789";

    const QByteArray text = codec::encodeMsg(msg, clientKey, listenerKey, client);
    QCOMPARE(text.size(), 22);
    QCOMPARE(codec::decodeMsg(text, clientKey, listenerKey), msg);
}

void tst_SecureCodec::everyByteValueRoundTrips_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<int>("start");

    QTest::newRow("key 1") << 1 << 1;
    QTest::newRow("key 64, start 1") << 64 << 1;
    QTest::newRow("key 64, start 64") << 64 << 64;
    QTest::newRow("key 255, start 1") << 255 << 1;
    QTest::newRow("key 255, start 255") << 255 << 255;
}

void tst_SecureCodec::everyByteValueRoundTrips()
{
    QFETCH(int, keyLength);
    QFETCH(int, start);

    CryptoProvider provider;
    const QByteArray k1 = provider.randomBytes2(keyLength);
    const QByteArray k2 = provider.randomBytes2(keyLength);
    const QByteArray msg = allByteValues().repeated(3);

    const QByteArray text = codec::encodeMsg(msg, k1, k2, start);
    QCOMPARE(text.size(), 2 + 2 * msg.size());
    QCOMPARE(text.left(2), codec::hexfr(qint16(start)));
    QCOMPARE(codec::decodeMsg(text, k1, k2), msg);
}

void tst_SecureCodec::counterWrapsAfter255()
{
    // Equal keys cancel, so a message of zero bytes encodes the counter itself.
    const QByteArray key = "same on both sides";
    const int n = 600;
    const QByteArray text = codec::encodeMsg(QByteArray(n, '\0'), key, key, 1);
    const QByteArray pairs = codec::dScrample(text.mid(2));
    for (int i = 0; i < n; ++i)
        QCOMPARE(int(codec::hextodecr(pairs.mid(2 * i, 2))), i % 256);
}

void tst_SecureCodec::randomStartCoversKey()
{
    CryptoProvider provider;
    const QByteArray k1 = provider.randomBytes2(16);
    const QByteArray k2 = provider.randomBytes2(16);
    std::set<int> starts;
    for (int i = 0; i < 400; ++i) {
        const QByteArray text = codec::encodeMsg("same message", k1, k2, provider);
        const int start = codec::hextodecr(text.left(2));
        QVERIFY(start >= 1 && start <= 16);
        starts.insert(start);
        QCOMPARE(codec::decodeMsg(text, k1, k2), QByteArray("same message"));
    }
    QCOMPARE(starts.size(), size_t(16));
}

void tst_SecureCodec::emptyFirstKey()
{
    CryptoProvider provider;
    QCOMPARE(codec::encodeMsg("data", {}, "anything", 1), QByteArray());
    QCOMPARE(codec::encodeMsg("data", {}, {}, provider), QByteArray());
    QCOMPARE(codec::encodeMsgDev("data", {}), QByteArray());

    QCOMPARE(errorCodeOf([] { codec::decodeMsg("10A0B0", {}, "key"); }), ControlError::Code::DivisionByZero);
    QCOMPARE(errorCodeOf([] { codec::decodeMsg("", {}, {}); }), ControlError::Code::DivisionByZero);
    QCOMPARE(errorCodeOf([] { codec::decodeMsgDev("A0B0", {}); }), ControlError::Code::DivisionByZero);
}

void tst_SecureCodec::encodeRejectsUnusableKeysAndStart()
{
    const auto invalid = ControlError::Code::InvalidArgument;
    const QByteArray key(64, 'k');
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", key, key.left(63), 1); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", key, {}, 1); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", key, key, 0); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", key, key, 65); }), invalid);
    const QByteArray longKey(256, 'k');
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", longKey, longKey, 1); }), invalid);
    CryptoProvider provider;
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", longKey, longKey, provider); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::encodeMsg("data", key, key.left(10), provider); }), invalid);
}

void tst_SecureCodec::decodeRejectsUnusableInput()
{
    const auto invalid = ControlError::Code::InvalidArgument;
    const QByteArray key(64, 'k');
    const QByteArray text = codec::encodeMsg("data", key, key, 5);
    QCOMPARE(errorCodeOf([&] { codec::decodeMsg(text, key, key.left(63)); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::decodeMsg(text, key, {}); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::decodeMsg(text.chopped(1), key, key); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::decodeMsg("1", key, key); }), invalid);
    QCOMPARE(errorCodeOf([&] { codec::decodeMsgDev("ABC", key); }), invalid);
}

void tst_SecureCodec::decodeToleratesBadStartAndDigits()
{
    const QByteArray k1 = fixedKey(7, 3);
    const QByteArray k2 = fixedKey(11, 5);
    const QByteArray msg = "the first position is used when the prefix is unusable";
    const QByteArray fromFirst = codec::encodeMsg(msg, k1, k2, 1);

    // A start prefix of 0, beyond the key, or not hexadecimal means position 1.
    for (const QByteArray &prefix : {QByteArray("00"), codec::hexfr(65), QByteArray("FF"), QByteArray("ZZ")})
        QCOMPARE(codec::decodeMsg(prefix + fromFirst.mid(2), k1, k2), msg);
    QCOMPARE(codec::decodeMsg("", k1, k2), QByteArray());

    // Lower-case digits read as upper-case ones.
    const QByteArray text = codec::encodeMsg(msg, k1, k2, 17);
    QCOMPARE(codec::decodeMsg(text.toLower(), k1, k2), msg);

    // One bad digit zeroes its whole pair and nothing else: the same as writing "00" there.
    const qsizetype n = msg.size();
    for (const qsizetype pos : {qsizetype(2), 2 + n / 2, 2 + n, 1 + 2 * n}) {
        QByteArray bad = text;
        bad[pos] = 'x';
        QByteArray zeroPair = text;
        const qsizetype pair = (pos - 2) % n;
        zeroPair[2 + pair] = '0';
        zeroPair[2 + n + pair] = '0';
        const QByteArray decoded = codec::decodeMsg(bad, k1, k2);
        QCOMPARE(decoded, codec::decodeMsg(zeroPair, k1, k2));
        QCOMPARE(decoded.size(), n);
        QVERIFY(decoded != msg);
        QCOMPARE(decoded.left(pair) + decoded.mid(pair + 1), msg.left(pair) + msg.mid(pair + 1));
    }
}

void tst_SecureCodec::devVariantsRoundTrip()
{
    // 'A' 41^01^00 = 40 -> "04", 'B' 42^02^01 = 41 -> "14"; "0414" scrambles to "44" + "01".
    QCOMPARE(codec::encodeMsgDev("AB", bytes({0x01, 0x02})), QByteArray("4401"));
    QCOMPARE(codec::decodeMsgDev("4401", bytes({0x01, 0x02})), QByteArray("AB"));

    CryptoProvider provider;
    const QByteArray msg = allByteValues().repeated(2);
    for (const int k : {1, 7, 64, 255, 300}) {
        const QByteArray key = provider.randomBytes2(k);
        const QByteArray text = codec::encodeMsgDev(msg, key);
        QCOMPARE(text.size(), 2 * msg.size());
        QCOMPARE(text, referenceEncode(msg, key, QByteArray(k, '\0'), 1).mid(2));
        QCOMPARE(codec::decodeMsgDev(text, key), msg);
    }
}

QTEST_APPLESS_MAIN(tst_SecureCodec)
#include "tst_securecodec.moc"
