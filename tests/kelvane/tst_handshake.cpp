/*
 * Checks RecordLayer framing and counters, and the Handshake messages built on them. A record is a
 * two-byte header with the top bit set holding the body length, and framing a record moves the
 * send counter. A MAC body is a 16-byte MD5 over secret, data and the 4-byte big-endian sequence,
 * placed in front of the data. Sealing adds that code and encrypts under one provider's write key,
 * and the peer opens it with the read key and then verifyMac. Each hello leaves the counters at
 * send 1, receive 0, and later handshake records use the counter the earlier ones left.
 */
#include "bytetext.h"
#include "controlerrortest.h"
#include "cryptoprovider.h"
#include "handshake.h"
#include "recordlayer.h"

#include <QTest>

using robotlink::ControlError;
using robotlink::CryptoProvider;
using robotlink::RecordLayer;
using robotlink::test::bytes;
using robotlink::test::errorCodeOf;
namespace hs = robotlink::handshake;

namespace {

// Both directions keyed from the same material, as two ends of one session.
struct KeyedPair {
    CryptoProvider sender;
    CryptoProvider receiver;

    // The same material keys the Write slot of one provider and the Read slot of the other, so
    // what sender encrypts, receiver decrypts.
    explicit KeyedPair(const QByteArray &material = "session key material")
    {
        sender.createKey(CryptoProvider::KeySlot::Write, material);
        receiver.createKey(CryptoProvider::KeySlot::Read, material);
    }
};

// The bytes certToPublicKey looks for; the rows place the 128-byte modulus right after them.
const QByteArray RsaKeyStart = QByteArray::fromHex("30818902818100");

// 128 distinct bytes, so a reversed key differs from the original and a cut one is visible.
QByteArray modulusBytes()
{
    QByteArray m;
    for (int i = 0; i < 128; ++i)
        m.append(char(0x80 + i));
    return m;
}

} // namespace

class tst_Handshake : public QObject
{
    Q_OBJECT

private slots:
    // Record layer
    void addRecordHeader_data();
    void addRecordHeader();
    void addRecordHeaderRefusesBodyBeyondHeader();
    void bytesToLen_data();
    void bytesToLen();
    void sequenceBytes_data();
    void sequenceBytes();
    void countersWrapAt32Bits();
    void verifyMac_data();
    void verifyMac();
    void macBindsSecretAndSequence();
    void sealedRecordOpensAtPeer();
    void sealRefusesMoreThanOneRecordHolds();
    void takeBufferPart_data();
    void takeBufferPart();

    // Handshake messages
    void helloRecords_data();
    void helloRecords();
    void masterKeyRecordAndSequence();
    void hellosResetBothCounters();
    void finishAndVerifyRecords_data();
    void finishAndVerifyRecords();
    void certToPublicKey_data();
    void certToPublicKey();
    void masterKeyRefusesTruncatedCertificateKey();
};

// The header's first byte is 0x80 or'd with the high length byte, and its second is the low byte.
// 300 is 0x012C, written 81 2C, and 32767 fills both bytes with FF.
void tst_Handshake::addRecordHeader_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("empty") << 0 << bytes({0x80, 0x00});
    QTest::newRow("255") << 255 << bytes({0x80, 0xFF});
    QTest::newRow("256") << 256 << bytes({0x81, 0x00});
    QTest::newRow("300") << 300 << bytes({0x81, 0x2C});
    QTest::newRow("largest") << 32767 << bytes({0xFF, 0xFF});
}

void tst_Handshake::addRecordHeader()
{
    QFETCH(int, length);
    QFETCH(QByteArray, header);

    RecordLayer records;
    QByteArray body;
    for (int i = 0; i < length; ++i)
        body.append(char(i * 7));
    // Framing adds one to the send counter and leaves the receive counter alone.
    const QByteArray record = records.addRecordHeader(body);
    QCOMPARE(record.left(2).toHex(' '), header.toHex(' '));
    QCOMPARE(record.mid(2), body);
    QCOMPARE(RecordLayer::bytesToLen(record.left(2)), length);
    QCOMPARE(records.sendSequence(), 1u);
    QCOMPARE(records.recvSequence(), 0u);
}

// 32768 needs the top bit that marks the header, so it is refused and the counter stays 0.
void tst_Handshake::addRecordHeaderRefusesBodyBeyondHeader()
{
    RecordLayer records;
    QCOMPARE(errorCodeOf([&] { records.addRecordHeader(QByteArray(32768, 'x')); }),
             ControlError::Code::InvalidArgument);
    QCOMPARE(records.sendSequence(), 0u);
}

// The top bit is dropped when reading, so 7F FF and FF FF both give 32767. 01 02, without the bit,
// still gives 258.
void tst_Handshake::bytesToLen_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("length");

    QTest::newRow("80 1C") << bytes({0x80, 0x1C}) << 28;
    QTest::newRow("7F FF") << bytes({0x7F, 0xFF}) << 32767;
    QTest::newRow("FF FF") << bytes({0xFF, 0xFF}) << 32767;
    QTest::newRow("80 00") << bytes({0x80, 0x00}) << 0;
    QTest::newRow("01 02") << bytes({0x01, 0x02}) << 258;
}

void tst_Handshake::bytesToLen()
{
    QFETCH(QByteArray, header);
    QFETCH(int, length);
    QCOMPARE(RecordLayer::bytesToLen(header), length);
}

// Four bytes, most significant first.
void tst_Handshake::sequenceBytes_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("0") << 0u << bytes({0, 0, 0, 0});
    QTest::newRow("2") << 2u << bytes({0, 0, 0, 2});
    QTest::newRow("256") << 256u << bytes({0, 0, 1, 0});
    QTest::newRow("01020304") << 0x01020304u << bytes({1, 2, 3, 4});
    QTest::newRow("largest") << 4294967295u << bytes({0xFF, 0xFF, 0xFF, 0xFF});
}

void tst_Handshake::sequenceBytes()
{
    QFETCH(quint32, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(RecordLayer::sequenceBytes(value).toHex(' '), expected.toHex(' '));
}

void tst_Handshake::countersWrapAt32Bits()
{
    RecordLayer records;
    // setSequences takes send first, then receive.
    records.setSequences(4294967294u, 4294967295u);
    records.incrementSend();
    records.incrementRecv();
    QCOMPARE(records.sendSequence(), 4294967295u);
    // Receive wraps from 4294967295 to 0 in one step.
    QCOMPARE(records.recvSequence(), 0u);
    records.incrementSend();
    QCOMPARE(records.sendSequence(), 0u);
    QCOMPARE(records.sendSequenceBytes(), bytes({0, 0, 0, 0}));

    // Framing a record at the top of the range wraps the counter too.
    records.setSequences(4294967295u, 0);
    records.addRecordHeader("x");
    QCOMPARE(records.sendSequence(), 0u);
}

// A body is the 16-byte code followed by the data. The code is MD5 of the secret, the data and the
// receive counter 5 as four bytes. Byte 20 lies in the data, byte 3 in the code. An empty data
// part still verifies, but anything shorter than a code does not.
void tst_Handshake::verifyMac_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");

    const QByteArray data("the data of one record");
    const QByteArray mac = CryptoProvider::md5("secret" + data + bytes({0, 0, 0, 5}));
    QByteArray changedData = mac + data;
    changedData[20] = char(changedData[20] ^ 0x01);
    QByteArray changedMac = mac + data;
    changedMac[3] = char(changedMac[3] ^ 0x80);

    QTest::newRow("intact") << mac + data << true;
    QTest::newRow("one data byte changed") << changedData << false;
    QTest::newRow("one code byte changed") << changedMac << false;
    QTest::newRow("data cut") << mac + data.chopped(1) << false;
    QTest::newRow("code alone, data empty") << CryptoProvider::md5("secret" + bytes({0, 0, 0, 5})) << true;
    QTest::newRow("shorter than a code") << mac.left(15) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_Handshake::verifyMac()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);

    RecordLayer records;
    records.setMacSecret("secret");
    records.setSequences(0, 5);
    QCOMPARE(records.verifyMac(body), accepted);
    // The counter moves whether or not the code matched.
    QCOMPARE(records.recvSequence(), 6u);
}

void tst_Handshake::macBindsSecretAndSequence()
{
    RecordLayer sender;
    sender.setMacSecret("shared");
    sender.setSequences(41, 0);
    // addMacData uses the send counter, 41. A verifier therefore needs receive counter 41 and the
    // same secret; one behind, or with no secret set, fails.
    const QByteArray body = sender.addMacData("payload");
    QCOMPARE(body.size(), 16 + 7);
    QCOMPARE(body.mid(16), QByteArray("payload"));

    RecordLayer inStep;
    inStep.setMacSecret("shared");
    inStep.setSequences(0, 41);
    QVERIFY(inStep.verifyMac(body));

    RecordLayer behind;
    behind.setMacSecret("shared");
    behind.setSequences(0, 40);
    QVERIFY(!behind.verifyMac(body));

    RecordLayer otherSecret;
    otherSecret.setSequences(0, 41);
    QVERIFY(!otherSecret.verifyMac(body));
}

void tst_Handshake::sealedRecordOpensAtPeer()
{
    KeyedPair keys;
    RecordLayer sender;
    RecordLayer receiver;
    const QByteArray texts[] = {"first record", "", QByteArray(300, 'z')};
    for (const QByteArray &plain : texts) {
        // The length field covers the 16-byte code plus the text, so an empty text still gives a
        // 16-byte body.
        const QByteArray record = sender.sealRecord(plain, keys.sender);
        const qint32 length = RecordLayer::bytesToLen(record.left(2));
        QCOMPARE(length, int(16 + plain.size()));
        QCOMPARE(record.size(), 2 + length);
        // The sealed bytes must not carry the text in the clear.
        QVERIFY(plain.isEmpty() || !record.contains(plain));
        const QByteArray opened = keys.receiver.rc4Decrypt(record.mid(2));
        // Records are opened in the order sealed, and each verify moves the receiver's counter
        // once, so both counters end at 3.
        QVERIFY(receiver.verifyMac(opened));
        QCOMPARE(opened.mid(16), plain);
    }
    QCOMPARE(sender.sendSequence(), 3u);
    QCOMPARE(receiver.recvSequence(), 3u);
}

void tst_Handshake::sealRefusesMoreThanOneRecordHolds()
{
    KeyedPair keys;
    RecordLayer sender;
    RecordLayer receiver;

    // 32752 plus the 16-byte code is 32768, one past what the header holds.
    QCOMPARE(errorCodeOf([&] { sender.sealRecord(QByteArray(32752, 'a'), keys.sender); }),
             ControlError::Code::InvalidArgument);
    QCOMPARE(sender.sendSequence(), 0u);

    // Neither the counter nor the key stream moved: the next record opens.
    const QByteArray largest(32751, 'b');
    // 32751 plus 16 is 32767, the largest length, written FF FF.
    const QByteArray record = sender.sealRecord(largest, keys.sender);
    QCOMPARE(record.left(2), bytes({0xFF, 0xFF}));
    const QByteArray opened = keys.receiver.rc4Decrypt(record.mid(2));
    QVERIFY(receiver.verifyMac(opened));
    QCOMPARE(opened.mid(16), largest);
}

// Up to length bytes are cut from the front and returned, and the rest stays in buffer. A short
// buffer gives all it has.
void tst_Handshake::takeBufferPart_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("taken");
    QTest::addColumn<QByteArray>("left");

    QTest::newRow("5 of 3 bytes") << QByteArray("abc") << 5 << QByteArray("abc") << QByteArray();
    QTest::newRow("5 of 8 bytes") << QByteArray("abcdefgh") << 5 << QByteArray("abcde") << QByteArray("fgh");
    QTest::newRow("5 of 5 bytes") << QByteArray("abcde") << 5 << QByteArray("abcde") << QByteArray();
    QTest::newRow("0 bytes") << QByteArray("abc") << 0 << QByteArray() << QByteArray("abc");
    QTest::newRow("empty buffer") << QByteArray() << 4 << QByteArray() << QByteArray();
    QTest::newRow("binary") << bytes({0, 0xFF, 0, 1}) << 2 << bytes({0, 0xFF}) << bytes({0, 1});
}

void tst_Handshake::takeBufferPart()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, length);
    QFETCH(QByteArray, taken);
    QFETCH(QByteArray, left);

    QCOMPARE(RecordLayer::takeBufferPart(buffer, length), taken);
    QCOMPARE(buffer, left);

    QByteArray untouched("abc");
    // A negative length is refused before the buffer changes.
    QCOMPARE(errorCodeOf([&] { RecordLayer::takeBufferPart(untouched, -1); }), ControlError::Code::InvalidArgument);
    QCOMPARE(untouched, QByteArray("abc"));
}

void tst_Handshake::helloRecords_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QByteArray>("start");

    QTest::newRow("client hello") << false << QByteArray("80 1c 01 00 03 00 03 00 00 00 10 01 00 80");
    QTest::newRow("server hello") << true << QByteArray("80 1e 04 00 00 00 03 00 00 00 03 00 10 01 00 80");
}

void tst_Handshake::helloRecords()
{
    QFETCH(bool, server);
    QFETCH(QByteArray, start);

    CryptoProvider crypto;
    hs::Handshake handshake;
    hs::ConnectionState connection;
    auto hello = [&] {
        return server ? handshake.sendServerHello(connection, crypto) : handshake.sendClientHello(connection, crypto);
    };
    // A reference, so after the second hello it shows the new nonce. The client's nonce is the
    // challenge, the server's the connection id.
    const QByteArray &nonce = server ? connection.connectionId : connection.challenge;
    const QByteArray record = hello();
    // Hex text with spaces takes three characters per byte, less one. So 14 bytes are 41
    // characters, and (41 + 1) / 3 gives back 14.
    const qsizetype headerAndFields = (start.size() + 1) / 3;

    QCOMPARE(record.size(), headerAndFields + 16);
    QCOMPARE(record.left(headerAndFields).toHex(' '), start);
    QCOMPARE(nonce.size(), 16);
    QCOMPARE(record.mid(headerAndFields), nonce);
    // The stored hello is the record without its two-byte header.
    QCOMPARE(server ? handshake.lastServerHello() : handshake.lastClientHello(), record.mid(2));

    // Each hello draws a new nonce.
    const QByteArray first = nonce;
    hello();
    QVERIFY(nonce != first);
}

void tst_Handshake::masterKeyRecordAndSequence()
{
    CryptoProvider crypto;
    hs::Handshake handshake;
    hs::ConnectionState connection;
    handshake.sendClientHello(connection, crypto);
    // The client hello took send counter 1, so the master key record is the second and the counter
    // bytes then read 2.
    const QByteArray record = handshake.sendMasterKey(connection, crypto);

    QCOMPARE(record.toHex(' '), QByteArray("80 0c 02 00 04 00 00 00 00 00 00 00 00 00"));
    QCOMPARE(handshake.masterSecret().size(), 32);
    QCOMPARE(handshake.records().sendSequenceBytes(), bytes({0, 0, 0, 2}));
}

void tst_Handshake::hellosResetBothCounters()
{
    CryptoProvider crypto;
    hs::Handshake handshake;
    hs::ConnectionState connection;
    for (int server = 0; server < 2; ++server) {
        // The counters start far off, at 70000 and 9, and each hello still leaves send 1, receive
        // 0.
        handshake.records().setSequences(70000, 9);
        if (server)
            handshake.sendServerHello(connection, crypto);
        else
            handshake.sendClientHello(connection, crypto);
        QCOMPARE(handshake.records().sendSequence(), 1u);
        QCOMPARE(handshake.records().recvSequence(), 0u);
    }
}

// Each row names the message and the code byte that follows its MAC.
void tst_Handshake::finishAndVerifyRecords_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<char>("code");

    QTest::newRow("client finished") << 0 << char(0x03);
    QTest::newRow("server verify") << 1 << char(0x05);
    QTest::newRow("server finished") << 2 << char(0x06);
}

void tst_Handshake::finishAndVerifyRecords()
{
    QFETCH(int, member);
    QFETCH(char, code);

    KeyedPair keys;
    hs::Handshake handshake;
    hs::ConnectionState connection;
    connection.challenge = QByteArray(16, 'C');
    connection.connectionId = QByteArray(16, 'I');
    handshake.records().setSequences(2, 0);

    QByteArray record;
    QByteArray nonce;
    switch (member) {
    case 0:
        record = handshake.sendClientFinish(connection, keys.sender);
        nonce = connection.challenge;
        break;
    case 1:
        record = handshake.sendServerVerify(connection, keys.sender);
        nonce = connection.connectionId;
        break;
    default:
        record = handshake.sendServerFinish(connection, keys.sender);
        nonce = connection.connectionId;
        break;
    }
    // 33 is the 16-byte code, plus the code byte, plus the 16-byte nonce. Below 256, the header is
    // 80 followed by the length.
    QCOMPARE(record.left(2), bytes({0x80, 16 + 17}));
    const QByteArray opened = keys.receiver.rc4Decrypt(record.mid(2));
    // The client's finish carries the challenge, and both server messages carry the connection id.
    QCOMPARE(opened.mid(16), code + nonce);

    RecordLayer peer;
    // A peer at receive counter 2 matches the send counter 2 set above. Building the record moved
    // that send counter to 3.
    peer.setSequences(0, 2);
    QVERIFY(peer.verifyMac(opened));
    QCOMPARE(handshake.records().sendSequence(), 3u);
}

// The 128 bytes after the key start come back reversed. An empty certificate, or one without the
// start, gives an empty key, while a start followed by fewer than 128 bytes is refused.
void tst_Handshake::certToPublicKey_data()
{
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QByteArray>("key");

    const QByteArray modulus = modulusBytes();
    QByteArray reversed = modulus;
    std::reverse(reversed.begin(), reversed.end());
    const QByteArray before = QByteArray::fromHex("3082025c020100300d06092a864886f70d0101010500");
    const QByteArray after = QByteArray::fromHex("0203010001");

    QTest::newRow("key inside") << before + RsaKeyStart + modulus + after << false << reversed;
    QTest::newRow("key at the very end") << RsaKeyStart + modulus << false << reversed;
    QTest::newRow("empty certificate") << QByteArray() << false << QByteArray();
    QTest::newRow("no 1024-bit key") << before + QByteArray::fromHex("30820122") + modulus << false << QByteArray();
    QTest::newRow("modulus one byte short") << before + RsaKeyStart + modulus.left(127) << true << QByteArray();
    QTest::newRow("certificate ends at the key start") << before + RsaKeyStart << true << QByteArray();
}

void tst_Handshake::certToPublicKey()
{
    QFETCH(QByteArray, certificate);
    QFETCH(bool, fails);
    QFETCH(QByteArray, key);

    if (fails) {
        QCOMPARE(errorCodeOf([&] { hs::certToPublicKey(certificate); }), ControlError::Code::InvalidArgument);
        return;
    }
    QCOMPARE(hs::certToPublicKey(certificate), key);
}

void tst_Handshake::masterKeyRefusesTruncatedCertificateKey()
{
    CryptoProvider crypto;
    hs::Handshake handshake;
    hs::ConnectionState connection;
    handshake.sendClientHello(connection, crypto);
    // Only 100 of the 128 key bytes follow the start.
    connection.certificate = RsaKeyStart + modulusBytes().left(100);

    QCOMPARE(errorCodeOf([&] { handshake.sendMasterKey(connection, crypto); }), ControlError::Code::InvalidArgument);
    // The hello's counter step stays, the refused record takes none, and no master secret is kept.
    QCOMPARE(handshake.records().sendSequence(), 1u);
    QVERIFY(handshake.masterSecret().isEmpty());
}

QTEST_APPLESS_MAIN(tst_Handshake)
#include "tst_handshake.moc"
