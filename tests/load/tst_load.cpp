// Five hundred clients at once over loopback: a secured Kelvane listener and
// the simulator's robot channel serve every one, refuse the one past the
// limit, and drop clients that stall in validation while the others go on.

#include "loadpeers.h"

#include "kelvane.h"
#include "robotserver.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace loadtest;

namespace {

// The refusal texts checked below spell out "500", so changing this count alone makes those
// comparisons fail.
constexpr int Clients = 500;
// Generous: the sanitizer build validates far slower than a release one.
constexpr int LoadTimeoutMs = 240000;

// Builds the failure message for a timed-out wait. It lists only the peers for which bad returns
// true, and at most five of them, because the loop stops once five lines are collected. Each line
// gives the peer's index, its connected, validated and closed flags, its failure text, and the
// first 80 received bytes in hex. With 500 clients, this shows which ones stalled without flooding
// the log.
QString failures(const Peers &peers, const std::function<bool(const Peer &)> &bad)
{
    QStringList out;
    for (size_t i = 0; i < peers.size() && out.size() < 5; ++i) {
        if (bad(*peers[i]))
            out << QStringLiteral("#%1 connected %2 validated %3 closed %4 %5 received %6")
                       .arg(i)
                       .arg(peers[i]->everConnected())
                       .arg(peers[i]->validated())
                       .arg(peers[i]->closed())
                       .arg(peers[i]->failure())
                       .arg(QString::fromLatin1(peers[i]->raw().left(80).toHex()));
    }
    // An empty string comes back when no peer matches.
    return out.join(u'\n');
}

} // namespace

class tst_Load : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void securedListenerServesFiveHundred();
    void stalledClientsTimeOutWhileOthersCarryOn();
    void simulatorRobotChannelServesFiveHundred_data();
    void simulatorRobotChannelServesFiveHundred();
};

// Both ends of every socket live in this one process, so 500 clients need about 1000 descriptors.
// The extra 200 cover the refused client, the listeners and the test's own files.
void tst_Load::initTestCase()
{
    // Both ends of 500 connections, and more, live in this process.
    const rlim_t limit = raiseOpenFileLimit();
    // With 500 clients the limit must be at least 2 * 500 + 200 = 1200.
    QVERIFY2(limit >= 2 * Clients + 200, qPrintable(QStringLiteral("open-file limit %1").arg(limit)));
}

// First fills the secured listener with 500 echoing peers. It then checks that a 501st peer is
// refused and hears nothing, and finally sends one more message on every original connection.
void tst_Load::securedListenerServesFiveHundred()
{
    EchoListener echo(true);
    QSignalSpy rejected(&echo.listener, &Kelvane::sRejectedConnection);
    const quint16 port = echo.listener.listeningPort();
    Peers peers;
    for (int i = 0; i < Clients; ++i)
        peers.push_back(std::make_unique<Peer>(port, true, echoSteps(i)));
    // The lambda re-counts the finished peers on every poll, and the second round of asks below
    // reuses it.
    const auto done = [&] { return countIf(peers, [](const Peer &p) { return p.finished(); }) == Clients; };
    QVERIFY2(runUntil(done, LoadTimeoutMs), qPrintable(failures(peers, [](const Peer &p) { return !p.finished(); })));
    // The cast matches the qint16 the counter returns, so QCOMPARE sees equal types.
    QCOMPARE(echo.listener.s_TCPCurrentConnections(), qint16(Clients));
    QCOMPARE(rejected.size(), 0);

    // The 501st is refused with the limit's text and hears nothing.
    Peer extra(port, true, echoSteps(Clients));
    // QTRY_COMPARE keeps the event loop running until the rejection signal has fired once.
    QTRY_COMPARE(rejected.size(), 1);
    // This is the first argument of the first emission, which is the refusal text.
    QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("Connection limit of 500 reached"));
    QTRY_VERIFY(extra.closed());
    QVERIFY(extra.raw().isEmpty());

    // Every connection still carries messages.
    for (int i = 0; i < Clients; ++i)
        peers[size_t(i)]->ask(echoStep("again-" + QByteArray::number(i)));
    QVERIFY2(runUntil(done, LoadTimeoutMs), qPrintable(failures(peers, [](const Peer &p) { return !p.finished(); })));
    // No original peer was closed by the refusal or by the second round.
    QCOMPARE(countIf(peers, [](const Peer &p) { return p.closed(); }), 0);
}

void tst_Load::stalledClientsTimeOutWhileOthersCarryOn()
{
    // 400 honest clients, 50 silent ones and 50 that stop after the nonces,
    // all at once; a stalled client is dropped on its third visit.
    constexpr int Stalled = 50;
    // 500 - 2 * 50 = 400 honest clients.
    constexpr int Honest = Clients - 2 * Stalled;
    EchoListener echo(true, 2);
    const quint16 port = echo.listener.listeningPort();
    Peers honest, stalled;
    for (int i = 0; i < Clients; ++i) {
        // Index 1, 11, ..., 491 gives 50 silent peers, and index 6, 16, ..., 496 gives 50 that
        // stop after the nonces. The other 400 indexes are honest.
        if (i % 10 == 1)
            stalled.push_back(std::make_unique<Peer>(port, true, echoSteps(i), Stop::Silent));
        else if (i % 10 == 6)
            stalled.push_back(std::make_unique<Peer>(port, true, echoSteps(i), Stop::AfterNonce));
        else
            honest.push_back(std::make_unique<Peer>(port, true, echoSteps(i)));
    }
    // This checks that the modulo split really gave 400 honest peers.
    QCOMPARE(int(honest.size()), Honest);

    const auto honestDone = [&] { return countIf(honest, [](const Peer &p) { return p.finished(); }) == Honest; };
    QVERIFY2(runUntil(honestDone, LoadTimeoutMs),
             qPrintable(failures(honest, [](const Peer &p) { return !p.finished(); })));
    // The stalled ones go while the honest ones keep talking.
    int round = 0;
    // All 2 * 50 = 100 stalled peers must be closed.
    const auto stalledGone = [&] { return countIf(stalled, [](const Peer &p) { return p.closed(); }) == 2 * Stalled; };
    // Each round, every honest peer asks one more echo and all of them must finish. The stalled
    // peers then get up to one second to be dropped. The round count is capped at 120 so the loop
    // cannot spin forever.
    while (!stalledGone() && round < 120) {
        for (size_t i = 0; i < honest.size(); ++i)
            honest[i]->ask(echoStep("round-" + QByteArray::number(round) + "-" + QByteArray::number(qulonglong(i))));
        ++round;
        QVERIFY2(runUntil(honestDone, LoadTimeoutMs),
                 qPrintable(failures(honest, [](const Peer &p) { return !p.finished(); })));
        // The result is ignored because the while condition checks it again.
        runUntil(stalledGone, 1000);
    }
    QVERIFY2(stalledGone(), qPrintable(failures(stalled, [](const Peer &p) { return !p.closed(); })));
    // The round is counted before the check, so round > 1 means at least two full honest rounds
    // passed before the last stalled peer closed.
    QVERIFY2(round > 1, "the stalled clients went before the honest ones talked on");
    for (const auto &p : stalled) {
        // The stalled peer's last bytes must be the timeout text. On failure, its last 40 bytes
        // are shown.
        QVERIFY2(p->raw().endsWith("User Validation timeout"), p->raw().right(40).constData());
        QVERIFY(!p->validated());
    }
    QCOMPARE(countIf(honest, [](const Peer &p) { return p.closed(); }), 0);
    // The server's count can lag behind the clients' closes, so it is polled.
    QTRY_COMPARE(echo.listener.s_TCPCurrentConnections(), qint16(Honest));

    // The freed places take new clients.
    Peers late;
    // 100 new peers reuse the echo steps of indexes 0..99. All of them must finish in the places
    // freed by the stalled ones.
    for (int i = 0; i < 2 * Stalled; ++i)
        late.push_back(std::make_unique<Peer>(port, true, echoSteps(i)));
    QVERIFY(runUntil([&] { return countIf(late, [](const Peer &p) { return p.finished(); }) == 2 * Stalled; },
                     LoadTimeoutMs));
}

void tst_Load::simulatorRobotChannelServesFiveHundred_data()
{
    // Each data row runs the whole test once, either with or without the secured channel.
    QTest::addColumn<bool>("secured");
    QTest::newRow("plain") << false;
    QTest::newRow("secured") << true;
}

void tst_Load::simulatorRobotChannelServesFiveHundred()
{
    QFETCH(bool, secured);
    // The settings carry the row's secured flag, the robot password, the client count and the
    // timeout. The peers below take their password from these same settings.
    const robotsim::ServerSettings settings = manyClients(secured, "Zq-load-pass", Clients, LoadTimeoutMs);
    robotsim::RobotServer server(settings);
    QStringList log;
    // The captured list lives as long as the server in this scope, so the lambda never outlives
    // it.
    connect(&server, &robotsim::RobotServer::logLine, this, [&](const QString &line) { log.append(line); });
    QString why;
    // On failure, start() fills why, and QVERIFY2 prints it.
    QVERIFY2(server.start(&why), qPrintable(why));

    Peers peers;
    for (int i = 0; i < Clients; ++i)
        peers.push_back(std::make_unique<Peer>(server.robotPort(), secured, robotSteps(settings.robotPassword)));
    const auto done = [&] { return countIf(peers, [](const Peer &p) { return p.finished(); }) == Clients; };
    QVERIFY2(runUntil(done, LoadTimeoutMs), qPrintable(failures(peers, [](const Peer &p) { return !p.finished(); })));
    QCOMPARE(server.robotClientCount(), Clients);

    Peer extra(server.robotPort(), secured, robotSteps(settings.robotPassword));
    // A refused simulator client is closed without receiving any bytes.
    QTRY_VERIFY(extra.closed());
    QVERIFY(extra.raw().isEmpty());
    // The simulator reports the refusal only through its log, so the line is searched for there.
    // On failure, the last three log lines are shown.
    QVERIFY2(log.contains(QStringLiteral("robot: connection from 127.0.0.1 refused: Connection limit of 500 reached")),
             qPrintable(log.mid(log.size() - 3).join(u'\n')));
    QCOMPARE(countIf(peers, [](const Peer &p) { return p.closed(); }), 0);
    // The count is still 500 after the refusal, so the extra client never took a place.
    QCOMPARE(server.robotClientCount(), Clients);
}

// The test runs without a GUI, but the sockets still need the Qt event loop.
QTEST_GUILESS_MAIN(tst_Load)
#include "tst_load.moc"
