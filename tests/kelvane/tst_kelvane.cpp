/*
 * Tests Kelvane, a control that can act as a TCP listener or as a TCP client, using Qt Test on
 * localhost. Each slot builds listeners and clients with makeListener and makeClient, drives them
 * through their s_ calls, and records their signals with QSignalSpy. Connects, accepts and data
 * arrive asynchronously, so most checks wait on the event loop with the QTRY_ macros. Other slots
 * cover property setter rules, defaults, and saving and loading through an in-memory bag and an
 * INI-file bag. Errors thrown by a call are captured with errorCodeOf and compared against
 * ControlError codes.
 */
#include "kelvane.h"

#include "controlerrortest.h"
#include "cryptoprovider.h"
#include "kelvanepair.h"
#include "memorybag.h"
#include "propertybag.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using robotlink::ControlError;
using robotlink::test::errorCodeOf;
using robotlink::test::makeClient;
using robotlink::test::makeListener;

namespace {

using robotlink::test::MemoryBag;

// Returns a localhost port number that nothing listens on, so a connect to it should be refused.
// It binds port 0 so the system picks a free port, reads that number, and closes the server before
// returning.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// QTEST_GUILESS_MAIN runs the private slots in declaration order. A slot ending in _data supplies
// the rows for the slot of the same name without that suffix, and that slot runs once per row.
class tst_Kelvane : public QObject
{
    Q_OBJECT

private slots:
    void listenerServesThreeClientsAndCompacts();
    void connectionLimitRefuses();
    void connectFailuresAreReported_data();
    void connectFailuresAreReported();
    void listenerPortOutOfRange();
    void secondConnectAndListenDoNothing();
    void shutDownDuringPendingConnectIsDeferred();
    void sendWithoutConnectionFails();
    void everyByteValueArrivesUnchanged();
    void disconnectUserDeliversReason();
    void clientCloseWithoutCleanupAllowsReconnect();
    void oneInstanceIsClientOrListener();
    void hostMayDeleteControlInsideEvents();
    void backToBackSendsAreNotHeldBack();
    void propertyRules();
    void newInstanceDefaults();
    void persistenceRoundTripThroughIni();
    void storedValuesBypassSetterRules();
    void cancellingPendingConnectEndsAttempt_data();
    void cancellingPendingConnectEndsAttempt();
    void listenContinueKeepsOneRole();
    void iniBagStoresPlainDecimalNumbers();
    void deletingControlDeliversQueuedData();
    void queuedCallFailureIsReported_data();
    void queuedCallFailureIsReported();
};

// Three clients connect one after another. The listener numbers them 1, 2 and 3 in the third
// argument of sNewConnection. After the second client leaves, the third client's index drops to 2,
// but its socket value in the fourth argument stays the same.
void tst_Kelvane::listenerServesThreeClientsAndCompacts()
{
    auto listener = makeListener(5);
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy received(listener.get(), &Kelvane::sDataArrived);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);
    QSignalSpy validate(listener.get(), &Kelvane::sValidatePassword);
    QSignalSpy initSecurity(listener.get(), &Kelvane::sNewInitSecurity);

    std::vector<std::unique_ptr<Kelvane>> clients;
    std::vector<std::unique_ptr<QSignalSpy>> clientData;
    // Each client waits for its own "Connected" before the next one starts, so listener indices
    // follow connect order: i = 0 gets index 1, i = 2 gets index 3.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(makeClient(listener->listeningPort()));
        clientData.push_back(std::make_unique<QSignalSpy>(clients.back().get(), &Kelvane::sDataArrived));
        QSignalSpy up(clients.back().get(), &Kelvane::sNewConnection);
        clients.back()->s_ConnectTCP();
        QTRY_COMPARE(up.size(), 1);
        QCOMPARE(up.at(0).at(0).toString(), QStringLiteral("Connected"));
        QCOMPARE(up.at(0).at(2).value<qint16>(), qint16(1));
        // The client sees 1 in the fifth argument, while the listener's own sNewConnection carries
        // 0 there.
        QCOMPARE(up.at(0).at(4).value<qint16>(), qint16(1));
        QVERIFY(clients.back()->idle());
        QTRY_COMPARE(accepted.size(), i + 1);
        QCOMPARE(accepted.at(i).at(1).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(accepted.at(i).at(2).value<qint16>(), qint16(i + 1));
        QCOMPARE(accepted.at(i).at(4).value<qint16>(), qint16(0));
    }
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(3));
    // Both counters are 3 after three accepted clients. The limit test shows that refused attempts
    // also add to the attempt count.
    QCOMPARE(listener->s_TCPConnectionAttempts(), qint16(3));

    // Each client's message arrives under its own index and socket value.
    for (int i = 0; i < 3; ++i) {
        clients[size_t(i)]->s_SendTCP(QByteArray("from ") + QByteArray::number(i + 1), 1);
        QTRY_COMPARE(received.size(), i + 1);
        QCOMPARE(received.at(i).at(0).toByteArray(), QByteArray("from ") + QByteArray::number(i + 1));
        QCOMPARE(received.at(i).at(1).value<qint16>(), qint16(i + 1));
        // The socket value passed with incoming data is the same one announced at accept time.
        // s_TCP_SocketNumConnected then confirms that this socket value is still live.
        QCOMPARE(received.at(i).at(2).value<qint32>(), accepted.at(i).at(3).value<qint32>());
        QVERIFY(listener->s_TCP_SocketNumConnected(accepted.at(i).at(3).value<qint32>()));
    }
    // And the listener reaches each client by index.
    for (int i = 0; i < 3; ++i)
        listener->s_SendTCP(QByteArray("to ") + QByteArray::number(i + 1), qint16(i + 1));
    // All three sends are queued before any spy is checked, so the order in which different
    // clients receive their messages does not affect the result.
    for (int i = 0; i < 3; ++i) {
        QTRY_COMPARE(clientData[size_t(i)]->size(), 1);
        QCOMPARE(clientData[size_t(i)]->at(0).at(0).toByteArray(), QByteArray("to ") + QByteArray::number(i + 1));
    }

    // The second client leaves: the third moves down to index 2.
    const qint32 thirdSocket = accepted.at(2).at(3).value<qint32>();
    // The client ends its side. The listener reports the departure with index 2 and 0 as the third
    // argument, and its connection count falls from 3 to 2.
    clients[1]->s_ShutDownAllTCP();
    QTRY_COMPARE(left.size(), 1);
    QCOMPARE(left.at(0).at(1).value<qint16>(), qint16(2));
    QCOMPARE(left.at(0).at(2).value<qint16>(), qint16(0));
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(2));

    // A client addresses its single connection as index 1, whatever index the listener gave it.
    clients[2]->s_SendTCP("still here", 1);
    QTRY_COMPARE(received.size(), 4);
    // After compaction, the former index 3 now arrives as index 2, and its socket value is
    // unchanged. Sending to index 2 then reaches the same peer.
    QCOMPARE(received.at(3).at(1).value<qint16>(), qint16(2));
    QCOMPARE(received.at(3).at(2).value<qint32>(), thirdSocket);
    listener->s_SendTCP("index 2 now", 2);
    QTRY_COMPARE(clientData[2]->size(), 2);
    QCOMPARE(clientData[2]->at(1).at(0).toByteArray(), QByteArray("index 2 now"));

    // Plain connects with default properties raise neither password validation nor security setup.
    QCOMPARE(validate.size(), 0);
    QCOMPARE(initSecurity.size(), 0);
}

// With the limit at 1, a second client is refused. The listener raises sRejectedConnection with a
// reason mentioning the limit and the peer's address. The refused client sees a disconnect, and
// the attempt counter still counts it, giving 2.
void tst_Kelvane::connectionLimitRefuses()
{
    auto listener = makeListener(1);
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy rejected(listener.get(), &Kelvane::sRejectedConnection);

    auto first = makeClient(listener->listeningPort());
    first->s_ConnectTCP();
    QTRY_COMPARE(accepted.size(), 1);

    auto second = makeClient(listener->listeningPort());
    QSignalSpy secondGone(second.get(), &Kelvane::sJustDisconnected);
    second->s_ConnectTCP();
    QTRY_COMPARE(rejected.size(), 1);
    QVERIFY(rejected.at(0).at(0).toString().contains(QLatin1String("limit")));
    QCOMPARE(rejected.at(0).at(1).toString(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(secondGone.size(), 1);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(1));
    QCOMPARE(listener->s_TCPConnectionAttempts(), qint16(2));

    // A limit the table cannot hold is refused and changes nothing.
    QCOMPARE(errorCodeOf([&] { listener->setS_Connection_Limit(501); }), ControlError::Code::InvalidArgument);
    QCOMPARE(listener->s_Connection_Limit(), qint16(1));
}

// portFails selects the expected signal. Refused ports and ports outside 0..65535 go to
// sConnectPortFailed. A malformed address, or a name under the reserved .invalid domain that never
// resolves, goes to sConnectIPFailed.
void tst_Kelvane::connectFailuresAreReported_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<qint32>("port");
    QTest::addColumn<bool>("portFails");

    QTest::newRow("refused port") << QStringLiteral("127.0.0.1") << qint32(closedPort()) << true;
    QTest::newRow("port above 65535") << QStringLiteral("127.0.0.1") << qint32(70000) << true;
    QTest::newRow("negative port") << QStringLiteral("127.0.0.1") << qint32(-1) << true;
    QTest::newRow("malformed address") << QStringLiteral("not an address") << qint32(4455) << false;
    QTest::newRow("unknown host") << QStringLiteral("no-such-host.invalid") << qint32(4455) << false;
}

void tst_Kelvane::connectFailuresAreReported()
{
    QFETCH(QString, address);
    QFETCH(qint32, port);
    QFETCH(bool, portFails);

    Kelvane client;
    client.setS_TCPRemoteIP(address);
    client.setS_PortTCP(port);
    // The setter keeps the value as given, even 70000 or -1. The range is checked only when
    // connecting.
    QCOMPARE(client.s_PortTCP(), port);
    QSignalSpy portFailed(&client, &Kelvane::sConnectPortFailed);
    QSignalSpy ipFailed(&client, &Kelvane::sConnectIPFailed);
    QSignalSpy up(&client, &Kelvane::sNewConnection);

    client.s_ConnectTCP();
    // The attempt is still marked active when s_ConnectTCP returns, even for a port that cannot
    // work. This shows the failure is reported later from the event loop, not thrown by the call.
    QVERIFY(client.clientConnectActive());
    // Exactly one failure signal of either kind is raised. The branch below then checks which one
    // it was and that it carries the port or address back.
    QTRY_COMPARE(portFailed.size() + ipFailed.size(), 1);
    if (portFails) {
        QCOMPARE(portFailed.size(), 1);
        QCOMPARE(portFailed.at(0).at(0).value<qint32>(), port);
    } else {
        QCOMPARE(ipFailed.size(), 1);
        QCOMPARE(ipFailed.at(0).at(0).toString(), address);
    }
    QCOMPARE(up.size(), 0);
    // After the failure signal, the attempt is cleared and the control is idle, so a new connect
    // can be made.
    QVERIFY(!client.clientConnectActive());
    QVERIFY(client.idle());
}

// A port of 65536 does not fit 16 bits. The listen reports sServerInitFailed with that number, and
// the control does not stay in the listener role. Setting port 0 then lets the system choose a
// port, and the listen succeeds.
void tst_Kelvane::listenerPortOutOfRange()
{
    Kelvane listener;
    listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
    listener.setS_PortTCP(65536);
    QSignalSpy failed(&listener, &Kelvane::sServerInitFailed);
    listener.s_ListenerTCP();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).value<qint32>(), 65536);

    // Once the port is fixed the host can listen again.
    listener.setS_PortTCP(0);
    listener.s_ListenerTCP();
    QVERIFY(listener.listeningPort() != 0);
}

void tst_Kelvane::secondConnectAndListenDoNothing()
{
    auto listener = makeListener(5);
    const quint16 port = listener->listeningPort();
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);

    // A second listen, even after the port property changed, keeps the first listener.
    listener->setS_PortTCP(closedPort());
    listener->s_ListenerTCP();
    QCOMPARE(listener->listeningPort(), port);

    auto client = makeClient(port);
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    client->s_ConnectTCP();
    // The repeated connect is ignored. The 100 ms wait gives a duplicate accept time to appear
    // before the count is checked again.
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);
    QTRY_COMPARE(accepted.size(), 1);
    QTest::qWait(100);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(1));

    // After a full shutdown the listener can start again.
    listener->s_ShutDownAllTCP();
    QVERIFY(!listener->listenerActive());
    listener->s_ListenerTCP();
    QVERIFY(listener->listenerActive());
}

// Shutting down while a connect is still pending blocks for about a second, then returns without
// cancelling. The attempt finishes afterwards. A second full shutdown on the connected client is
// quick, closes it, and does not raise sJustDisconnected.
void tst_Kelvane::shutDownDuringPendingConnectIsDeferred()
{
    auto listener = makeListener(5);
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);
    auto client = makeClient(listener->listeningPort());
    QSignalSpy gone(client.get(), &Kelvane::sJustDisconnected);

    client->s_ConnectTCP();
    QVERIFY(!client->idle());
    QElapsedTimer clock;
    clock.start();
    client->s_ShutDownAllTCP();
    const qint64 waited = clock.elapsed();
    // The bounds accept a wait of about one second inside the call, with room for timer slack on a
    // loaded machine.
    QVERIFY2(waited >= 950 && waited < 2000, qPrintable(QString::number(waited)));
    QVERIFY(client->idle());
    QVERIFY(client->clientConnectActive()); // nothing was closed

    // The attempt goes on and completes.
    QTRY_COMPARE(accepted.size(), 1);
    QCOMPARE(client->s_TCPCurrentConnections(), qint16(1));

    clock.restart();
    client->s_ShutDownAllTCP();
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(!client->clientConnectActive());
    QCOMPARE(client->s_TCPCurrentConnections(), qint16(0));
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(0));
    QCOMPARE(gone.size(), 0); // a shutdown the host asked for is not reported back
}

// Index checks come before connection checks. Index 3 is in range but unused, so it gives
// NotConnected. 501 and -1 fall outside 0..500 and give Subscript. An unknown socket number gives
// NotConnected.
void tst_Kelvane::sendWithoutConnectionFails()
{
    auto listener = makeListener(5);
    auto client = makeClient(listener->listeningPort());
    QCOMPARE(errorCodeOf([&] { client->s_SendTCP("x", 1); }), ControlError::Code::NotConnected);
    QCOMPARE(errorCodeOf([&] { listener->s_SendTCP("x", 3); }), ControlError::Code::NotConnected);
    QCOMPARE(errorCodeOf([&] { listener->s_SendTCP("x", 501); }), ControlError::Code::Subscript);
    QCOMPARE(errorCodeOf([&] { listener->s_SendTCP("x", -1); }), ControlError::Code::Subscript);
    QCOMPARE(errorCodeOf([&] { listener->s_SendBySockNumTCP("x", 1, 123456); }), ControlError::Code::NotConnected);
    QCOMPARE(errorCodeOf([&] { listener->LayerReOrg(501); }), ControlError::Code::Subscript);
    QCOMPARE(errorCodeOf([&] { client->s_SendFromClientTCP("x"); }), ControlError::Code::NotConnected);
}

// All 256 byte values, including zero, must arrive in order and unchanged in both directions.
void tst_Kelvane::everyByteValueArrivesUnchanged()
{
    auto listener = makeListener(5);
    QSignalSpy received(listener.get(), &Kelvane::sDataArrived);
    auto client = makeClient(listener->listeningPort());
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    QSignalSpy back(client.get(), &Kelvane::sDataArrived);
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    client->s_SendFromClientTCP(all);
    QByteArray got;
    // TCP may split the block across several sDataArrived signals. The lambda rejoins every
    // recorded chunk on each retry, and got keeps the last join, which is the one compared with
    // all.
    QTRY_VERIFY((got = [&] {
        QByteArray joined;
        for (const auto &r : received)
            joined += r.at(0).toByteArray();
        return joined;
    }()).size() >= 256);
    QCOMPARE(got, all);

    listener->s_SendFromListenerTCP(all, 1);
    QTRY_VERIFY(!back.isEmpty());
    QByteArray echoed;
    QTRY_VERIFY((echoed = [&] {
        QByteArray joined;
        for (const auto &r : back)
            joined += r.at(0).toByteArray();
        return joined;
    }()).size() >= 256);
    QCOMPARE(echoed, all);
}

// A bare QTcpSocket is used as the peer so the test can see both the raw bytes and the close.
void tst_Kelvane::disconnectUserDeliversReason()
{
    auto listener = makeListener(5);
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy left(listener.get(), &Kelvane::sJustDisconnected);

    // A bare socket as the peer, to see the bytes and the close.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, listener->listeningPort());
    QVERIFY(peer.waitForConnected(2000));
    QTRY_COMPARE(accepted.size(), 1);

    listener->s_DisconnectSpecificUserTCP(1, "Go away now");
    // This is a plain QCOMPARE, not QTRY: sJustDisconnected is raised with the reason and index 1
    // before s_DisconnectSpecificUserTCP returns.
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.at(0).at(0).toString(), QStringLiteral("Go away now"));
    QCOMPARE(left.at(0).at(1).value<qint16>(), qint16(1));
    QCOMPARE(listener->s_TCPCurrentConnections(), qint16(0));

    QTRY_COMPARE(peer.state(), QAbstractSocket::UnconnectedState);
    // Data received before the close stays buffered in the QTcpSocket, so readAll still returns
    // the reason text once the socket is unconnected.
    QCOMPARE(peer.readAll(), QByteArray("Go away now"));
}

// s_CloseTCPnoCleanup(1) ends the client's connection at once and leaves it free to reconnect. The
// listener ends up with one connection, so the first one was dropped on its side.
void tst_Kelvane::clientCloseWithoutCleanupAllowsReconnect()
{
    auto listener = makeListener(5);
    auto client = makeClient(listener->listeningPort());
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);
    client->s_CloseTCPnoCleanup(1);
    QVERIFY(!client->clientConnectActive());
    QCOMPARE(client->s_TCPCurrentConnections(), qint16(0));
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 2);
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(1));
}

// One instance holds one role. A listener refuses s_ConnectTCP, and a client whose connect is
// still pending refuses s_ListenerTCP. Both throw InvalidArgument and leave the role unchanged.
void tst_Kelvane::oneInstanceIsClientOrListener()
{
    auto listener = makeListener(5);
    listener->setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    listener->setS_PortTCP(listener->listeningPort());
    QCOMPARE(errorCodeOf([&] { listener->s_ConnectTCP(); }), ControlError::Code::InvalidArgument);
    QVERIFY(!listener->clientMode());

    auto client = makeClient(listener->listeningPort());
    client->s_ConnectTCP();
    QCOMPARE(errorCodeOf([&] { client->s_ListenerTCP(); }), ControlError::Code::InvalidArgument);
    QVERIFY(client->clientMode());
}

void tst_Kelvane::hostMayDeleteControlInsideEvents()
{
    // A host that ends a conversation by deleting the control from inside one
    // of its events: the socket that raised it must outlive the control.
    auto listener = makeListener(5);
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);

    auto *client = new Kelvane;
    client->setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client->setS_PortTCP(listener->listeningPort());
    // QPointer becomes null once the object is deleted, so the QTRY_VERIFY below waits until the
    // slot has deleted the client.
    QPointer<Kelvane> watch(client);
    QObject::connect(client, &Kelvane::sDataArrived, [client] { delete client; });
    client->s_ConnectTCP();
    QTRY_COMPARE(accepted.size(), 1);
    listener->s_SendTCP("bye", 1);
    QTRY_VERIFY(watch.isNull());
    QTRY_COMPARE(listener->s_TCPCurrentConnections(), qint16(0));

    // The same on the listener side, from a disconnection.
    auto *server = listener.release();
    QPointer<Kelvane> watchServer(server);
    QObject::connect(server, &Kelvane::sJustDisconnected, [server] { delete server; });
    auto second = makeClient(server->listeningPort());
    QSignalSpy up(second.get(), &Kelvane::sNewConnection);
    second->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);
    QTRY_COMPARE(server->s_TCPCurrentConnections(), qint16(1));
    second->s_ShutDownAllTCP();
    QTRY_VERIFY(watchServer.isNull());

    // And from a connect that fails, raised inside the connecting socket's
    // own error signal.
    auto *refused = new Kelvane;
    refused->setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    refused->setS_PortTCP(closedPort());
    QPointer<Kelvane> watchRefused(refused);
    QObject::connect(refused, &Kelvane::sConnectPortFailed, [refused] { delete refused; });
    refused->s_ConnectTCP();
    QTRY_VERIFY(watchRefused.isNull());
    QTest::qWait(50); // the socket's own deferred deletion runs
}

void tst_Kelvane::backToBackSendsAreNotHeldBack()
{
    // Two messages in a row, the answer only after the second: a sender that
    // waits for the peer's delayed acknowledgement loses about 40 ms a round.
    auto listener = makeListener(5);
    // Chunks are gathered until they end with "b", because "a" and "b" may arrive separately or
    // joined. The listener answers only after the full pair.
    QByteArray got;
    QObject::connect(listener.get(), &Kelvane::sDataArrived, [&](const QByteArray &data, qint16 idx, qint32) {
        got += data;
        if (got.endsWith("b")) {
            got.clear();
            listener->s_SendTCP("ok", idx);
        }
    });
    auto client = makeClient(listener->listeningPort());
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    QSignalSpy answers(client.get(), &Kelvane::sDataArrived);
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);

    constexpr int Rounds = 20;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Rounds; ++i) {
        client->s_SendTCP("a", 1);
        client->s_SendTCP("b", 1);
        QTRY_COMPARE(answers.size(), i + 1);
    }
    // 20 rounds must finish in under 400 ms, an average of 20 ms each. A 40 ms stall per round
    // would exceed this.
    QVERIFY2(clock.elapsed() < Rounds * 20, qPrintable(QString::number(clock.elapsed())));
}

// The key length setter stores 10 as 64 and keeps 16 and 255 as given. 256 throws. propertyChanged
// is raised for each of the three accepted puts and names the property.
void tst_Kelvane::propertyRules()
{
    Kelvane k;
    QSignalSpy changed(&k, &Kelvane::propertyChanged);

    k.setS_KeyLen(10);
    QCOMPARE(k.s_KeyLen(), qint16(64));
    k.setS_KeyLen(16);
    QCOMPARE(k.s_KeyLen(), qint16(16));
    k.setS_KeyLen(255);
    QCOMPARE(k.s_KeyLen(), qint16(255));
    QCOMPARE(errorCodeOf([&] { k.setS_KeyLen(256); }), ControlError::Code::InvalidArgument);
    QCOMPARE(k.s_KeyLen(), qint16(255));
    QCOMPARE(changed.size(), 3); // a refused put signals nothing
    QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("s_KeyLen"));

    changed.clear();
    k.setS_ClientAckRequired(false);
    // Switching secured mode on forces acknowledgement back on. Switching acknowledgement off then
    // turns secured mode off.
    k.setS_TCPUseSSL(true);
    QVERIFY(k.s_ClientAckRequired());
    k.setS_ClientAckRequired(false);
    QVERIFY(!k.s_TCPUseSSL());
    k.setS_ClientAckRequired(true);
    QVERIFY(!k.s_TCPUseSSL()); // switching acknowledgement on leaves secured mode off
    QCOMPARE(changed.size(), 4);
    QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("s_TCPUseSSL"));

    // Read-only and ignored values.
    const QString company = k.s_Company();
    k.setS_Company(QStringLiteral("someone else"));
    QVERIFY(k.s_Company() != QStringLiteral("someone else"));
    QVERIFY(!k.s_Company().isEmpty());
    k.setS_TCPRecBuffer(QStringLiteral("xyz"));
    QCOMPARE(k.s_TCPRecBuffer(), QStringLiteral("Nothing"));
    k.setS_Version(99);
    QCOMPARE(k.s_Version(), qint16(4));
    QCOMPARE(k.controlSize(), QSize(36, 36));
    k.resizeControl(QSize(300, 20));
    QCOMPARE(k.controlSize(), QSize(36, 36));

    QElapsedTimer clock;
    clock.start();
    // A negative wait returns at once, while waitnow(60) blocks for at least 60 ms.
    k.waitnow(-5);
    QVERIFY(clock.elapsed() < 50);
    k.waitnow(60);
    QVERIFY(clock.elapsed() >= 60);
}

void tst_Kelvane::newInstanceDefaults()
{
    Kelvane k;
    // initProperties sets the default values checked below.
    k.initProperties();
    QCOMPARE(k.s_Connection_Limit(), qint16(1));
    QCOMPARE(k.s_LocalIP(), QStringLiteral("172.0.0.1"));
    QCOMPARE(k.s_PortTCP(), 0);
    QCOMPARE(k.s_TCPRecBuffer(), QStringLiteral("Nothing"));
    QCOMPARE(k.s_TCPRemoteIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(k.s_TCP_ProcessDelay(), 100);
    QCOMPARE(k.s_TCPUseSSL(), false);
    QCOMPARE(k.s_ClientAckRequired(), true);
    QCOMPARE(k.s_KeyLen(), qint16(64));
    QCOMPARE(k.s_ConnectionTimeout(), qint16(0));

    // Saving a new instance stores nothing: every entry equals its default.
    MemoryBag bag;
    // Nothing is stored, which shows saveProperties writes only entries that differ from their
    // defaults. The keys of any stored entries are listed in the failure message.
    k.saveProperties(bag);
    QVERIFY2(bag.entries.isEmpty(), qPrintable(bag.entries.keys().join(',')));
}

void tst_Kelvane::persistenceRoundTripThroughIni()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    {
        Kelvane k;
        k.setS_KeyLen(32);
        k.setS_ConnectionTimeout(20);
        k.setS_TCPRemoteIP(QStringLiteral("10.1.2.3"));
        k.setS_PortTCP(4455);
        k.setS_TCPUseSSL(true);
        robotlink::IniPropertyBag bag(file, QStringLiteral("Kelvane1"));
        k.saveProperties(bag);
        // sync writes the file before the bag goes out of scope, so the second bag below reads
        // what was saved.
        bag.sync();
    }
    Kelvane restored;
    robotlink::IniPropertyBag bag(file, QStringLiteral("Kelvane1"));
    restored.loadProperties(bag);
    QCOMPARE(restored.s_KeyLen(), qint16(32));
    QCOMPARE(restored.s_ConnectionTimeout(), qint16(20));
    QCOMPARE(restored.s_TCPRemoteIP(), QStringLiteral("10.1.2.3"));
    QCOMPARE(restored.s_PortTCP(), 4455);
    QCOMPARE(restored.s_TCPUseSSL(), true);
    // s_LocalIP was never set, so it comes back as its default and not from the file.
    QCOMPARE(restored.s_LocalIP(), QStringLiteral("172.0.0.1"));

    // A bag without entries restores every default.
    robotlink::IniPropertyBag empty(dir.filePath(QStringLiteral("empty.ini")), QStringLiteral("Kelvane1"));
    // Loading an empty bag resets values that were loaded before. A missing entry is loaded as its
    // default, not left at its current value.
    restored.loadProperties(empty);
    QCOMPARE(restored.s_KeyLen(), qint16(64));
    QCOMPARE(restored.s_TCPUseSSL(), false);
    QCOMPARE(restored.s_TCPRemoteIP(), QStringLiteral("127.0.0.1"));
}

// Loaded values skip the setter rules. A key length of 8 is kept, and secured mode on with
// acknowledgement off is kept, although the setters do not allow that pair. The load raises no
// propertyChanged.
void tst_Kelvane::storedValuesBypassSetterRules()
{
    MemoryBag bag;
    bag.entries.insert(QStringLiteral("s_KeyLen"), QVariant::fromValue<qint16>(8));
    bag.entries.insert(QStringLiteral("s_TCPUseSSL"), true);
    bag.entries.insert(QStringLiteral("s_ClientAckRequired"), false);
    Kelvane k;
    QSignalSpy changed(&k, &Kelvane::propertyChanged);
    k.loadProperties(bag);
    QCOMPARE(k.s_KeyLen(), qint16(8));
    QCOMPARE(k.s_TCPUseSSL(), true);
    QCOMPARE(k.s_ClientAckRequired(), false);
    QCOMPARE(changed.size(), 0);

    // The same through an INI file, where every value is text.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("k.ini"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is written by hand, so the values are plain text. "abc" cannot be read as a
        // port number.
        f.write("[Kelvane1]\ns_KeyLen=8\ns_PortTCP=abc\n");
    }
    robotlink::IniPropertyBag ini(file, QStringLiteral("Kelvane1"));
    Kelvane fromIni;
    QCOMPARE(errorCodeOf([&] { fromIni.loadProperties(ini); }), ControlError::Code::InvalidArgument);
    QCOMPARE(fromIni.s_KeyLen(), qint16(64)); // s_PortTCP comes first and ends the load
}

// Each row cancels the pending attempt on index 1, either by closing it or by shutting it down.
void tst_Kelvane::cancellingPendingConnectEndsAttempt_data()
{
    QTest::addColumn<bool>("shutDown");
    QTest::newRow("s_CloseTCP(1)") << false;
    QTest::newRow("s_ShutDownTCP(1)") << true;
}

// Either call ends a pending connect before returning. sJustDisconnected reports index 1 with 1 as
// the third argument, and the control is idle.
void tst_Kelvane::cancellingPendingConnectEndsAttempt()
{
    QFETCH(bool, shutDown);
    auto listener = makeListener(5);
    auto client = makeClient(listener->listeningPort());
    QSignalSpy gone(client.get(), &Kelvane::sJustDisconnected);
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);

    client->s_ConnectTCP();
    QVERIFY(!client->idle());
    if (shutDown)
        client->s_ShutDownTCP(1);
    else
        client->s_CloseTCP(1);
    // The attempt is over, and said so.
    QVERIFY(!client->clientConnectActive());
    QVERIFY(client->idle());
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.at(0).at(1).value<qint16>(), qint16(1));
    QCOMPARE(gone.at(0).at(2).value<qint16>(), qint16(1));
    // The 50 ms wait gives an abandoned attempt time to report a late connection, which must not
    // happen.
    QTest::qWait(50);
    QCOMPARE(up.size(), 0);

    // The next connect is a real one, and a full shutdown does not wait.
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);
    QElapsedTimer clock;
    clock.start();
    client->s_ShutDownAllTCP();
    // The connection is established here, so the full shutdown returns quickly, unlike a shutdown
    // during a pending connect.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!client->clientConnectActive());
}

// A client refuses s_ListenerTCPcont with either argument, keeps its client role, and never opens
// a listening port. A listener uses 0 to stop accepting, which leaves listeningPort at 0, and 1 to
// resume on a nonzero port.
void tst_Kelvane::listenContinueKeepsOneRole()
{
    auto listener = makeListener(5);
    auto client = makeClient(listener->listeningPort());
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);

    client->setS_PortTCP(0);
    QCOMPARE(errorCodeOf([&] { client->s_ListenerTCPcont(1); }), ControlError::Code::InvalidArgument);
    QCOMPARE(errorCodeOf([&] { client->s_ListenerTCPcont(0); }), ControlError::Code::InvalidArgument);
    QVERIFY(client->clientMode());
    QCOMPARE(client->listeningPort(), quint16(0));

    // A listener may still stop and resume accepting.
    listener->s_ListenerTCPcont(0);
    QCOMPARE(listener->listeningPort(), quint16(0));
    listener->s_ListenerTCPcont(1);
    QVERIFY(listener->listeningPort() != 0);
}

// The INI bag writes numbers as plain decimal text, including the negative -20. It does not use
// the @Variant form that QSettings uses for types such as qint16. It still reads files that hold
// that binary form, and it refuses a stored number too large for 16 bits with Overflow.
void tst_Kelvane::iniBagStoresPlainDecimalNumbers()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    {
        Kelvane k;
        k.setS_KeyLen(32);
        k.setS_ConnectionTimeout(-20);
        k.setS_PortTCP(4455);
        k.setS_Connection_Limit(7);
        robotlink::IniPropertyBag bag(file, QStringLiteral("Kelvane1"));
        k.saveProperties(bag);
        bag.sync();
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    f.close();
    QVERIFY2(!written.contains("@Variant"), written.constData());
    for (const char *line : {"s_KeyLen=32", "s_ConnectionTimeout=-20", "s_PortTCP=4455", "s_Connection_Limit=7"})
        QVERIFY2(written.contains(line), line);

    // Files written before hold 16-bit numbers in Qt's binary form: still read.
    const QString old = dir.filePath(QStringLiteral("old.ini"));
    {
        // QSettings writes the file when it is destroyed at the end of this scope.
        QSettings settings(old, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Kelvane1/s_KeyLen"), QVariant::fromValue<qint16>(48));
        settings.setValue(QStringLiteral("Kelvane1/s_ConnectionTimeout"), QVariant::fromValue<qint16>(9));
    }
    Kelvane restored;
    robotlink::IniPropertyBag oldBag(old, QStringLiteral("Kelvane1"));
    restored.loadProperties(oldBag);
    QCOMPARE(restored.s_KeyLen(), qint16(48));
    QCOMPARE(restored.s_ConnectionTimeout(), qint16(9));

    // A stored number too large for its 16 bits is refused, not wrapped.
    const QString tooLarge = dir.filePath(QStringLiteral("large.ini"));
    {
        QFile out(tooLarge);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[Kelvane1]\ns_Connection_Limit=70000\n");
    }
    robotlink::IniPropertyBag largeBag(tooLarge, QStringLiteral("Kelvane1"));
    Kelvane fromLarge;
    QCOMPARE(errorCodeOf([&] { fromLarge.loadProperties(largeBag); }), ControlError::Code::Overflow);
}

void tst_Kelvane::deletingControlDeliversQueuedData()
{
    // The host sends a large block and deletes the control at once: the
    // peer still receives every byte before the connection closes.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    auto *client = new Kelvane;
    client->setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client->setS_PortTCP(server.serverPort());
    client->setS_TCP_ProcessDelay(60000); // a loaded machine may be slow to drain it
    QSignalSpy up(client, &Kelvane::sNewConnection);
    client->s_ConnectTCP();
    QTRY_COMPARE(up.size(), 1);
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    qint64 received = 0;
    QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] { received += peer->readAll().size(); });

    constexpr qint64 Size = 8 * 1024 * 1024;
    // Each byte is i * 7 cut to a char, so the block is not a repeating constant.
    QByteArray block(Size, Qt::Uninitialized);
    for (qint64 i = 0; i < Size; ++i)
        block[i] = char(i * 7);
    client->s_SendTCP(block, 1);
    // The control is deleted right after the send, while most of the 8 MiB is still queued.
    delete client;

    // The 60-second timeout matches the process delay set above. Bytes still buffered when the
    // peer becomes unconnected are added just after.
    QTRY_VERIFY_WITH_TIMEOUT(peer->state() == QAbstractSocket::UnconnectedState, 60000);
    received += peer->readAll().size();
    QCOMPARE(received, Size);
}

// Each row names the member to call and a part of the message expected in callFailed.
void tst_Kelvane::queuedCallFailureIsReported_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("send without a connection") << QByteArray("s_SendTCP") << QStringLiteral("no open connection");
    QTest::newRow("index past the table") << QByteArray("LayerReOrg") << QStringLiteral("outside 0..500");
}

// The call is queued through QMetaObject, so it runs from the event loop, where a thrown error
// cannot reach the test. The control raises callFailed instead, with an empty first argument and
// the error message second. LayerReOrg receives 600, which is outside 0..500.
void tst_Kelvane::queuedCallFailureIsReported()
{
    // A member that fails when the event loop delivers a queued call to it:
    // the failure is a signal, the process and the control go on.
    QFETCH(QByteArray, member);
    QFETCH(QString, messagePart);
    Kelvane k;
    k.setS_LocalIP(QStringLiteral("127.0.0.1"));
    QSignalSpy failed(&k, &Kelvane::callFailed);
    bool queued = false;
    // Q_ARG types must match the member's parameters, so the index is passed as qint16.
    if (member == "s_SendTCP")
        queued = QMetaObject::invokeMethod(&k, "s_SendTCP", Qt::QueuedConnection, Q_ARG(QByteArray, "data"),
                                           Q_ARG(qint16, 1));
    else
        queued = QMetaObject::invokeMethod(&k, member.constData(), Qt::QueuedConnection, Q_ARG(qint16, 600));
    // invokeMethod returning true only means the call was queued, not that it succeeded.
    QVERIFY(queued);
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(failed.at(0).at(0).toString().isEmpty());
    QVERIFY2(failed.at(0).at(1).toString().contains(messagePart), qPrintable(failed.at(0).at(1).toString()));

    // Later queued calls still reach the control.
    QVERIFY(QMetaObject::invokeMethod(&k, "s_ListenerTCP", Qt::QueuedConnection));
    QTRY_VERIFY(k.listenerActive());
    QCOMPARE(failed.size(), 1);
}

// A QCoreApplication is enough for sockets and timers. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Kelvane)
#include "tst_kelvane.moc"
