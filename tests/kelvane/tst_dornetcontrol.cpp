/*
 * Checks how DornetControl tells its owner that a connection entry is gone. Either three loopback
 * peers connect to a listening component, or the component connects out to a QTcpServer, and each
 * data row removes entries one way. OwnerLog collects connection-gone hook calls and Disconnected
 * signals into one ordered list. The rows show which removals also emit Disconnected, which type
 * each reports, how later entries move down to fill the gap, and that a client connection is entry
 * 1. QTRY macros run the event loop until the socket events arrive.
 */
#include "dornetcontrol.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using robotlink::DornetControl;

namespace {

// What the owner hears: hook calls and reported disconnections, in order.
struct OwnerLog {
    // Hook calls and signals land in one list, so the order between them is checked too; in every
    // row the hook comes first.
    QStringList events;

    // The hook logs "gone" with the index. The signal logs "reported" with its second and third
    // arguments, index and type, and ignores the first, a string.
    void attach(DornetControl &component)
    {
        component.setConnectionGoneHook([this](qint16 index) { events.append(QStringLiteral("gone %1").arg(index)); });
        QObject::connect(&component, &DornetControl::Disconnected,
                         [this](const QString &, qint16 index, qint16 type) {
                             events.append(QStringLiteral("reported %1 type %2").arg(index).arg(type));
                         });
    }
};

} // namespace

class tst_DornetControl : public QObject
{
    Q_OBJECT

private slots:
    void everyRemovalReachesTheHook_data();
    void everyRemovalReachesTheHook();
    void clientConnectionIsEntryOne_data();
    void clientConnectionIsEntryOne();
};

using Removal = std::function<void(DornetControl &, std::vector<std::unique_ptr<QTcpSocket>> &)>;

// Each row removes entries from three connected peers and lists the events expected, in order.
// Close, ShutDown, DisconnectUser and a peer dropping its socket all reach the hook and emit
// Disconnected with type 0. CloseNoCleanup and DropConnection reach only the hook. Both
// ShutDownAll forms call the hook from 3 down to 1 with no signals.
void tst_DornetControl::everyRemovalReachesTheHook_data()
{
    QTest::addColumn<Removal>("remove");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("thirdAt"); // where the third peer is afterwards, 0 when gone

    const QStringList middle{QStringLiteral("gone 2"), QStringLiteral("reported 2 type 0")};
    const QStringList middleSilent{QStringLiteral("gone 2")};
    QTest::newRow("Close") << Removal([](DornetControl &c, auto &) { c.Close(2); }) << middle << 2;
    QTest::newRow("ShutDown") << Removal([](DornetControl &c, auto &) { c.ShutDown(2); }) << middle << 2;
    QTest::newRow("DisconnectUser") << Removal([](DornetControl &c, auto &) { c.DisconnectUser(2, "bye"); })
                                    << middle << 2;
    // peers[1] holds entry 2.
    QTest::newRow("peer leaves") << Removal([](DornetControl &, auto &peers) { peers[1]->abort(); }) << middle << 2;
    QTest::newRow("CloseNoCleanup") << Removal([](DornetControl &c, auto &) { c.CloseNoCleanup(2); })
                                    << middleSilent << 2;
    QTest::newRow("DropConnection") << Removal([](DornetControl &c, auto &) { c.DropConnection(2); })
                                    << middleSilent << 2;
    // DisconnectLastUser removes entry 3 and returns its index.
    QTest::newRow("DisconnectLastUser")
        << Removal([](DornetControl &c, auto &) { QCOMPARE(c.DisconnectLastUser("bye"), qint16(3)); })
        << QStringList{QStringLiteral("gone 3"), QStringLiteral("reported 3 type 0")} << 0;
    const QStringList all{QStringLiteral("gone 3"), QStringLiteral("gone 2"), QStringLiteral("gone 1")};
    QTest::newRow("ShutDownAll") << Removal([](DornetControl &c, auto &) { c.ShutDownAll(); }) << all << 0;
    QTest::newRow("ShutDownAllNoCleanup") << Removal([](DornetControl &c, auto &) { c.ShutDownAllNoCleanup(); })
                                          << all << 0;
}

void tst_DornetControl::everyRemovalReachesTheHook()
{
    QFETCH(Removal, remove);
    QFETCH(QStringList, expected);
    QFETCH(int, thirdAt);
    DornetControl component;
    component.setLocalIP(QStringLiteral("127.0.0.1"));
    // A limit of 5 leaves room for the three peers.
    component.setConnectionLimit(5);
    component.Listen();
    QVERIFY(component.isListening());
    OwnerLog owner;
    owner.attach(component);

    std::vector<std::unique_ptr<QTcpSocket>> peers;
    // Waiting for each count before the next connect makes peers[i] entry i + 1, which the row
    // indices assume.
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<QTcpSocket>());
        peers.back()->connectToHost(QHostAddress::LocalHost, component.listeningPort());
        QTRY_COMPARE(component.currentConnections(), qint16(i + 1));
    }
    remove(component, peers);
    QTRY_COMPARE(owner.events.size(), expected.size());
    QCOMPARE(owner.events, expected);
    // Each hook call removes exactly one entry, so the count left is 3 minus the "gone" events.
    QCOMPARE(component.currentConnections(), qint16(3 - owner.events.filter(QStringLiteral("gone")).size()));

    // What was left moved down: the third peer is reached at its new index.
    if (thirdAt > 0) {
        // DataArrived carries the entry index as its second argument. After entry 2 is removed,
        // the third peer answers at 2.
        QSignalSpy data(&component, &DornetControl::DataArrived);
        peers[2]->write("third");
        QTRY_COMPARE(data.size(), 1);
        QCOMPARE(data.at(0).at(1).value<qint16>(), qint16(thirdAt));
    }
}

// A client connection reports type 1. DropConnection and ShutDownAll again reach only the hook.
void tst_DornetControl::clientConnectionIsEntryOne_data()
{
    QTest::addColumn<Removal>("remove");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("peer leaves") << Removal([](DornetControl &, auto &peers) { peers[0]->abort(); })
                                 << QStringList{QStringLiteral("gone 1"), QStringLiteral("reported 1 type 1")};
    QTest::newRow("ShutDown") << Removal([](DornetControl &c, auto &) { c.ShutDown(1); })
                              << QStringList{QStringLiteral("gone 1"), QStringLiteral("reported 1 type 1")};
    QTest::newRow("DropConnection") << Removal([](DornetControl &c, auto &) { c.DropConnection(1); })
                                    << QStringList{QStringLiteral("gone 1")};
    QTest::newRow("ShutDownAll") << Removal([](DornetControl &c, auto &) { c.ShutDownAll(); })
                                 << QStringList{QStringLiteral("gone 1")};
}

void tst_DornetControl::clientConnectionIsEntryOne()
{
    QFETCH(Removal, remove);
    QFETCH(QStringList, expected);
    QTcpServer server;
    // Port 0 lets the system pick a free port, which the component is given through setPort.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    DornetControl component;
    component.setPort(server.serverPort());
    OwnerLog owner;
    owner.attach(component);
    QSignalSpy up(&component, &DornetControl::NewConnection);
    component.Connect();
    QTRY_COMPARE(up.size(), 1);
    // NewConnection carries the index as its third argument and a socket value as its fourth.
    // indexOfSocket maps that value back to entry 1.
    QCOMPARE(up.at(0).at(2).value<qint16>(), qint16(1));
    QCOMPARE(component.currentConnections(), qint16(1));
    const qint32 socketValue = up.at(0).at(3).value<qint32>();
    QCOMPARE(component.indexOfSocket(socketValue), qint16(1));
    // A client's own connection is no accepted user.
    QCOMPARE(component.DisconnectLastUser("bye"), qint16(0));

    std::vector<std::unique_ptr<QTcpSocket>> peers;
    QTRY_VERIFY(server.hasPendingConnections());
    // peers[0] is the server's end of the client connection, so aborting it is the "peer leaves"
    // row.
    peers.emplace_back(server.nextPendingConnection());
    remove(component, peers);
    QTRY_COMPARE(owner.events.size(), expected.size());
    QCOMPARE(owner.events, expected);
    QCOMPARE(component.currentConnections(), qint16(0));
    // Once its entry is gone, the component is no longer a client, and the old socket value no
    // longer counts as connected.
    QVERIFY(!component.isClient());
    QCOMPARE(component.SocketConnected(socketValue), qint16(0));

    // A cancelled connect was never an entry: reported, and the hook stays quiet.
    owner.events.clear();
    server.close(); // a free loopback port
    // Connect and ShutDown run with no event-loop turn between them, so the connect cannot
    // complete first.
    component.Connect();
    component.ShutDown(1);
    QCOMPARE(owner.events, QStringList{QStringLiteral("reported 1 type 1")});
}

QTEST_GUILESS_MAIN(tst_DornetControl)
#include "tst_dornetcontrol.moc"
