/*
 * Checks ValidationExchange, the six-message exchange in which a client and a listener swap nonces
 * and keys and prove that each holds the other's key. Exchange runs both roles in memory with a
 * shared CryptoProvider and a SecureRecord per side, sending messages alternately from the client
 * until one side rejects or has nothing more to send. A Tamper function can alter one message in
 * flight. The tests check each side's outcome and reason, that both records hold matching keys and
 * nonces, and that bytes following the last message come back as data.
 */
#include "validationexchange.h"

#include "cryptoprovider.h"
#include "securecodec.h"

#include <QTest>

#include <functional>

using robotlink::SecureRecord;
using robotlink::ValidationExchange;
using robotlink::ValidationState;
using Outcome = ValidationExchange::Outcome;
using Role = ValidationExchange::Role;
namespace codec = robotlink::securecodec;

namespace {

using Tamper = std::function<QByteArray(QByteArray)>;

// Messages of the exchange, in order: 1 client nonce, 2 listener nonce,
// 3 client request, 4 listener request, 5 client's encoded nonce,
// 6 listener's encoded nonce.
enum Message { None = 0, ClientNonce, ListenerNonce, ClientRequest, ListenerRequest, ClientProof, ListenerProof };

// A client and a listener exchanging messages in memory.
struct Exchange {
    // Each side's key length is given separately, 64 by default.
    explicit Exchange(qint16 clientKeyLength = 64, qint16 listenerKeyLength = 64)
        : client(Role::Client, clientRecord, crypto, clientKeyLength),
          listener(Role::Listener, listenerRecord, crypto, listenerKeyLength)
    {
    }

    // Runs the exchange, passing message number tamperAt through tamper.
    void run(int tamperAt = None, const Tamper &tamper = {})
    {
        ValidationExchange::Step step = client.start();
        clientOutcome = step.outcome;
        clientReason = step.reason;
        bool toListener = true;
        // n counts messages in the order of Message, so tamperAt picks one of them; the loop ends
        // on a rejection or an empty send.
        for (int n = 1; step.outcome != Outcome::Rejected && !step.send.isEmpty(); ++n) {
            QByteArray message = step.send;
            if (n == tamperAt)
                message = tamper(message);
            // Odd messages go to the listener and even ones to the client.
            step = toListener ? listener.receive(message) : client.receive(message);
            (toListener ? listenerOutcome : clientOutcome) = step.outcome;
            (toListener ? listenerReason : clientReason) = step.reason;
            // Only client steps set following, the bytes after the listener's last message that
            // belong to the data.
            if (!toListener)
                following = step.following;
            toListener = !toListener;
        }
    }

    robotlink::CryptoProvider crypto;
    SecureRecord clientRecord;
    SecureRecord listenerRecord;
    ValidationExchange client;
    ValidationExchange listener;
    Outcome clientOutcome = Outcome::Continue;
    Outcome listenerOutcome = Outcome::Continue;
    QString clientReason;
    QString listenerReason;
    QByteArray following;
};

// One character of hex text changed to another hex digit.
Tamper hexChanged(qsizetype position)
{
    return [position](QByteArray text) {
        // A negative position counts from the end: -3 on a 100-character text gives 97.
        const qsizetype at = position < 0 ? text.size() + position : position;
        // A '0' becomes '1' and anything else becomes '0', so the character always changes.
        text[at] = text[at] == '0' ? '1' : '0';
        return text;
    };
}

} // namespace

// Declared so Tamper can be a test data column.
Q_DECLARE_METATYPE(Tamper)

class tst_ValidationExchange : public QObject
{
    Q_OBJECT

private slots:
    void honestPeersAgreeOnKeys();
    void tamperedMessages_data();
    void tamperedMessages();
    void greetingAfterTheLastMessageIsData();
    void unusableKeyLengths_data();
    void unusableKeyLengths();
};

void tst_ValidationExchange::honestPeersAgreeOnKeys()
{
    Exchange e;
    e.run();
    QCOMPARE(e.clientOutcome, Outcome::Validated);
    QCOMPARE(e.clientReason, QStringLiteral("Valid Encryption"));
    QCOMPARE(e.listenerOutcome, Outcome::Validated);
    QCOMPARE(e.listenerReason, QStringLiteral("User Encryption Validated"));
    QCOMPARE(e.clientRecord.validationState, ValidationState::Validated);
    QCOMPARE(e.listenerRecord.validationState, ValidationState::Validated);

    // Both ends hold the same pair, the client's key first.
    QCOMPARE(e.clientRecord.clientKey.size(), 64);
    // Each record keeps the other side's key as it received it, and the next line checks the
    // reverse.
    QCOMPARE(e.listenerRecord.receivedClientKey, e.clientRecord.clientKey);
    QCOMPARE(e.clientRecord.receivedServerKey, e.listenerRecord.serverKey);
    QCOMPARE(e.clientRecord.serverNonce, e.listenerRecord.serverNonce);
    QCOMPARE(e.listenerRecord.clientNonce, e.clientRecord.clientNonce);
    // A message encoded with the client's key order decodes with the listener's, so firstKey and
    // secondKey must pair across the roles.
    const QByteArray sent = codec::encodeMsg("password", ValidationExchange::firstKey(Role::Client, e.clientRecord),
                                             ValidationExchange::secondKey(Role::Client, e.clientRecord), 7);
    QCOMPARE(codec::decodeMsg(sent, ValidationExchange::firstKey(Role::Listener, e.listenerRecord),
                              ValidationExchange::secondKey(Role::Listener, e.listenerRecord)),
             QByteArray("password"));
    QVERIFY(e.following.isEmpty());
}

void tst_ValidationExchange::tamperedMessages_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<Outcome>("clientOutcome");
    QTest::addColumn<Outcome>("listenerOutcome");
    QTest::addColumn<QString>("reason"); // of the side that rejects

    const QString failed = QStringLiteral("Failed Encryption Validation");
    const Tamper flipFirstByte = [](QByteArray b) { b[0] = char(b[0] ^ 1); return b; };
    const Tamper chopOne = [](QByteArray b) { b.chop(1); return b; };
    const Tamper chopTwo = [](QByteArray b) { b.chop(2); return b; };
    const Tamper empty = [](QByteArray) { return QByteArray(); };
    const Tamper notHex = [](QByteArray b) { return QByteArray(b.size(), 'Z'); };
    // Overwrites the first two characters with "FF".
    const Tamper longerKey = [](QByteArray b) { b.replace(0, 2, "FF"); return b; };

    // Changing the client nonce goes unnoticed until the listener checks the client's proof at
    // message 5.
    QTest::newRow("client nonce changed") << int(ClientNonce) << flipFirstByte << Outcome::Continue
                                          << Outcome::Rejected << failed;
    // The listener has already validated at message 5, so only the client, checking message 6
    // last, rejects.
    QTest::newRow("listener nonce changed") << int(ListenerNonce) << flipFirstByte << Outcome::Rejected
                                            << Outcome::Validated << failed;
    const QString userIncorrect = QStringLiteral("User Incorrect Initialisation Response");
    // Changes the third character from the end, the tail of the request.
    QTest::newRow("client request check text") << int(ClientRequest) << hexChanged(-3) << Outcome::Continue
                                               << Outcome::Rejected << userIncorrect;
    QTest::newRow("client request masked key") << int(ClientRequest) << hexChanged(10) << Outcome::Continue
                                               << Outcome::Rejected << userIncorrect;
    QTest::newRow("client request truncated") << int(ClientRequest) << chopTwo << Outcome::Continue
                                              << Outcome::Rejected << userIncorrect;
    QTest::newRow("client request odd length") << int(ClientRequest) << chopOne << Outcome::Continue
                                               << Outcome::Rejected << userIncorrect;
    QTest::newRow("client request empty") << int(ClientRequest) << empty << Outcome::Continue
                                          << Outcome::Rejected << userIncorrect;
    QTest::newRow("client request not hex") << int(ClientRequest) << notHex << Outcome::Continue
                                            << Outcome::Rejected << userIncorrect;
    const QString incorrect = QStringLiteral("Incorrect Initialisation Response");
    QTest::newRow("listener request check text") << int(ListenerRequest) << hexChanged(-5) << Outcome::Rejected
                                                 << Outcome::Continue << incorrect;
    QTest::newRow("listener request announces more") << int(ListenerRequest) << longerKey << Outcome::Rejected
                                                     << Outcome::Continue << incorrect;
    QTest::newRow("client proof changed") << int(ClientProof) << hexChanged(10) << Outcome::Continue
                                          << Outcome::Rejected << failed;
    QTest::newRow("client proof odd length") << int(ClientProof) << chopOne << Outcome::Continue
                                             << Outcome::Rejected << failed;
    QTest::newRow("listener proof changed") << int(ListenerProof) << hexChanged(10) << Outcome::Rejected
                                            << Outcome::Validated << failed;
    QTest::newRow("listener proof truncated") << int(ListenerProof) << chopTwo << Outcome::Rejected
                                              << Outcome::Validated << failed;
}

void tst_ValidationExchange::tamperedMessages()
{
    QFETCH(int, message);
    QFETCH(Tamper, tamper);
    QFETCH(Outcome, clientOutcome);
    QFETCH(Outcome, listenerOutcome);
    QFETCH(QString, reason);
    Exchange e;
    e.run(message, tamper);
    QCOMPARE(e.clientOutcome, clientOutcome);
    QCOMPARE(e.listenerOutcome, listenerOutcome);
    // The reason is read from the side expected to reject.
    QCOMPARE(clientOutcome == Outcome::Rejected ? e.clientReason : e.listenerReason, reason);
    // Neither side counts a tampered exchange as validated on its own part.
    if (clientOutcome == Outcome::Rejected)
        QVERIFY(e.clientRecord.validationState != ValidationState::Validated);
    if (listenerOutcome == Outcome::Rejected)
        QVERIFY(e.listenerRecord.validationState != ValidationState::Validated);
}

void tst_ValidationExchange::greetingAfterTheLastMessageIsData()
{
    // A listener that greets at once: its proof and first message in one chunk.
    Exchange e;
    // Built with unrelated keys; only its bytes matter, since the client returns them unread in
    // following.
    const QByteArray greeting = codec::encodeMsg("Established", QByteArray(64, 'a'), QByteArray(64, 'b'), 1);
    e.run(ListenerProof, [&](QByteArray proof) { return proof + greeting; });
    QCOMPARE(e.clientOutcome, Outcome::Validated);
    QCOMPARE(e.following, greeting);
}

void tst_ValidationExchange::unusableKeyLengths_data()
{
    QTest::addColumn<qint16>("clientKeyLength");
    QTest::addColumn<qint16>("listenerKeyLength");
    QTest::addColumn<Outcome>("clientOutcome");
    QTest::addColumn<Outcome>("listenerOutcome");
    QTest::addColumn<QString>("reason");
    const QString failed = QStringLiteral("Failed Encryption Validation");
    // Key lengths 0 and 300 are refused by the side that holds them.
    QTest::newRow("client 0") << qint16(0) << qint16(64) << Outcome::Rejected << Outcome::Continue << failed;
    QTest::newRow("client 300") << qint16(300) << qint16(64) << Outcome::Rejected << Outcome::Continue << failed;
    QTest::newRow("listener 0") << qint16(64) << qint16(0) << Outcome::Continue << Outcome::Rejected << failed;
    // A listener key shorter than the client's makes the client reject the listener's request.
    QTest::newRow("listener key shorter") << qint16(64) << qint16(32) << Outcome::Rejected << Outcome::Continue
                                          << QStringLiteral("Incorrect Initialisation Response");
    // A listener key longer than the client's still validates both sides, so no reason is
    // expected.
    QTest::newRow("listener key longer") << qint16(32) << qint16(64) << Outcome::Validated << Outcome::Validated
                                         << QString();
}

void tst_ValidationExchange::unusableKeyLengths()
{
    QFETCH(qint16, clientKeyLength);
    QFETCH(qint16, listenerKeyLength);
    QFETCH(Outcome, clientOutcome);
    QFETCH(Outcome, listenerOutcome);
    QFETCH(QString, reason);
    Exchange e(clientKeyLength, listenerKeyLength);
    e.run();
    QCOMPARE(e.clientOutcome, clientOutcome);
    QCOMPARE(e.listenerOutcome, listenerOutcome);
    if (clientOutcome == Outcome::Rejected)
        QCOMPARE(e.clientReason, reason);
    if (listenerOutcome == Outcome::Rejected)
        QCOMPARE(e.listenerReason, reason);
}

QTEST_APPLESS_MAIN(tst_ValidationExchange)
#include "tst_validationexchange.moc"
