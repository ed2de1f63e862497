/*
 * Tests Kelvane's record layer and handshake between two connected controls from KelvanePair. A
 * record sent by one control is read from the peer's buffer with takeRecord, opened with
 * RC4_Decrypt and checked with VerifyMAC. The sender keys its stream through ExportKeyBlob and the
 * receiver through readWith from the same material, so both key streams and sequence counters must
 * move in step. Other tests cover connection indices below 0 or above 500, certificates kept per
 * connection index, failed calls that leave counters untouched, and the same members reached by
 * dispatch id. The RSA test key is made once in initTestCase, and its public-key blob is shared by
 * every test.
 */
#include "kelvane.h"

#include "bytetext.h"
#include "controlerrortest.h"
#include "kelvanepair.h"
#include "publickeyblob.h"
#include "rsatestkeys.h"

#include <QSignalSpy>
#include <QTest>

#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include <algorithm>
#include <memory>

using robotlink::ControlError;
using robotlink::test::bytes;
using robotlink::test::errorCodeOf;
using robotlink::test::KelvanePair;

namespace {

// Waits for one whole record in buffer and takes it out.
QByteArray takeRecord(QByteArray &buffer)
{
    // The first two bytes give the length that follows, with the top bit of the first byte masked
    // off: 0x80 0x1C gives 2 + 0 + 28 = 30 bytes in all.
    auto recordLength = [&buffer]() -> qsizetype {
        if (buffer.size() < 2)
            return -1;
        return 2 + (uchar(buffer[0]) & 0x7F) * 256 + uchar(buffer[1]);
    };
    // qWaitFor runs the event loop between checks and gives up after 5000 ms; on timeout an empty
    // record is returned, which callers test with isEmpty.
    if (!QTest::qWaitFor([&] { return recordLength() >= 0 && buffer.size() >= recordLength(); }, 5000))
        return {};
    const qsizetype length = recordLength();
    const QByteArray record = buffer.left(length);
    // Only this record is removed, so any bytes after it stay for the next call.
    buffer.remove(0, length);
    return record;
}

// Keys the control's read stream from material, as CreateKey with the read key.
void readWith(Kelvane &k, const QByteArray &material)
{
    // Key name 1 is the read key, so the read stream is keyed from the MD5 digest of material.
    qint32 readKey = 1;
    k.CreateKey(readKey, material);
}

// The challenge and connection id are fixed, so every test derives the same keys; RsaKeyStart goes
// before each modulus passed to setCertificate.
const QByteArray Challenge = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QByteArray ConnectionId = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray RsaKeyStart = QByteArray::fromHex("30818902818100");

} // namespace

class tst_KelvaneHandshake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sslSendRecordOpensAtSecondControl();
    void handshakeRecordsReachPeer();
    void membersSetValidationState();
    void oversizedSslSendSendsNothing();
    void indexOutsideTableIsSubscriptError_data();
    void indexOutsideTableIsSubscriptError();
    void certificateBelongsToItsConnection();
    void sendWithoutConnectionChangesNothing();
    void membersByDispatchId();

private:
    // Made once in initTestCase; m_blob is the public-key blob built from its modulus with
    // exponent 65537 and is handed to ExportKeyBlob.
    robotlink::test::RsaTestKeys m_keys;
    QByteArray m_blob;
};

void tst_KelvaneHandshake::initTestCase()
{
    QVERIFY(m_keys.made());
    m_blob = robotlink::publickeyblob::make(m_keys.modulus(), 65537);
}

void tst_KelvaneHandshake::sslSendRecordOpensAtSecondControl()
{
    KelvanePair pair;
    QVERIFY(pair.connect());

    QByteArray master("the client's master key");
    QByteArray readKey;
    QByteArray writeKey;
    // ExportKeyBlob writes master back as its MD5 digest (membersByDispatchId checks this through
    // args[0]), so master below is already that digest.
    const QByteArray encrypted =
        pair.client->ExportKeyBlob(master, readKey, writeKey, Challenge, ConnectionId, m_blob);
    QCOMPARE(encrypted.size(), 128);
    // The write key is the digest of master, the byte '1', the challenge and the connection id;
    // the read key uses '0' in place of '1'.
    QCOMPARE(writeKey, pair.client->MD5_Hash(master + '1' + Challenge + ConnectionId));

    // The receiving control reads with the stream the sender writes with.
    readWith(*pair.listener, master + '1' + Challenge + ConnectionId);

    const QByteArray plaintext = bytes({0x00, 0xFF, 0x80}) + QByteArray("robot data over the record layer");
    pair.client->SSLSend(1, plaintext);
    const QByteArray record = takeRecord(pair.atListener);
    // The record body is the plaintext plus 16 bytes placed before it, and VerifyMAC checks those
    // 16 bytes.
    QCOMPARE(pair.listener->BytesToLen(record.left(2)), int(16 + plaintext.size()));
    QVERIFY(!record.contains(plaintext));
    const QByteArray opened = pair.listener->RC4_Decrypt(record.mid(2));
    QVERIFY(pair.listener->VerifyMAC(opened));
    QCOMPARE(opened.mid(16), plaintext);

    // One changed byte on the way, and the code no longer matches. (This
    // record goes out by dispatch id.)
    pair.client->invokeDispatch(0x6003001B, {1, plaintext});
    QByteArray tampered = takeRecord(pair.atListener);
    QVERIFY(!tampered.isEmpty());
    // Flips one bit at body offset 20, the fifth plaintext byte after the 16-byte prefix; the
    // opened body keeps its length, but that byte changes.
    tampered[2 + 20] = char(tampered[2 + 20] ^ 0x04);
    const QByteArray openedTampered = pair.listener->RC4_Decrypt(tampered.mid(2));
    QCOMPARE(openedTampered.mid(16).size(), plaintext.size());
    QVERIFY(openedTampered.mid(16) != plaintext);
    QVERIFY(!pair.listener->VerifyMAC(openedTampered));
    // Two records were sent and two checked, so both counters stand at 2, the failed check
    // included.
    QCOMPARE(pair.listener->RecvSequence(), bytes({0, 0, 0, 2}));
    QCOMPARE(pair.client->SendSequence(), bytes({0, 0, 0, 2}));
}

void tst_KelvaneHandshake::handshakeRecordsReachPeer()
{
    KelvanePair pair;
    QVERIFY(pair.connect());

    pair.client->SendClientHello(1);
    const QByteArray hello = takeRecord(pair.atListener);
    // The 30 bytes are a fixed 14-byte part followed by the 16-byte challenge that the finished
    // message repeats; the header 0x80 0x1C gives 2 + 28.
    QCOMPARE(hello.size(), 30);
    QCOMPARE(hello.left(14).toHex(' '), QByteArray("80 1c 01 00 03 00 03 00 00 00 10 01 00 80"));

    pair.client->SendMasterKey(1);
    QCOMPARE(takeRecord(pair.atListener).toHex(' '),
             QByteArray("80 0c 02 00 04 00 00 00 00 00 00 00 00 00"));
    // Each framed record moves the client's send counter, and two have been sent.
    QCOMPARE(pair.client->SendSequence(), bytes({0, 0, 0, 2}));

    pair.listener->SendServerHello(1);
    const QByteArray serverHello = takeRecord(pair.atClient);
    // The 32 bytes are a fixed 16-byte part followed by the 16-byte connection id used below.
    QCOMPARE(serverHello.size(), 32);
    QCOMPARE(serverHello.left(16).toHex(' '), QByteArray("80 1e 04 00 00 00 03 00 00 00 03 00 10 01 00 80"));
    QCOMPARE(pair.listener->SendSequence(), bytes({0, 0, 0, 1}));

    // The finished message carries the challenge of the client hello.
    QByteArray master("m");
    QByteArray readKey;
    QByteArray writeKey;
    // The challenge and connection id are taken from the records themselves, so the key streams
    // match what was actually exchanged.
    pair.client->ExportKeyBlob(master, readKey, writeKey, hello.mid(14), serverHello.mid(16), m_blob);
    readWith(*pair.listener, master + '1' + hello.mid(14) + serverHello.mid(16));
    // The client has already sent two records, so the listener's receive counter is brought to 2
    // to match the send counter the finish is coded with.
    pair.listener->IncrementRecv();
    pair.listener->IncrementRecv();
    pair.client->SendClientFinish(1);
    const QByteArray finished = pair.listener->RC4_Decrypt(takeRecord(pair.atListener).mid(2));
    QVERIFY(pair.listener->VerifyMAC(finished));
    // The finished body is the byte 0x03 followed by the client hello's challenge.
    QCOMPARE(finished.mid(16), char(0x03) + hello.mid(14));
}

void tst_KelvaneHandshake::membersSetValidationState()
{
    KelvanePair pair;
    QVERIFY(pair.connect());
    QByteArray master("m");
    QByteArray readKey;
    QByteArray writeKey;
    pair.client->ExportKeyBlob(master, readKey, writeKey, Challenge, ConnectionId, m_blob);
    // Both controls derive keys from the same master, challenge and connection id before the steps
    // run.
    pair.listener->ExportKeyBlob(master, readKey, writeKey, Challenge, ConnectionId, m_blob);

    // The client's order, then the listener's; each record reaches the peer.
    const struct {
        Kelvane *control;
        void (Kelvane::*member)(qint16);
        qint16 state;
    } steps[] = {
        {pair.client.get(), &Kelvane::SendMasterKey, 1},
        {pair.client.get(), &Kelvane::SendClientHello, 0},
        {pair.client.get(), &Kelvane::SendMasterKey, 1},
        {pair.client.get(), &Kelvane::SendClientFinish, 2},
        {pair.listener.get(), &Kelvane::SendServerHello, 0},
        {pair.listener.get(), &Kelvane::SendServerVerify, 2},
        {pair.listener.get(), &Kelvane::SendServerFinish, 3},
    };
    // Each step's member sets the validation state of connection 1 and sends one record to the
    // peer; the client's steps come first.
    for (const auto &step : steps) {
        (step.control->*step.member)(1);
        QCOMPARE(step.control->validationState(1), step.state);
        // Client records land in atListener and listener records in atClient.
        QByteArray &received = step.control == pair.client.get() ? pair.atListener : pair.atClient;
        QVERIFY(!takeRecord(received).isEmpty());
    }
}

void tst_KelvaneHandshake::oversizedSslSendSendsNothing()
{
    KelvanePair pair;
    QVERIFY(pair.connect());
    QByteArray master("k");
    QByteArray readKey;
    QByteArray writeKey;
    pair.client->ExportKeyBlob(master, readKey, writeKey, Challenge, ConnectionId, m_blob);
    readWith(*pair.listener, master + '1' + Challenge + ConnectionId);

    // 32752 bytes plus the 16-byte prefix makes 32768, one more than the 15 length bits can hold,
    // so the send is refused and the counter stays at 0.
    QCOMPARE(errorCodeOf([&] { pair.client->SSLSend(1, QByteArray(32752, 'x')); }),
             ControlError::Code::InvalidArgument);
    QCOMPARE(pair.client->SendSequence(), bytes({0, 0, 0, 0}));

    // The largest record goes through, and the key streams still agree.
    const QByteArray largest(32751, 'y');
    pair.client->SSLSend(1, largest);
    const QByteArray record = takeRecord(pair.atListener);
    // 32751 + 16 = 32767 = 0x7FFF; with the top bit set, the header is FF FF.
    QCOMPARE(record.left(2), bytes({0xFF, 0xFF}));
    const QByteArray opened = pair.listener->RC4_Decrypt(record.mid(2));
    QVERIFY(pair.listener->VerifyMAC(opened));
    QCOMPARE(opened.mid(16), largest);
    // Nothing from the refused send reached the listener.
    QVERIFY(pair.atListener.isEmpty());
}

void tst_KelvaneHandshake::indexOutsideTableIsSubscriptError_data()
{
    QTest::addColumn<int>("index");
    // -1 and 501 lie just outside the table, and -32768 lies at the far end of the 16-bit range.
    QTest::newRow("-1") << -1;
    QTest::newRow("501") << 501;
    QTest::newRow("-32768") << -32768;
}

void tst_KelvaneHandshake::indexOutsideTableIsSubscriptError()
{
    QFETCH(int, index);
    const qint16 i = qint16(index);
    Kelvane k;
    const auto subscript = ControlError::Code::Subscript;
    QCOMPARE(errorCodeOf([&] { k.SendClientHello(i); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.SendServerHello(i); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.SendMasterKey(i); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.SendClientFinish(i); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.SendServerVerify(i); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.SendServerFinish(i); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.SSLSend(i, "x"); }), subscript);
    QCOMPARE(errorCodeOf([&] { k.CertTopublicKey(i); }), subscript);
    // For GetBufferDataPart, the index is the second argument.
    QCOMPARE(errorCodeOf([&] { k.GetBufferDataPart(5, i); }), subscript);
    // Nothing moved before the index was refused.
    QCOMPARE(k.SendSequence(), bytes({0, 0, 0, 0}));
}

void tst_KelvaneHandshake::certificateBelongsToItsConnection()
{
    KelvanePair pair;
    QVERIFY(pair.connect());
    QByteArray modulus;
    // A modulus of the bytes 0 to 127, so its reverse is easy to predict.
    for (int i = 0; i < 128; ++i)
        modulus.append(char(i));
    QByteArray reversed = modulus;
    std::reverse(reversed.begin(), reversed.end());

    pair.listener->setCertificate(1, RsaKeyStart + modulus);
    // CertTopublicKey returns the modulus after the prefix in reverse byte order, and a 127-byte
    // modulus is refused.
    QCOMPARE(pair.listener->CertTopublicKey(1), reversed);
    pair.listener->setCertificate(1, RsaKeyStart + modulus.left(127));
    QCOMPARE(errorCodeOf([&] { pair.listener->CertTopublicKey(1); }), ControlError::Code::InvalidArgument);
    // A valid certificate is put back at index 1 before the second client arrives.
    pair.listener->setCertificate(1, RsaKeyStart + modulus);

    // A second client's certificate moves down with it when the first leaves.
    QSignalSpy left(pair.listener.get(), &Kelvane::sJustDisconnected);
    QSignalSpy accepted(pair.listener.get(), &Kelvane::sNewConnection);
    const std::unique_ptr<Kelvane> second = robotlink::test::makeClient(pair.listener->listeningPort());
    second->s_ConnectTCP();
    QTRY_COMPARE(accepted.size(), 1);
    // The third signal argument is the index given to the new connection, and the second client
    // gets 2.
    QCOMPARE(accepted.at(0).at(2).value<qint16>(), qint16(2));
    QByteArray otherModulus = modulus;
    // otherModulus differs only in its first byte, which becomes the last byte after reversal.
    otherModulus[0] = char(0x7E);
    pair.listener->setCertificate(2, RsaKeyStart + otherModulus);
    pair.client->s_ShutDownAllTCP();
    QTRY_COMPARE(left.size(), 1);
    // When client 1 leaves, connection 2 moves down to index 1 with its certificate, and index 2
    // is left empty.
    QCOMPARE(pair.listener->CertTopublicKey(1).back(), char(0x7E));
    QVERIFY(pair.listener->CertTopublicKey(2).isEmpty());

    // A new connection at a freed index starts without the old certificate.
    pair.client->s_ConnectTCP();
    QTRY_COMPARE(accepted.size(), 2);
    QCOMPARE(accepted.at(1).at(2).value<qint16>(), qint16(2));
    QVERIFY(pair.listener->CertTopublicKey(2).isEmpty());
    // Setting a certificate at 2 and cycling the connection again checks that reuse clears it each
    // time, while index 1 keeps its own.
    pair.listener->setCertificate(2, RsaKeyStart + modulus);
    pair.client->s_ShutDownAllTCP();
    QTRY_COMPARE(left.size(), 2);
    pair.client->s_ConnectTCP();
    QTRY_COMPARE(accepted.size(), 3);
    QCOMPARE(accepted.at(2).at(2).value<qint16>(), qint16(2));
    QVERIFY(pair.listener->CertTopublicKey(2).isEmpty());
    QCOMPARE(pair.listener->CertTopublicKey(1).back(), char(0x7E));
}

void tst_KelvaneHandshake::sendWithoutConnectionChangesNothing()
{
    KelvanePair pair;
    QVERIFY(pair.connect());
    // Only connection 1 is live, so indices 2, 3, 4 and 0 are inside the table but have no
    // connection.
    pair.client->SendClientHello(1);
    QVERIFY(!takeRecord(pair.atListener).isEmpty());

    const auto notConnected = ControlError::Code::NotConnected;
    QCOMPARE(errorCodeOf([&] { pair.listener->SendServerHello(2); }), notConnected);
    QCOMPARE(errorCodeOf([&] { pair.client->SendClientHello(2); }), notConnected);
    QCOMPARE(errorCodeOf([&] { pair.client->SendMasterKey(3); }), notConnected);
    QCOMPARE(errorCodeOf([&] { pair.client->SSLSend(4, "data"); }), notConnected);
    QCOMPARE(errorCodeOf([&] { pair.client->SendClientFinish(0); }), notConnected);
    // The failed calls drew no nonce and framed nothing.
    QCOMPARE(pair.client->SendSequence(), bytes({0, 0, 0, 1}));
    QCOMPARE(pair.listener->SendSequence(), bytes({0, 0, 0, 0}));
}

void tst_KelvaneHandshake::membersByDispatchId()
{
    Kelvane k;
    QCOMPARE(Kelvane::dispatchName(0x60030022), QStringLiteral("ExportKeyBlob"));
    // BytesToLen masks the top bit: 0x80 0x1C gives 28.
    QCOMPARE(k.invokeDispatch(0x6003001F, {bytes({0x80, 0x1C})}).value<qint32>(), 28); // BytesToLen
    // AddRecordHeader of a text taken as Latin-1, then SendSequence.
    QCOMPARE(k.invokeDispatch(0x6003001C, {QStringLiteral("a\u00e9")}).toByteArray(), bytes({0x80, 0x02, 'a', 0xE9}));
    // AddRecordHeader moved the send counter from 0 to 1.
    QCOMPARE(k.invokeDispatch(0x60030015).toByteArray(), bytes({0, 0, 0, 1}));
    k.invokeDispatch(0x6003001D); // IncrementSend
    k.invokeDispatch(0x6003001E); // IncrementRecv
    QCOMPARE(k.invokeDispatch(0x60030015).toByteArray(), bytes({0, 0, 0, 2}));
    // The receive counter has moved once from 0, by the IncrementRecv above.
    QCOMPARE(k.invokeDispatch(0x60030016).toByteArray(), bytes({0, 0, 0, 1}));

    // AddMACData at send sequence 2 is what VerifyMAC accepts at receive sequence 2.
    const QByteArray body = k.invokeDispatch(0x6003004E, {QByteArray("data")}).toByteArray();
    QCOMPARE(body.mid(16), QByteArray("data"));
    // The receive counter goes from 1 to 2 here, matching the send counter the body was coded
    // with.
    k.IncrementRecv();
    QCOMPARE(k.invokeDispatch(0x60030014, {body}).toBool(), true);
    QCOMPARE(k.invokeDispatch(0x60030014, {body}).toBool(), false); // the counter moved on

    // ExportKeyBlob writes its three keys back into the argument list.
    QVariantList args{QByteArray("master"), QByteArray(), QByteArray(), Challenge, ConnectionId, m_blob};
    const QByteArray encrypted = k.invokeDispatch(0x60030022, args).toByteArray();
    QCOMPARE(encrypted.size(), 128);
    const QByteArray m = k.MD5_Hash("master");
    // The master slot is replaced by the MD5 of the master, and the read and write keys are
    // digests of that with '0' and '1'.
    QCOMPARE(args[0].toByteArray(), m);
    QCOMPARE(args[1].toByteArray(), k.MD5_Hash(m + '0' + Challenge + ConnectionId));
    QCOMPARE(args[2].toByteArray(), k.MD5_Hash(m + '1' + Challenge + ConnectionId));
    // A blob cut to 147 bytes is refused, and the master argument stays as given, so nothing is
    // written back on failure.
    QVariantList refused{QByteArray("master"), QByteArray(), QByteArray(), Challenge, ConnectionId,
                         m_blob.left(147)};
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x60030022, refused); }), ControlError::Code::InvalidArgument);
    QCOMPARE(refused[0].toByteArray(), QByteArray("master"));

    // Dispatch keeps the same index checks: 501 as the second argument and -1 are both out of
    // range.
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x60030012, {5, 501}); }), ControlError::Code::Subscript);
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x60030017, {-1}); }), ControlError::Code::Subscript);
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x6003001B, {1, QByteArray(32752, 'x')}); }),
             ControlError::Code::InvalidArgument);
    // An index with no certificate gives an empty result, not an error.
    QVERIFY(k.invokeDispatch(0x60030013, {7}).toByteArray().isEmpty()); // CertTopublicKey, no certificate
}

QTEST_MAIN(tst_KelvaneHandshake)
#include "tst_kelvane_handshake.moc"
