#include "controlerrortest.h"
#include "cryptoprovider.h"
#include "publickeyblob.h"
#include "rsatestkeys.h"

#include <QTest>

#include <nettle/arcfour.h>
#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include <algorithm>

using robotlink::ControlError;
using robotlink::CryptoProvider;
using KeySlot = robotlink::CryptoProvider::KeySlot;
namespace blobs = robotlink::publickeyblob;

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

QByteArray bigEndian(const mpz_t value, size_t length)
{
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    nettle_mpz_get_str_256(length, reinterpret_cast<uint8_t *>(out.data()), value);
    return out;
}

QByteArray rc4Stream(const QByteArray &key, const QByteArray &data)
{
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, size_t(key.size()), reinterpret_cast<const uint8_t *>(key.constData()));
    QByteArray out(data.size(), Qt::Uninitialized);
    arcfour_crypt(&ctx, size_t(data.size()), reinterpret_cast<uint8_t *>(out.data()),
                  reinterpret_cast<const uint8_t *>(data.constData()));
    return out;
}

// What ExportKeyBlob gives back, and what it must leave alone when it fails.
struct Outputs {
    QByteArray master = "the master key";
    QByteArray read = "untouched read";
    QByteArray write = "untouched write";
};

// A failed export leaves the caller's texts and the provider's keys as they were.
void checkNothingChanged(const CryptoProvider &provider, const Outputs &out)
{
    const Outputs before;
    QCOMPARE(out.master, before.master);
    QCOMPARE(out.read, before.read);
    QCOMPARE(out.write, before.write);
    QVERIFY(!provider.hasKey(KeySlot::Read));
    QVERIFY(!provider.hasKey(KeySlot::Write));
}

const QByteArray Challenge = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray ConnectionId = QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

} // namespace

class tst_ExportKeyBlob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void blobLayout();
    void encryptedKeyDecryptsToMasterDigest();
    void derivedKeysKeyBothStreams();
    void paddingIsPkcs1Type2FromTheKernel();
    void paddingDiffersBetweenCalls();
    void failingKernelExportsNothing();
    void malformedBlobIsRefused_data();
    void malformedBlobIsRefused();

private:
    QByteArray decrypt(const QByteArray &encrypted);
    QByteArray rawPrivateOperation(const QByteArray &encrypted);

    robotlink::test::RsaTestKeys m_keys;
    QByteArray m_blob;
};

void tst_ExportKeyBlob::initTestCase()
{
    QVERIFY(m_keys.made());
    m_blob = blobs::make(bigEndian(m_keys.pub.n, 128), 65537);
}

QByteArray tst_ExportKeyBlob::decrypt(const QByteArray &encrypted)
{
    mpz_t c;
    mpz_init(c);
    nettle_mpz_set_str_256_u(c, size_t(encrypted.size()), reinterpret_cast<const uint8_t *>(encrypted.constData()));
    uint8_t plain[128];
    size_t length = sizeof plain;
    const int ok = rsa_decrypt(&m_keys.priv, &length, plain, c);
    mpz_clear(c);
    return ok ? QByteArray(reinterpret_cast<const char *>(plain), qsizetype(length)) : QByteArray();
}

QByteArray tst_ExportKeyBlob::rawPrivateOperation(const QByteArray &encrypted)
{
    mpz_t c;
    mpz_t m;
    mpz_init(c);
    mpz_init(m);
    nettle_mpz_set_str_256_u(c, size_t(encrypted.size()), reinterpret_cast<const uint8_t *>(encrypted.constData()));
    mpz_powm(m, c, m_keys.priv.d, m_keys.pub.n);
    const QByteArray block = bigEndian(m, 128);
    mpz_clear(c);
    mpz_clear(m);
    return block;
}

void tst_ExportKeyBlob::blobLayout()
{
    QCOMPARE(m_blob.size(), 148);
    QCOMPARE(m_blob.left(20).toHex(' '),
             QByteArray("06 02 00 00 00 a4 00 00 52 53 41 31 00 04 00 00 01 00 01 00"));
    // The modulus travels least significant byte first.
    const QByteArray modulus = bigEndian(m_keys.pub.n, 128);
    QCOMPARE(uchar(m_blob[20]), uchar(modulus.back()));
    QCOMPARE(uchar(m_blob[147]), uchar(modulus.front()));

    const blobs::RsaPublicKey parsed = blobs::parse(m_blob);
    QCOMPARE(parsed.modulus, modulus);
    QCOMPARE(parsed.exponent, 65537u);
}

void tst_ExportKeyBlob::encryptedKeyDecryptsToMasterDigest()
{
    CryptoProvider provider;
    Outputs out;
    const QByteArray originalMaster = out.master;
    const QByteArray encrypted =
        provider.exportKeyBlob(out.master, out.read, out.write, Challenge, ConnectionId, m_blob);

    QCOMPARE(encrypted.size(), 128);
    const QByteArray digest = CryptoProvider::md5(originalMaster);
    QCOMPARE(out.master, digest);
    QCOMPARE(decrypt(encrypted), digest);
}

void tst_ExportKeyBlob::derivedKeysKeyBothStreams()
{
    CryptoProvider provider;
    Outputs out;
    provider.exportKeyBlob(out.master, out.read, out.write, Challenge, ConnectionId, m_blob);

    const QByteArray m = out.master;
    QCOMPARE(out.read, CryptoProvider::md5(m + '0' + Challenge + ConnectionId));
    QCOMPARE(out.write, CryptoProvider::md5(m + '1' + Challenge + ConnectionId));
    QVERIFY(out.read != out.write);

    const QByteArray data("records continue one key stream per direction");
    QCOMPARE(provider.rc4Encrypt(data), rc4Stream(out.write, data));
    QCOMPARE(provider.rc4Decrypt(rc4Stream(out.read, data)), data);
}

void tst_ExportKeyBlob::paddingIsPkcs1Type2FromTheKernel()
{
    // With a kernel that always gives 0xAB, the private-key operation shows
    // the whole block: 00 02, 109 padding bytes, 00, the 16-byte digest.
    CryptoProvider provider(&constantSource);
    Outputs out;
    const QByteArray encrypted =
        provider.exportKeyBlob(out.master, out.read, out.write, Challenge, ConnectionId, m_blob);

    const QByteArray expected = QByteArray::fromHex("0002") + QByteArray(109, char(0xAB)) + QByteArray(1, '\0')
        + out.master;
    QCOMPARE(rawPrivateOperation(encrypted).toHex(), expected.toHex());
}

void tst_ExportKeyBlob::paddingDiffersBetweenCalls()
{
    CryptoProvider provider;
    Outputs first;
    Outputs second;
    const QByteArray a = provider.exportKeyBlob(first.master, first.read, first.write, Challenge, ConnectionId, m_blob);
    const QByteArray b =
        provider.exportKeyBlob(second.master, second.read, second.write, Challenge, ConnectionId, m_blob);
    QVERIFY(a != b);
    QCOMPARE(decrypt(a), decrypt(b));
}

void tst_ExportKeyBlob::failingKernelExportsNothing()
{
    CryptoProvider provider(&failingSource);
    Outputs out;
    QCOMPARE(errorCodeOf([&] {
                 provider.exportKeyBlob(out.master, out.read, out.write, Challenge, ConnectionId, m_blob);
             }),
             ControlError::Code::ProviderError);
    checkNothingChanged(provider, out);
}

void tst_ExportKeyBlob::malformedBlobIsRefused_data()
{
    QTest::addColumn<QByteArray>("blob");

    const QByteArray good = m_blob;
    auto changed = [&good](int at, char value) {
        QByteArray b = good;
        b[at] = value;
        return b;
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << good.left(20);
    QTest::newRow("one modulus byte short") << good.left(147);
    QTest::newRow("one byte too many") << good + '\0';
    QTest::newRow("private-key blob type") << changed(0, 0x07);
    QTest::newRow("simple-blob type") << changed(0, 0x01);
    QTest::newRow("version 1") << changed(1, 0x01);
    QTest::newRow("reserved byte set") << changed(3, 0x01);
    QTest::newRow("signature algorithm") << changed(5, 0x24);
    QTest::newRow("private-key magic") << changed(11, '2');
    QTest::newRow("2048 bits announced") << changed(13, 0x08);
    QTest::newRow("512 bits with a 512-bit modulus")
        << changed(13, 0x02).left(20 + 64);
    QTest::newRow("exponent 1") << changed(16, 0x01).replace(17, 2, QByteArray(2, '\0'));
    QTest::newRow("even exponent") << changed(16, 0x02);
    QTest::newRow("modulus top bit clear") << changed(147, 0x7F);
    QTest::newRow("even modulus") << changed(20, char(good[20] & 0xFE));
}

void tst_ExportKeyBlob::malformedBlobIsRefused()
{
    QFETCH(QByteArray, blob);

    CryptoProvider provider;
    Outputs out;
    QCOMPARE(errorCodeOf([&] {
                 provider.exportKeyBlob(out.master, out.read, out.write, Challenge, ConnectionId, blob);
             }),
             ControlError::Code::InvalidArgument);
    checkNothingChanged(provider, out);
}

QTEST_APPLESS_MAIN(tst_ExportKeyBlob)
#include "tst_exportkeyblob.moc"
