#include "kelvane.h"

#include "controlerror.h"
#include "controlerrortest.h"
#include "kelvanepair.h"
#include "memorybag.h"
#include "securecodec.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

using robotlink::ControlError;
using robotlink::test::errorCodeOf;
using robotlink::test::makeSecuredClient;
using robotlink::test::makeSecuredListener;
namespace codec = robotlink::securecodec;

namespace {

// A client that speaks the exchange step by step over a bare socket, so a
// test can stop it anywhere and see what the listener answers.
class RawSecuredClient
{
public:
    explicit RawSecuredClient(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(2000);
    }

    bool receive(qint64 size)
    {
        if (!QTest::qWaitFor([&] { return socket.bytesAvailable() >= size; }, 3000))
            return false;
        last = socket.read(size);
        return true;
    }

    void sendNonce() { socket.write(nonce); }
    void sendRequest() { socket.write(codec::buildKeyRequest(key, QByteArray(64, 'm'), 3)); }
    bool takeServerRequest()
    {
        const codec::DecodedKeyRequest request = codec::decodeKeyRequest(last);
        serverKey = request.key.value_or(QByteArray());
        return request.ok;
    }
    void sendEncodedNonce() { socket.write(codec::encodeMsg(nonce, key, serverKey, 1)); }

    // Runs the whole exchange; returns the listener's decoded last message.
    QByteArray validate()
    {
        sendNonce();
        if (!receive(64))
            return {};
        serverNonce = last;
        sendRequest();
        if (!receive(296) || !takeServerRequest())
            return {};
        sendEncodedNonce();
        if (!receive(2 + 128))
            return {};
        return codec::decodeMsg(last, key, serverKey);
    }

    QTcpSocket socket;
    QByteArray nonce = QByteArray(64, 'c');
    QByteArray key = QByteArray(64, 'k');
    QByteArray serverNonce;
    QByteArray serverKey;
    QByteArray last;
};

// A relay between one client and a listener that holds every chunk for a
// fixed time in each direction, like a slow link.
class SlowLink : public QObject
{
public:
    SlowLink(quint16 target, int delayMs) : m_target(target), m_delayMs(delayMs)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_near.reset(m_server.nextPendingConnection());
            m_far = std::make_unique<QTcpSocket>();
            relay(m_near.get(), m_far.get(), m_towardsFar);
            relay(m_far.get(), m_near.get(), m_towardsNear);
            m_far->connectToHost(QHostAddress::LocalHost, m_target);
        });
    }
    ~SlowLink() override
    {
        for (QTcpSocket *socket : {m_near.get(), m_far.get()})
            if (socket)
                socket->disconnect(this);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void relay(QTcpSocket *from, QTcpSocket *to, std::deque<QByteArray> &held)
    {
        QObject::connect(from, &QTcpSocket::readyRead, this, [this, from, to, &held] {
            held.push_back(from->readAll());
            // Each timer sends the oldest chunk held, so the order is kept.
            QTimer::singleShot(m_delayMs, Qt::PreciseTimer, this, [to, &held] {
                if (!held.empty()) {
                    to->write(held.front());
                    held.pop_front();
                }
            });
        });
        // A close travels like data, after what was sent before it.
        QObject::connect(from, &QTcpSocket::disconnected, this, [this, to] {
            QTimer::singleShot(m_delayMs, Qt::PreciseTimer, to, [to] { to->disconnectFromHost(); });
        });
    }

    quint16 m_target;
    int m_delayMs;
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_near;
    std::unique_ptr<QTcpSocket> m_far;
    std::deque<QByteArray> m_towardsFar;
    std::deque<QByteArray> m_towardsNear;
};

// The control's warnings while it lives.
class WarningLog
{
public:
    WarningLog() { s_lines.clear(); m_previous = qInstallMessageHandler(&WarningLog::handle); }
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    Q_DISABLE_COPY_MOVE(WarningLog)

    // Lines of the control's category that contain part.
    QStringList lines(const QString &part) const { return s_lines.filter(part); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && QByteArrayView(context.category) == "robotlink.kelvane")
            s_lines.append(message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// The number that stands before "left out" or "more" in a report line.
qint64 countIn(const QString &line)
{
    static const QRegularExpression left(QStringLiteral("\\((\\d+) left out before it\\)"));
    static const QRegularExpression more(QStringLiteral("^(\\d+) more undecodable chunks"));
    QRegularExpressionMatch m = left.match(line);
    if (!m.hasMatch())
        m = more.match(line);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class tst_KelvaneSecure : public QObject
{
    Q_OBJECT

private slots:
    void listenerValidatesSeveralClientsAndCompacts();
    void wrongKeyRequestIsRejected();
    void greetingRightAfterValidationArrives();
    void stateFollowsCompaction();
    void closeWithoutCleanupFollowsCompaction();
    void silentClientTimesOut_data();
    void silentClientTimesOut();
    void timeOutFollowsCompaction();
    void clientSendsNonceFirst();
    void encodingNeedsKeys();
    void arrivingClientsDoNotHoldOffTimeOut();
    void newConnectionStartsClean();
    void timeOutLastsUntilValidated();
    void unusableKeyLengthFailsValidation_data();
    void unusableKeyLengthFailsValidation();
    void slowHonestClientIsValidated();
    void clientStallingAtAnyStepTimesOut_data();
    void clientStallingAtAnyStepTimesOut();
    void undecodableChunksAreReportedAtABoundedRate();
};

void tst_KelvaneSecure::listenerValidatesSeveralClientsAndCompacts()
{
    auto listener = makeSecuredListener(0);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy received(listener.get(), &Kelvane::sDataArrived);
    QSignalSpy passwords(listener.get(), &Kelvane::sValidatePassword);
    QSignalSpy rejected(listener.get(), &Kelvane::sRejectedConnection);

    std::vector<std::unique_ptr<Kelvane>> clients;
    std::vector<std::unique_ptr<QSignalSpy>> replies;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(makeSecuredClient(listener->listeningPort()));
        Kelvane *client = clients.back().get();
        replies.push_back(std::make_unique<QSignalSpy>(client, &Kelvane::sDataArrived));
        QSignalSpy init(client, &Kelvane::sNewInitSecurity);
        QSignalSpy up(client, &Kelvane::sNewConnection);
        client->s_ConnectTCP();
        QTRY_COMPARE(up.size(), 1);
        QCOMPARE(init.size(), 1);
        QCOMPARE(up.at(0).at(0).toString(), QStringLiteral("Valid Encryption"));
        QCOMPARE(up.at(0).at(2).value<qint16>(), qint16(1));
        QVERIFY(client->idle());
        QTRY_COMPARE(validated.size(), i + 1);
        QCOMPARE(validated.at(i).at(0).toString(), QStringLiteral("User Encryption Validated"));
        QCOMPARE(validated.at(i).at(2).value<qint16>(), qint16(i + 1));
    }

    // The first message of each connection is also its password; later ones are only data.
    for (int i = 0; i < 3; ++i) {
        clients[size_t(i)]->s_SendTCP("secret" + QByteArray::number(i + 1), 1);
        QTRY_COMPARE(received.size(), i + 1);
        QCOMPARE(received.at(i).at(0).toByteArray(), "secret" + QByteArray::number(i + 1));
        QCOMPARE(received.at(i).at(1).value<qint16>(), qint16(i + 1));
        QCOMPARE(passwords.size(), i + 1);
        QCOMPARE(passwords.at(i).at(0).toByteArray(), "secret" + QByteArray::number(i + 1));
    }
    clients[0]->s_SendTCP("second message", 1);
    QTRY_COMPARE(received.size(), 4);
    QCOMPARE(received.at(3).at(0).toByteArray(), QByteArray("second message"));
    QCOMPARE(passwords.size(), 3);

    QByteArray binary;
    for (int b = 0; b < 256; ++b)
        binary.append(char(b));
    listener->s_SendTCP(binary, 3);
    QTRY_COMPARE(replies[2]->size(), 1);
    QCOMPARE(replies[2]->at(0).at(0).toByteArray(), binary);

    // The middle client leaves; the third moves to index 2 and keeps its keys.
    const qint32 thirdSocket = validated.at(2).at(3).value<qint32>();
    QCOMPARE(listener->connectionIndexOf(thirdSocket), qint16(3));
    clients[1]->s_ShutDownAllTCP();
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(2));
    QCOMPARE(listener->connectionIndexOf(thirdSocket), qint16(2));
    QCOMPARE(listener->connectionIndexOf(-12345), qint16(0));
    clients[2]->s_SendTCP("after compaction", 1);
    QTRY_COMPARE(received.size(), 5);
    QCOMPARE(received.at(4).at(0).toByteArray(), QByteArray("after compaction"));
    QCOMPARE(received.at(4).at(1).value<qint16>(), qint16(2));
    listener->s_SendTCP("to index 2", 2);
    QTRY_COMPARE(replies[2]->size(), 2);
    QCOMPARE(replies[2]->at(1).at(0).toByteArray(), QByteArray("to index 2"));
    QCOMPARE(rejected.size(), 0);
}

void tst_KelvaneSecure::wrongKeyRequestIsRejected()
{
    auto listener = makeSecuredListener(0);
    QSignalSpy rejected(listener.get(), &Kelvane::sRejectedConnection);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);

    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, listener->listeningPort());
    QVERIFY(peer.waitForConnected(2000));
    peer.write(QByteArray(64, 'n')); // a nonce
    QTRY_VERIFY(peer.bytesAvailable() >= 64);
    QCOMPARE(peer.readAll().size(), 64); // the listener's nonce

    peer.write(QByteArray(296, 'A')); // hex, but not a key request that checks
    QTRY_COMPARE(rejected.size(), 1);
    QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("User Incorrect Initialisation Response"));
    QCOMPARE(rejected.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(peer.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(0));
    QCOMPARE(validated.size(), 0);
}

void tst_KelvaneSecure::greetingRightAfterValidationArrives()
{
    // A bare peer plays the listener and writes its last validation message
    // and its greeting in one write, so the client gets both in one chunk.
    // A second control, never connected, lends its listener-side key members.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Kelvane keys;
    auto client = makeSecuredClient(server.serverPort());
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    QSignalSpy data(client.get(), &Kelvane::sDataArrived);
    QSignalSpy rejected(client.get(), &Kelvane::sRejectedConnection);
    client->s_ConnectTCP();
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    QTRY_COMPARE(peer->bytesAvailable(), qint64(64));
    const QByteArray clientNonce = peer->readAll();
    const QByteArray serverNonce(64, 'S');
    peer->write(serverNonce);
    QTRY_COMPARE(peer->bytesAvailable(), qint64(296));
    QVERIFY(keys.DecodeRequest(peer->readAll(), 1));
    peer->write(keys.SendSecureRequestMsgS(1));
    QTRY_COMPARE(peer->bytesAvailable(), qint64(2 + 2 * 64));
    QCOMPARE(keys.decodeMsg(peer->readAll(), 1), clientNonce);
    peer->write(keys.encodeMsg(serverNonce, 1) + keys.encodeMsg("Established sendchkpass", 1));

    QTRY_COMPARE(data.size(), 1);
    QCOMPARE(up.size(), 1);
    QCOMPARE(up.at(0).at(0).toString(), QStringLiteral("Valid Encryption"));
    QCOMPARE(data.at(0).at(0).toByteArray(), QByteArray("Established sendchkpass"));
    QCOMPARE(rejected.size(), 0);
}

void tst_KelvaneSecure::stateFollowsCompaction()
{
    auto listener = makeSecuredListener(0);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy passwords(listener.get(), &Kelvane::sValidatePassword);

    // First: a client that validates and gives its password at index 1.
    auto first = makeSecuredClient(listener->listeningPort());
    QSignalSpy firstUp(first.get(), &Kelvane::sNewConnection);
    first->s_ConnectTCP();
    QTRY_COMPARE(firstUp.size(), 1);
    first->s_SendTCP("first password", 1);
    QTRY_COMPARE(passwords.size(), 1);

    // Second: halfway through the exchange at index 2 when the first leaves.
    RawSecuredClient second(listener->listeningPort());
    second.sendNonce();
    QVERIFY(second.receive(64));
    second.serverNonce = second.last;
    first.reset();
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(1));

    // At index 1 now, it goes on where it was and is announced as itself.
    second.sendRequest();
    QVERIFY(second.receive(296));
    QVERIFY(second.takeServerRequest());
    second.sendEncodedNonce();
    QVERIFY(second.receive(2 + 128));
    QCOMPARE(codec::decodeMsg(second.last, second.key, second.serverKey), second.serverNonce);
    QTRY_COMPARE(validated.size(), 2);
    QCOMPARE(validated.at(1).at(2).value<qint16>(), qint16(1));
    const qint32 secondSocket = validated.at(1).at(3).value<qint32>();
    QCOMPARE(listener->connectionIndexOf(secondSocket), qint16(1));

    // Its first message is its password, although index 1 gave one already.
    second.socket.write(codec::encodeMsg("second password", second.key, second.serverKey, 5));
    QTRY_COMPARE(passwords.size(), 2);
    QCOMPARE(passwords.at(1).at(0).toByteArray(), QByteArray("second password"));
    QCOMPARE(passwords.at(1).at(1).value<qint16>(), qint16(1));
    QCOMPARE(passwords.at(1).at(2).value<qint32>(), secondSocket);
}

void tst_KelvaneSecure::closeWithoutCleanupFollowsCompaction()
{
    auto listener = makeSecuredListener(0);
    QSignalSpy rejected(listener.get(), &Kelvane::sRejectedConnection);
    RawSecuredClient silent(listener->listeningPort());
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(1));
    RawSecuredClient client(listener->listeningPort());
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(2));
    client.sendNonce();
    QVERIFY(client.receive(64));
    client.serverNonce = client.last;

    listener->s_CloseTCPnoCleanup(1);
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(1));

    // The listener still knows where this client stands: its request is
    // answered with the listener's own, not taken for a nonce.
    client.sendRequest();
    QVERIFY(client.receive(296));
    QVERIFY(client.takeServerRequest());
    QCOMPARE(rejected.size(), 0);
}

void tst_KelvaneSecure::silentClientTimesOut_data()
{
    QTest::addColumn<qint16>("timeoutTicks");
    QTest::newRow("no time-out") << qint16(0);
    QTest::newRow("five ticks") << qint16(5);
}

void tst_KelvaneSecure::silentClientTimesOut()
{
    QFETCH(qint16, timeoutTicks);
    auto listener = makeSecuredListener(timeoutTicks);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);

    QTcpSocket silent;
    QElapsedTimer clock;
    clock.start();
    silent.connectToHost(QHostAddress::LocalHost, listener->listeningPort());
    QVERIFY(silent.waitForConnected(2000));

    if (timeoutTicks == 0) {
        QTest::qWait(600);
        QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(left.size(), 0);
        return;
    }
    QTRY_COMPARE(left.size(), 1);
    const qint64 elapsed = clock.elapsed();
    // Dropped on the sixth visit of a 50 ms timer.
    QVERIFY2(elapsed >= 250 && elapsed < 1500, qPrintable(QString::number(elapsed)));
    QCOMPARE(left.at(0).at(0).toString(), QStringLiteral("User Validation timeout"));
    QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(silent.readAll(), QByteArray("User Validation timeout"));
}

void tst_KelvaneSecure::timeOutFollowsCompaction()
{
    // A silent client that leaves by itself must not leave a time-out behind
    // that later hits the user who moved into its index.
    auto listener = makeSecuredListener(8);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);

    auto silent = std::make_unique<QTcpSocket>();
    silent->connectToHost(QHostAddress::LocalHost, listener->listeningPort());
    QVERIFY(silent->waitForConnected(2000));
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(1));

    auto client = makeSecuredClient(listener->listeningPort());
    QSignalSpy clientGone(client.get(), &Kelvane::sJustDisconnected);
    client->s_ConnectTCP();
    QTRY_COMPARE(validated.size(), 1);
    QCOMPARE(validated.at(0).at(2).value<qint16>(), qint16(2));

    silent.reset(); // leaves before its time-out
    QTRY_COMPARE(left.size(), 1);
    QCOMPARE(left.at(0).at(1).value<qint16>(), qint16(1));

    QTest::qWait(800); // well past eight visits of the timer
    QCOMPARE(left.size(), 1);
    QCOMPARE(clientGone.size(), 0);
    QSignalSpy received(listener.get(), &Kelvane::sDataArrived);
    client->s_SendTCP("still validated", 1);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("still validated"));
    QCOMPARE(received.at(0).at(1).value<qint16>(), qint16(1));
}

void tst_KelvaneSecure::clientSendsNonceFirst()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    auto client = makeSecuredClient(server.serverPort());
    client->setS_KeyLen(32);
    QSignalSpy init(client.get(), &Kelvane::sNewInitSecurity);
    QSignalSpy rejected(client.get(), &Kelvane::sRejectedConnection);
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    client->s_ConnectTCP();
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QTRY_COMPARE(init.size(), 1);
    QTRY_COMPARE(peer->bytesAvailable(), qint64(32)); // the client's nonce, s_KeyLen bytes

    // Answer with a nonce, then with a request that does not check.
    peer->readAll();
    peer->write(QByteArray(32, 's'));
    QTRY_COMPARE(peer->bytesAvailable(), qint64(4 * 32 + 40)); // the client's key request
    peer->readAll();
    peer->write(QByteArray(4 * 32 + 40, '0'));
    QTRY_COMPARE(rejected.size(), 1);
    QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("Incorrect Initialisation Response"));
    QVERIFY(!client->clientConnectActive());
    QCOMPARE(up.size(), 0);
}

void tst_KelvaneSecure::encodingNeedsKeys()
{
    Kelvane k;
    k.setS_TCPUseSSL(true);
    QCOMPARE(k.encodeMsg("hello", 1), QByteArray());
    try {
        k.decodeMsg("0011", 1);
        QFAIL("decoding without a key must fail");
    } catch (const ControlError &e) {
        QCOMPARE(e.code(), ControlError::Code::DivisionByZero);
    }
    try {
        k.encodeMsg("hello", 501);
        QFAIL("index 501 must fail");
    } catch (const ControlError &e) {
        QCOMPARE(e.code(), ControlError::Code::Subscript);
    }

    // A request built by one control is understood by another.
    Kelvane listener;
    const QByteArray request = k.SendSecureRequestMsg(1);
    QCOMPARE(request.size(), 296);
    QVERIFY(listener.DecodeRequest(request, 1));
}

void tst_KelvaneSecure::arrivingClientsDoNotHoldOffTimeOut()
{
    // A stream of clients arriving closer together than the timer's period
    // must not keep a silent one from being dropped.
    auto listener = makeSecuredListener(1);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, listener->listeningPort());
    QVERIFY(silent.waitForConnected(2000));
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(1));

    const auto silentDropped = [&] {
        for (const auto &event : left)
            if (event.at(0).toString() == QStringLiteral("User Validation timeout"))
                return true;
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (!silentDropped() && clock.elapsed() < 3000) {
        QTcpSocket passer;
        passer.connectToHost(QHostAddress::LocalHost, listener->listeningPort());
        QTest::qWait(20);
        passer.abort();
    }
    QVERIFY2(silentDropped(), "the silent client outlived the stream of arrivals");
    QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
}

void tst_KelvaneSecure::newConnectionStartsClean()
{
    // A validated client leaves; an unvalidated one takes its index. The host's
    // data must not go out encoded with the former client's keys.
    auto listener = makeSecuredListener(0);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);
    auto first = makeSecuredClient(listener->listeningPort());
    QSignalSpy firstUp(first.get(), &Kelvane::sNewConnection);
    first->s_ConnectTCP();
    QTRY_COMPARE(firstUp.size(), 1);
    QTRY_COMPARE(validated.size(), 1);
    listener->s_SendTCP("for the first client", 1);
    first.reset();
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(0));

    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, listener->listeningPort());
    QVERIFY(next.waitForConnected(2000));
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(1));
    QCOMPARE(errorCodeOf([&] { listener->s_SendTCP("for nobody yet", 1); }), ControlError::Code::NotConnected);
    QCOMPARE(errorCodeOf([&] { listener->s_SendFromListenerTCP("for nobody yet", 1); }),
             ControlError::Code::NotConnected);
    QCOMPARE(errorCodeOf([&] { listener->decodeMsg("0011", 1); }), ControlError::Code::DivisionByZero);
    QTest::qWait(100);
    QCOMPARE(next.bytesAvailable(), qint64(0));

    // The same on the client side: before its exchange has keys, nothing goes out.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    auto client = makeSecuredClient(server.serverPort());
    QSignalSpy init(client.get(), &Kelvane::sNewInitSecurity);
    client->s_ConnectTCP();
    QTRY_COMPARE(init.size(), 1);
    QCOMPARE(errorCodeOf([&] { client->s_SendTCP("too early", 1); }), ControlError::Code::NotConnected);
    QCOMPARE(errorCodeOf([&] { client->s_SendFromClientTCP("too early"); }), ControlError::Code::NotConnected);
}

void tst_KelvaneSecure::timeOutLastsUntilValidated()
{
    // A client that sends its nonce and then nothing is dropped like a silent one.
    auto listener = makeSecuredListener(4);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);
    RawSecuredClient halfway(listener->listeningPort());
    halfway.sendNonce();
    QVERIFY(halfway.receive(64));

    QTRY_COMPARE(left.size(), 1);
    QCOMPARE(left.at(0).at(0).toString(), QStringLiteral("User Validation timeout"));
    QTRY_COMPARE(halfway.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(halfway.socket.readAll(), QByteArray("User Validation timeout"));
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(0));

    // One that finishes is not dropped later (a time-out of about a second
    // leaves a loaded machine time to finish the exchange).
    listener->setS_ConnectionTimeout(20);
    RawSecuredClient honest(listener->listeningPort());
    QCOMPARE(honest.validate(), honest.serverNonce);
    QTRY_COMPARE(validated.size(), 1);
    QTest::qWait(1600); // past the time-out
    QCOMPARE(left.size(), 1);
    QCOMPARE(honest.socket.state(), QAbstractSocket::ConnectedState);
}

void tst_KelvaneSecure::unusableKeyLengthFailsValidation_data()
{
    QTest::addColumn<qint16>("clientKeyLen");
    QTest::addColumn<qint16>("listenerKeyLen");
    QTest::addColumn<bool>("clientFails");
    QTest::addColumn<QString>("reason");

    const QString failed = QStringLiteral("Failed Encryption Validation");
    QTest::newRow("client stored 0") << qint16(0) << qint16(64) << true << failed;
    QTest::newRow("client stored 300") << qint16(300) << qint16(64) << true << failed;
    QTest::newRow("client stored -5") << qint16(-5) << qint16(64) << true << failed;
    QTest::newRow("listener stored 0") << qint16(64) << qint16(0) << false << failed;
    QTest::newRow("listener stored 256") << qint16(64) << qint16(256) << false << failed;
    // Both in range, but the listener's key is shorter than the client's: the
    // client cannot encode with the pair and rejects the listener's request.
    QTest::newRow("listener key shorter") << qint16(64) << qint16(32) << true
                                          << QStringLiteral("Incorrect Initialisation Response");
}

void tst_KelvaneSecure::unusableKeyLengthFailsValidation()
{
    QFETCH(qint16, clientKeyLen);
    QFETCH(qint16, listenerKeyLen);
    QFETCH(bool, clientFails);
    QFETCH(QString, reason);

    // Key lengths come from a stored form, where the setter's rule does not apply.
    const auto load = [](Kelvane &k, qint16 keyLen) {
        robotlink::test::MemoryBag bag;
        bag.entries.insert(QStringLiteral("s_KeyLen"), QVariant::fromValue(keyLen));
        bag.entries.insert(QStringLiteral("s_TCPUseSSL"), true);
        bag.entries.insert(QStringLiteral("s_Connection_Limit"), QVariant::fromValue<qint16>(20));
        k.loadProperties(bag);
        QCOMPARE(k.s_KeyLen(), keyLen);
    };
    Kelvane listener;
    load(listener, listenerKeyLen);
    listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
    listener.setS_PortTCP(0);
    listener.setS_Connection_Limit(20);
    listener.s_ListenerTCP();
    Kelvane client;
    load(client, clientKeyLen);
    client.setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client.setS_PortTCP(listener.listeningPort());

    QSignalSpy listenerRejected(&listener, &Kelvane::sRejectedConnection);
    QSignalSpy listenerLeft(&listener, &Kelvane::sJustDisconnected);
    QSignalSpy listenerUp(&listener, &Kelvane::sNewConnection);
    QSignalSpy clientRejected(&client, &Kelvane::sRejectedConnection);
    QSignalSpy clientLeft(&client, &Kelvane::sJustDisconnected);
    QSignalSpy clientUp(&client, &Kelvane::sNewConnection);
    client.s_ConnectTCP();

    // Each side hears of it: the failing side by its rejection, the other by
    // the disconnection.
    if (clientFails) {
        QTRY_COMPARE(clientRejected.size(), 1);
        QCOMPARE(clientRejected.at(0).at(0).toString(), reason);
        QCOMPARE(clientRejected.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(!client.clientConnectActive());
        QVERIFY(client.idle());
        QTRY_COMPARE(listenerLeft.size(), 1);
        QCOMPARE(listenerRejected.size(), 0);
    } else {
        QTRY_COMPARE(listenerRejected.size(), 1);
        QCOMPARE(listenerRejected.at(0).at(0).toString(), reason);
        QTRY_COMPARE(clientLeft.size(), 1);
        QCOMPARE(clientRejected.size(), 0);
    }
    QTRY_COMPARE(listener.s_TCPCurrentConnections(), qint16(0));
    QCOMPARE(listenerUp.size(), 0);
    QCOMPARE(clientUp.size(), 0);
}

void tst_KelvaneSecure::slowHonestClientIsValidated()
{
    // Five messages cross a link that adds 80 ms each way: the whole exchange
    // takes longer than the 300 ms time-out, no wait between two messages does.
    auto listener = makeSecuredListener(5);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);
    QSignalSpy validated(listener.get(), &Kelvane::sNewConnection);
    SlowLink link(listener->listeningPort(), 80);
    auto client = makeSecuredClient(link.port());
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    QSignalSpy clientLeft(client.get(), &Kelvane::sJustDisconnected);
    QElapsedTimer clock;
    clock.start();
    client->s_ConnectTCP();

    QTRY_COMPARE_WITH_TIMEOUT(up.size() + clientLeft.size(), 1, 5000);
    QVERIFY2(clock.elapsed() > 400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(up.at(0).at(0).toString(), QStringLiteral("Valid Encryption"));
    QTRY_COMPARE(validated.size(), 1);
    QCOMPARE(validated.at(0).at(0).toString(), QStringLiteral("User Encryption Validated"));
    QTest::qWait(500);
    QCOMPARE(left.size(), 0);
    QCOMPARE(clientLeft.size(), 0);
}

void tst_KelvaneSecure::clientStallingAtAnyStepTimesOut_data()
{
    QTest::addColumn<int>("messages");
    QTest::newRow("after its nonce") << 1;
    QTest::newRow("after its key request") << 2;
}

void tst_KelvaneSecure::clientStallingAtAnyStepTimesOut()
{
    // The client answers each step after 200 ms, within the time-out, then
    // stops: it is dropped about 300 ms after its last message.
    QFETCH(int, messages);
    auto listener = makeSecuredListener(5);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);
    RawSecuredClient client(listener->listeningPort());
    QElapsedTimer sinceLast;
    for (int step = 0; step < messages; ++step) {
        QTest::qWait(200);
        QCOMPARE(left.size(), 0);
        if (step == 0) {
            client.sendNonce();
            QVERIFY(client.receive(64));
        } else {
            client.sendRequest();
            QVERIFY(client.receive(296));
        }
        sinceLast.start();
    }
    QTRY_COMPARE(left.size(), 1);
    QVERIFY2(sinceLast.elapsed() >= 200, qPrintable(QString::number(sinceLast.elapsed())));
    QCOMPARE(left.at(0).at(0).toString(), QStringLiteral("User Validation timeout"));
    QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
}

void tst_KelvaneSecure::undecodableChunksAreReportedAtABoundedRate()
{
    // A validated peer sends 300 chunks of odd length, which never decode:
    // a few lines report them, and together they account for the ones left out.
    auto listener = makeSecuredListener(0);
    QSignalSpy received(listener.get(), &Kelvane::sDataArrived);
    RawSecuredClient peer(listener->listeningPort());
    QCOMPARE(peer.validate(), peer.serverNonce);
    peer.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    WarningLog log;
    const QString undecodable = QStringLiteral("undecodable chunk");
    constexpr int Chunks = 300;
    for (int i = 0; i < Chunks; ++i) {
        peer.socket.write("ABC");
        peer.socket.flush();
        QTest::qWait(1);
    }
    QTest::qWait(1300); // past the report interval, so the last count is out
    const QStringList lines = log.lines(undecodable);
    QVERIFY2(!lines.isEmpty() && lines.size() <= 4, qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.first().contains(QStringLiteral("connection 1:")), qPrintable(lines.first()));

    // Chunks that reached the control together decode as one (an even length)
    // or fail as one: each line stands for one chunk, plus the count it names.
    qint64 accounted = 0;
    for (const QString &line : lines) {
        const qint64 count = countIn(line);
        QVERIFY2(count >= 0, qPrintable(line));
        accounted += count + (line.contains(QStringLiteral("left out before it")) ? 1 : 0);
    }
    QVERIFY2(accounted >= Chunks / 3 && accounted <= Chunks, qPrintable(QString::number(accounted)));
    QVERIFY(lines.size() < accounted);

    // After a quiet second the next one is reported at once.
    peer.socket.write("ABC");
    QTRY_COMPARE_WITH_TIMEOUT(log.lines(undecodable).size(), lines.size() + 1, 500);

    // The connection still carries data.
    const int before = int(received.size());
    peer.socket.write(codec::encodeMsg("still here", peer.key, peer.serverKey, 2));
    QTRY_VERIFY(received.size() > before);
    QCOMPARE(received.last().at(0).toByteArray(), QByteArray("still here"));
}

QTEST_GUILESS_MAIN(tst_KelvaneSecure)
#include "tst_kelvane_secure.moc"
