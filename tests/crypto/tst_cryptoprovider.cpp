#include "controlerrortest.h"
#include "cryptoprovider.h"

#include <QCryptographicHash>
#include <QTest>

#include <algorithm>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using robotlink::ControlError;
using robotlink::CryptoProvider;
using KeySlot = robotlink::CryptoProvider::KeySlot;

using robotlink::test::errorCodeOf;

namespace {

bool failingSource(char *, qsizetype)
{
    return false;
}

bool constantSource(char *buffer, qsizetype length)
{
    std::fill_n(buffer, length, char(0xAB));
    return true;
}

// The all-ones draw always falls in the rejected top range, whatever the bound.
bool saturatedSource(char *buffer, qsizetype length)
{
    std::fill_n(buffer, length, char(0xFF));
    return true;
}

// Counts its calls; byte k of a call's fill is the call's number plus k, so
// that draws from different fills differ.
int countedCalls = 0;
bool countingSource(char *buffer, qsizetype length)
{
    ++countedCalls;
    for (qsizetype k = 0; k < length; ++k)
        buffer[k] = char(countedCalls + k);
    return true;
}

} // namespace

class tst_CryptoProvider : public QObject
{
    Q_OBJECT

private slots:
    void md5_data();
    void md5();
    void md5MatchesIndependentDigestAcrossBlockBoundaries();

    void rc4KeyStream_data();
    void rc4KeyStream();
    void createKeyKeysWithDigestOfHashData();
    void rc4SplitCallsContinueOneStream_data();
    void rc4SplitCallsContinueOneStream();
    void rc4DirectionsKeepSeparateStreams();
    void createKeyRestartsStream();
    void withoutKeyDataComesBackUnchanged();
    void setKeyRejectsLengthsOutsideRc4();

    void randomBytesHaveAskedLength_data();
    void randomBytesHaveAskedLength();
    void randomBytesDifferBetweenCalls();
    void negativeLengthIsInvalidArgument();
    void kernelBytesReplacePrefill();
    void prefillStandsWhenKernelFails();
    void randomBelowStaysInRange();
    void randomBelowFetchesKernelBytesAPoolAtATime();
};

void tst_CryptoProvider::md5_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("digestHex");

    // The test suite of RFC 1321.
    QTest::newRow("empty") << QByteArray("") << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest")
                                    << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("alphanumerics")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("eight times 1234567890")
        << QByteArray("1234567890").repeated(8) << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
}

void tst_CryptoProvider::md5()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, digestHex);

    const QByteArray digest = CryptoProvider::md5(input);
    QCOMPARE(digest.size(), 16);
    QCOMPARE(digest.toHex(), digestHex);
}

void tst_CryptoProvider::md5MatchesIndependentDigestAcrossBlockBoundaries()
{
    // Binary input with zero bytes, at every length around the 64-byte block and padding limits.
    QByteArray input;
    for (int length = 0; length <= 130; ++length) {
        QCOMPARE(CryptoProvider::md5(input), QCryptographicHash::hash(input, QCryptographicHash::Md5));
        input.append(char((length * 37) % 256));
    }
}

void tst_CryptoProvider::rc4KeyStream_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("keyStream");

    // RFC 6229, section 2: key stream bytes at the given offsets.
    QTest::newRow("40-bit key, offset 0") << QByteArray::fromHex("0102030405") << 0 << QByteArray::fromHex("b2396305f03dc027ccc3524a0a1118a8");
    QTest::newRow("40-bit key, offset 16") << QByteArray::fromHex("0102030405") << 16 << QByteArray::fromHex("6982944f18fc82d589c403a47a0d0919");
    QTest::newRow("40-bit key, offset 240") << QByteArray::fromHex("0102030405") << 240 << QByteArray::fromHex("28cb1132c96ce286421dcaadb8b69eae");
    QTest::newRow("40-bit key, offset 256") << QByteArray::fromHex("0102030405") << 256 << QByteArray::fromHex("1cfcf62b03eddb641d77dfcf7f8d8c93");
    QTest::newRow("40-bit key, offset 1520") << QByteArray::fromHex("0102030405") << 1520 << QByteArray::fromHex("3294f744d8f9790507e70f62e5bbceea");
    QTest::newRow("40-bit key, offset 1536") << QByteArray::fromHex("0102030405") << 1536 << QByteArray::fromHex("d8729db41882259bee4f825325f5a130");
    QTest::newRow("40-bit key, offset 4080") << QByteArray::fromHex("0102030405") << 4080 << QByteArray::fromHex("068326a2118416d21f9d04b2cd1ca050");
    QTest::newRow("40-bit key, offset 4096") << QByteArray::fromHex("0102030405") << 4096 << QByteArray::fromHex("ff25b58995996707e51fbdf08b34d875");
    QTest::newRow("56-bit key, offset 0") << QByteArray::fromHex("01020304050607") << 0 << QByteArray::fromHex("293f02d47f37c9b633f2af5285feb46b");
    QTest::newRow("56-bit key, offset 16") << QByteArray::fromHex("01020304050607") << 16 << QByteArray::fromHex("e620f1390d19bd84e2e0fd752031afc1");
    QTest::newRow("56-bit key, offset 240") << QByteArray::fromHex("01020304050607") << 240 << QByteArray::fromHex("914f02531c9218810df60f67e338154c");
    QTest::newRow("56-bit key, offset 256") << QByteArray::fromHex("01020304050607") << 256 << QByteArray::fromHex("d0fdb583073ce85ab83917740ec011d5");
    QTest::newRow("56-bit key, offset 1520") << QByteArray::fromHex("01020304050607") << 1520 << QByteArray::fromHex("d2aa902bd42d0d7cfd340cd45810529f");
    QTest::newRow("56-bit key, offset 1536") << QByteArray::fromHex("01020304050607") << 1536 << QByteArray::fromHex("78b272c96e42eab4c60bd914e39d06e3");
    QTest::newRow("56-bit key, offset 4080") << QByteArray::fromHex("01020304050607") << 4080 << QByteArray::fromHex("f3172ceffc3b3d997c85ccd5af1a950c");
    QTest::newRow("56-bit key, offset 4096") << QByteArray::fromHex("01020304050607") << 4096 << QByteArray::fromHex("e74b0b9731227fd37c0ec08a47ddd8b8");
    QTest::newRow("64-bit key, offset 0") << QByteArray::fromHex("0102030405060708") << 0 << QByteArray::fromHex("97ab8a1bf0afb96132f2f67258da15a8");
    QTest::newRow("64-bit key, offset 16") << QByteArray::fromHex("0102030405060708") << 16 << QByteArray::fromHex("8263efdb45c4a18684ef87e6b19e5b09");
    QTest::newRow("64-bit key, offset 240") << QByteArray::fromHex("0102030405060708") << 240 << QByteArray::fromHex("9636ebc9841926f4f7d1f362bddf6e18");
    QTest::newRow("64-bit key, offset 256") << QByteArray::fromHex("0102030405060708") << 256 << QByteArray::fromHex("d0a990ff2c05fef5b90373c9ff4b870a");
    QTest::newRow("64-bit key, offset 1520") << QByteArray::fromHex("0102030405060708") << 1520 << QByteArray::fromHex("1fe8986713f07c3d9ae1c163ff8cf9d3");
    QTest::newRow("64-bit key, offset 1536") << QByteArray::fromHex("0102030405060708") << 1536 << QByteArray::fromHex("8369e1a965610be887fbd0c79162aafb");
    QTest::newRow("64-bit key, offset 4080") << QByteArray::fromHex("0102030405060708") << 4080 << QByteArray::fromHex("d5fa5a3469d29aaaf83d23589db8c85b");
    QTest::newRow("64-bit key, offset 4096") << QByteArray::fromHex("0102030405060708") << 4096 << QByteArray::fromHex("3fb46e2c8f0f068edce8cdcd7dfc5862");
    QTest::newRow("80-bit key, offset 0") << QByteArray::fromHex("0102030405060708090a") << 0 << QByteArray::fromHex("ede3b04643e586cc907dc21851709902");
    QTest::newRow("80-bit key, offset 16") << QByteArray::fromHex("0102030405060708090a") << 16 << QByteArray::fromHex("03516ba78f413beb223aa5d4d2df6711");
    QTest::newRow("80-bit key, offset 240") << QByteArray::fromHex("0102030405060708090a") << 240 << QByteArray::fromHex("3cfd6cb58ee0fdde640176ad0000044d");
    QTest::newRow("80-bit key, offset 256") << QByteArray::fromHex("0102030405060708090a") << 256 << QByteArray::fromHex("48532b21fb6079c9114c0ffd9c04a1ad");
    QTest::newRow("80-bit key, offset 1520") << QByteArray::fromHex("0102030405060708090a") << 1520 << QByteArray::fromHex("bdae85924b3cb1d0a2e33a30c6d79599");
    QTest::newRow("80-bit key, offset 1536") << QByteArray::fromHex("0102030405060708090a") << 1536 << QByteArray::fromHex("8a0feddbac865a09bcd127fb562ed60a");
    QTest::newRow("80-bit key, offset 4080") << QByteArray::fromHex("0102030405060708090a") << 4080 << QByteArray::fromHex("1f135ed14ce60a91369d2322bef25e3c");
    QTest::newRow("80-bit key, offset 4096") << QByteArray::fromHex("0102030405060708090a") << 4096 << QByteArray::fromHex("08b6be45124a43e2eb77953f84dc8553");
    QTest::newRow("128-bit key, offset 0") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 0 << QByteArray::fromHex("9ac7cc9a609d1ef7b2932899cde41b97");
    QTest::newRow("128-bit key, offset 16") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 16 << QByteArray::fromHex("5248c4959014126a6e8a84f11d1a9e1c");
    QTest::newRow("128-bit key, offset 240") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 240 << QByteArray::fromHex("065902e4b620f6cc36c8589f66432f2b");
    QTest::newRow("128-bit key, offset 256") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 256 << QByteArray::fromHex("d39d566bc6bce3010768151549f3873f");
    QTest::newRow("128-bit key, offset 1520") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 1520 << QByteArray::fromHex("b40110c4190b5622a96116b0017ed297");
    QTest::newRow("128-bit key, offset 1536") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 1536 << QByteArray::fromHex("ffa0b514647ec04f6306b892ae661181");
    QTest::newRow("128-bit key, offset 4080") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 4080 << QByteArray::fromHex("ff38265c1642c1abe8d3c2fe5e572bf8");
    QTest::newRow("128-bit key, offset 4096") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10") << 4096 << QByteArray::fromHex("a36a4c301ae8ac13610ccbc12256cacc");
    QTest::newRow("192-bit key, offset 0") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 0 << QByteArray::fromHex("0595e57fe5f0bb3c706edac8a4b2db11");
    QTest::newRow("192-bit key, offset 16") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 16 << QByteArray::fromHex("dfde31344a1af769c74f070aee9e2326");
    QTest::newRow("192-bit key, offset 240") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 240 << QByteArray::fromHex("b06b9b1e195d13d8f4a7995c4553ac05");
    QTest::newRow("192-bit key, offset 256") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 256 << QByteArray::fromHex("6bd2378ec341c9a42f37ba79f88a32ff");
    QTest::newRow("192-bit key, offset 1520") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 1520 << QByteArray::fromHex("96c248610aadedfeaf8978c03de8205a");
    QTest::newRow("192-bit key, offset 1536") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 1536 << QByteArray::fromHex("0e317b3d1c73b9e9a4688f296d133a19");
    QTest::newRow("192-bit key, offset 4080") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 4080 << QByteArray::fromHex("29a0b8aed54a132324c62e423f54b4c8");
    QTest::newRow("192-bit key, offset 4096") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718") << 4096 << QByteArray::fromHex("3cb0f3b5020a98b82af9fe154484a168");
    QTest::newRow("256-bit key, offset 0") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 0 << QByteArray::fromHex("eaa6bd25880bf93d3f5d1e4ca2611d91");
    QTest::newRow("256-bit key, offset 16") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 16 << QByteArray::fromHex("cfa45c9f7e714b54bdfa80027cb14380");
    QTest::newRow("256-bit key, offset 240") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 240 << QByteArray::fromHex("114ae344ded71b35f2e60febad727fd8");
    QTest::newRow("256-bit key, offset 256") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 256 << QByteArray::fromHex("02e1e7056b0f623900496422943e97b6");
    QTest::newRow("256-bit key, offset 1520") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 1520 << QByteArray::fromHex("40f250b26d1f096a4afd4c340a588815");
    QTest::newRow("256-bit key, offset 1536") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 1536 << QByteArray::fromHex("3e34135c79db010200767651cf263073");
    QTest::newRow("256-bit key, offset 4080") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 4080 << QByteArray::fromHex("a13a7c79c7e119b5ab0296ab28c300b9");
    QTest::newRow("256-bit key, offset 4096") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20") << 4096 << QByteArray::fromHex("f3e4c0a2e02d1d01f7f0a74618af2b48");
}

void tst_CryptoProvider::rc4KeyStream()
{
    QFETCH(QByteArray, key);
    QFETCH(int, offset);
    QFETCH(QByteArray, keyStream);

    // Zero bytes encrypt to the key stream; both directions run the same cipher.
    CryptoProvider provider;
    provider.setKey(KeySlot::Write, key);
    provider.setKey(KeySlot::Read, key);
    const QByteArray zeros(offset + keyStream.size(), '\0');
    QCOMPARE(provider.rc4Encrypt(zeros).mid(offset).toHex(), keyStream.toHex());
    QCOMPARE(provider.rc4Decrypt(zeros).mid(offset).toHex(), keyStream.toHex());
}

void tst_CryptoProvider::createKeyKeysWithDigestOfHashData()
{
    const QByteArray hashData = QByteArray("master") + '0' + QByteArray(32, '\x5a');
    const QByteArray text = "rr1-3--0--2-ss1";

    CryptoProvider derived;
    derived.createKey(KeySlot::Write, hashData);
    CryptoProvider direct;
    direct.setKey(KeySlot::Write, QCryptographicHash::hash(hashData, QCryptographicHash::Md5));

    const QByteArray ciphertext = derived.rc4Encrypt(text);
    QVERIFY(ciphertext != text);
    QCOMPARE(ciphertext, direct.rc4Encrypt(text));
}

void tst_CryptoProvider::rc4SplitCallsContinueOneStream_data()
{
    QTest::addColumn<int>("split");

    QTest::newRow("empty first part") << 0;
    QTest::newRow("one byte first") << 1;
    QTest::newRow("odd split") << 7;
    QTest::newRow("halves") << 150;
    QTest::newRow("one byte last") << 299;
    QTest::newRow("empty last part") << 300;
}

void tst_CryptoProvider::rc4SplitCallsContinueOneStream()
{
    QFETCH(int, split);

    QByteArray text(300, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = char(i * 7);

    for (const KeySlot slot : {KeySlot::Write, KeySlot::Read}) {
        auto crypt = [slot](CryptoProvider &p, const QByteArray &data) {
            return slot == KeySlot::Write ? p.rc4Encrypt(data) : p.rc4Decrypt(data);
        };
        CryptoProvider whole;
        whole.createKey(slot, "session key");
        CryptoProvider parts;
        parts.createKey(slot, "session key");

        const QByteArray once = crypt(whole, text);
        QByteArray twice = crypt(parts, text.left(split));
        twice += crypt(parts, text.mid(split));
        QCOMPARE(twice, once);
    }
}

void tst_CryptoProvider::rc4DirectionsKeepSeparateStreams()
{
    // Both keys from the same data: the read stream must not have moved on
    // when the write stream was used.
    CryptoProvider provider;
    provider.createKey(KeySlot::Read, "shared");
    provider.createKey(KeySlot::Write, "shared");

    const QByteArray first = provider.rc4Encrypt("first record");
    const QByteArray second = provider.rc4Encrypt("second record");
    QCOMPARE(provider.rc4Decrypt(first), QByteArray("first record"));
    QCOMPARE(provider.rc4Decrypt(second), QByteArray("second record"));
}

void tst_CryptoProvider::createKeyRestartsStream()
{
    CryptoProvider provider;
    provider.createKey(KeySlot::Write, "k");
    const QByteArray first = provider.rc4Encrypt("same text");
    QVERIFY(provider.rc4Encrypt("same text") != first);

    provider.createKey(KeySlot::Write, "k");
    QCOMPARE(provider.rc4Encrypt("same text"), first);
}

void tst_CryptoProvider::withoutKeyDataComesBackUnchanged()
{
    CryptoProvider provider;
    const QByteArray data("\x00\x01plain\xff", 8);
    QVERIFY(!provider.hasKey(KeySlot::Read));
    QVERIFY(!provider.hasKey(KeySlot::Write));
    QCOMPARE(provider.rc4Encrypt(data), data);
    QCOMPARE(provider.rc4Decrypt(data), data);

    // The master key is never used for records.
    provider.createKey(KeySlot::Master, "master");
    QVERIFY(provider.hasKey(KeySlot::Master));
    QCOMPARE(provider.rc4Encrypt(data), data);
    QCOMPARE(provider.rc4Decrypt(data), data);

    provider.createKey(KeySlot::Write, "write");
    QVERIFY(provider.hasKey(KeySlot::Write));
    QVERIFY(provider.rc4Encrypt(data) != data);
    QCOMPARE(provider.rc4Decrypt(data), data);
}

void tst_CryptoProvider::setKeyRejectsLengthsOutsideRc4()
{
    CryptoProvider provider;
    QCOMPARE(errorCodeOf([&] { provider.setKey(KeySlot::Write, {}); }), ControlError::Code::InvalidArgument);
    QCOMPARE(errorCodeOf([&] { provider.setKey(KeySlot::Write, QByteArray(257, 'k')); }),
             ControlError::Code::InvalidArgument);
    QVERIFY(!provider.hasKey(KeySlot::Write));

    provider.setKey(KeySlot::Write, QByteArray(256, 'k'));
    QVERIFY(provider.hasKey(KeySlot::Write));
}

void tst_CryptoProvider::randomBytesHaveAskedLength_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("zero gives empty") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("shortest key") << 16;
    QTest::newRow("default key") << 64;
    QTest::newRow("longest key") << 255;
    QTest::newRow("large") << 100000;
}

void tst_CryptoProvider::randomBytesHaveAskedLength()
{
    QFETCH(int, length);

    CryptoProvider provider;
    QCOMPARE(provider.randomBytes2(length).size(), length);
    QByteArray out("stale");
    QVERIFY(provider.randomBytes(length, out));
    QCOMPARE(out.size(), length);
}

void tst_CryptoProvider::randomBytesDifferBetweenCalls()
{
    CryptoProvider provider;
    const QByteArray first = provider.randomBytes2(64);
    const QByteArray second = provider.randomBytes2(64);
    QVERIFY(first != second);

    CryptoProvider other;
    QVERIFY(other.randomBytes2(64) != first);
}

void tst_CryptoProvider::negativeLengthIsInvalidArgument()
{
    CryptoProvider provider;
    QByteArray out("kept");
    QCOMPARE(errorCodeOf([&] { provider.randomBytes(-1, out); }), ControlError::Code::InvalidArgument);
    QCOMPARE(out, QByteArray("kept"));
    QCOMPARE(errorCodeOf([&] { provider.randomBytes2(-1); }), ControlError::Code::InvalidArgument);
}

void tst_CryptoProvider::kernelBytesReplacePrefill()
{
    CryptoProvider provider(&constantSource);
    QCOMPARE(provider.randomBytes2(5), QByteArray(5, char(0xAB)));
    QByteArray out;
    QVERIFY(provider.randomBytes(7, out));
    QCOMPARE(out, QByteArray(7, char(0xAB)));
}

void tst_CryptoProvider::prefillStandsWhenKernelFails()
{
    CryptoProvider provider(&failingSource);
    const qsizetype length = 65536;

    // The nonce fill draws 0..254, the other fill 0..255.
    const QByteArray nonce = provider.randomBytes2(length);
    QCOMPARE(nonce.size(), length);
    QVERIFY(!nonce.contains(char(255)));
    QVERIFY(nonce.contains(char(254)));
    QVERIFY(std::set<char>(nonce.begin(), nonce.end()).size() == 255);

    QByteArray out;
    QVERIFY(!provider.randomBytes(length, out));
    QCOMPARE(out.size(), length);
    QVERIFY(std::set<char>(out.begin(), out.end()).size() == 256);
}

void tst_CryptoProvider::randomBelowStaysInRange()
{
    CryptoProvider kernel;
    CryptoProvider fallback(&failingSource);
    CryptoProvider rejecting(&saturatedSource);
    for (CryptoProvider *provider : {&kernel, &fallback, &rejecting}) {
        QCOMPARE(provider->randomBelow(1), 0u);
        std::set<quint32> seen;
        for (int i = 0; i < 20000; ++i) {
            const quint32 value = provider->randomBelow(255);
            QVERIFY(value < 255);
            seen.insert(value);
        }
        QCOMPARE(seen.size(), size_t(255));
        QCOMPARE(errorCodeOf([&] { provider->randomBelow(0); }), ControlError::Code::InvalidArgument);
    }
}

void tst_CryptoProvider::randomBelowFetchesKernelBytesAPoolAtATime()
{
    countedCalls = 0;
    CryptoProvider provider(&countingSource);
    // A draw takes four bytes: the first fill serves 64 draws, each from
    // bytes of its own (below 2^24 none is rejected and none collides).
    std::set<quint32> drawn;
    for (int i = 0; i < 64; ++i)
        drawn.insert(provider.randomBelow(1u << 24));
    QCOMPARE(countedCalls, 1);
    QCOMPARE(drawn.size(), size_t(64));
    provider.randomBelow(1000);
    QCOMPARE(countedCalls, 2);

    // A child must fetch its own bytes, not repeat the parent's next draw.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        provider.randomBelow(1000);
        _exit(countedCalls == 3 ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    provider.randomBelow(1000);
    QCOMPARE(countedCalls, 2);
}

QTEST_APPLESS_MAIN(tst_CryptoProvider)
#include "tst_cryptoprovider.moc"
