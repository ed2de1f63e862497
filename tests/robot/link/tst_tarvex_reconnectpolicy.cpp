// Reconnecting and reply time-outs of Tarvex over loopback: the simulator in
// this process stopped and started again on the same port, and a scripted
// server that withholds a reply. Back-off delays are scaled down
// (setReconnectTimeScale) so that real attempts take milliseconds.

#include "imageframes.h"
#include "link/reconnectpolicy.h"
#include "robotlink.h"
#include "inprocesssimulator.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One tenth: attempts after 50, 100, 200 ... ms, a link stable after 1 s.
constexpr double Scale = 0.1;

using robotlink::test::InProcessSimulator;

// The simulator's settings with the robot channel at port (0: a free one).
robotsim::ServerSettings simulatorOn(quint16 port, const QByteArray &password = "KIWI", qint16 limit = 4)
{
    robotsim::ServerSettings settings = robotlink::test::simulatorSettings();
    settings.robotPort = port;
    settings.robotPassword = password;
    settings.robotLimit = limit;
    return settings;
}

// A control with AutoReconnect on, validated by a simulator in this process;
// its events are spied from the moment it was validated.
struct ReconnectingLink {
    explicit ReconnectingLink(double scale = Scale)
    {
        tarvex.setAutoReconnect(true);
        tarvex.setReconnectTimeScale(scale);
    }

    [[nodiscard]] bool validate()
    {
        QString why;
        if (!simulator.started() || !robotlink::test::validate(tarvex, simulator, &why)) {
            qWarning("not validated: %s", qPrintable(why));
            return false;
        }
        port = simulator.robotPort();
        events.clear();
        return true;
    }

    InProcessSimulator simulator;
    Tarvex tarvex;
    SignalSpies events{&tarvex};
    quint16 port = 0;
};

QList<int> attemptNumbers(const QSignalSpy &spy)
{
    QList<int> numbers;
    for (const QList<QVariant> &args : spy)
        numbers << args.at(0).toInt();
    return numbers;
}

} // namespace

class tst_TarvexReconnectPolicy : public QObject
{
    Q_OBJECT

private slots:
    void defaultsChangeNothing();
    void reconnectsAfterServerRestart();
    void delaysFollowTheRule();
    void disconnectDuringWaitStops();
    void wrongPasswordStops();
    void refusalByConnectionLimitStops();
    void managerChannelReconnects();
    void imageTransferEndsBeforeTheFirstAttempt();
    void replyTimeOut_data();
    void replyTimeOut();
    void replyTimeoutRefusesNegative();
};

void tst_TarvexReconnectPolicy::defaultsChangeNothing()
{
    RobotLink link;
    QCOMPARE(link.tarvex->AutoReconnect(), false);
    QCOMPARE(link.tarvex->ReplyTimeout(), 0);
    QVERIFY(link.validateAndReset());

    link.server.closeClient();
    QTRY_COMPARE(link.tarvex->linkState(), qint16(0));
    // Longer than the first back-off would be, unscaled.
    QTest::qWait(700);
    QCOMPARE(link.events.log().size(), 1);
    QVERIFY(link.events.log().first().startsWith(QStringLiteral("Disconnected(")));
    QCOMPARE(link.server.connectionCount(), 1);
}

void tst_TarvexReconnectPolicy::reconnectsAfterServerRestart()
{
    ReconnectingLink link;
    QVERIFY(link.validate());
    Tarvex &tarvex = link.tarvex;
    SignalSpies &events = link.events;
    const quint16 port = link.port;

    link.simulator.stop();
    // The server is away: at least two attempts fail, each announced.
    QTRY_VERIFY(events.count("Reconnecting") >= 2);
    QCOMPARE(tarvex.linkState(), qint16(0));

    InProcessSimulator second(simulatorOn(port));
    QVERIFY(second.started());
    QTRY_COMPARE_WITH_TIMEOUT(tarvex.linkState(), qint16(2), 10000);
    QCOMPARE(events.count("PasswordVerified"), 1);
    QCOMPARE(events.spy("PasswordVerified").at(0).at(0).toString(), QStringLiteral("Password Verified"));
    // Before the first attempt the host heard of the loss, and every attempt
    // was counted from 1.
    QVERIFY(events.log().first().startsWith(QStringLiteral("Disconnected(")));
    const QList<int> numbers = attemptNumbers(events.spy("Reconnecting"));
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), i + 1);
    QCOMPARE(tarvex.linkStatistics().reconnects, quint64(numbers.size()));

    // The link carries on: a request gets its reply.
    QSignalSpy port1(&tarvex, &Tarvex::PortDataArrived);
    tarvex.ServoPosRequest(1);
    QTRY_COMPARE(port1.count(), 1);
    QCOMPARE(second.server()->robotClientCount(), 1);
}

void tst_TarvexReconnectPolicy::delaysFollowTheRule()
{
    ReconnectingLink link;
    QVERIFY(link.validate());
    Tarvex &tarvex = link.tarvex;

    // Each attempt of a plain connect says "Connected to" at once, so the
    // time from Reconnecting to that event is the wait that was kept.
    QElapsedTimer clock;
    QList<qint64> announcedAt;
    QList<qint64> attemptedAt;
    QList<int> delays;
    QObject::connect(&tarvex, &Tarvex::Reconnecting, &tarvex, [&](qint32, qint32 delayMs) {
        announcedAt << clock.elapsed();
        delays << delayMs;
    });
    QObject::connect(&tarvex, &Tarvex::Connected, &tarvex, [&] { attemptedAt << clock.elapsed(); });
    clock.start();
    link.simulator.stop();
    QTRY_VERIFY_WITH_TIMEOUT(attemptedAt.size() >= 4, 10000);
    tarvex.TCPDisconnect();

    for (int i = 0; i < 4; ++i) {
        const int base = qRound(robotlink::ReconnectPolicy::baseDelayMs(i + 1) * Scale);
        QVERIFY2(delays.at(i) >= qFloor(base * 0.8) && delays.at(i) <= qCeil(base * 1.2),
                 qPrintable(QStringLiteral("attempt %1: %2 ms for %3 ms").arg(i + 1).arg(delays.at(i)).arg(base)));
        const qint64 waited = attemptedAt.at(i) - announcedAt.at(i);
        QVERIFY2(waited >= delays.at(i) - 1 && waited < delays.at(i) + 1000,
                 qPrintable(QStringLiteral("attempt %1 waited %2 ms for %3").arg(i + 1).arg(waited).arg(delays.at(i))));
    }
}

void tst_TarvexReconnectPolicy::disconnectDuringWaitStops()
{
    ReconnectingLink link(1.0);
    QVERIFY(link.validate());
    Tarvex &tarvex = link.tarvex;
    SignalSpies &events = link.events;
    const quint16 port = link.port;

    link.simulator.stop();
    QTRY_COMPARE(events.count("Reconnecting"), 1);
    tarvex.TCPDisconnect();
    InProcessSimulator second(simulatorOn(port));
    QVERIFY(second.started());
    QTest::qWait(1200);
    QCOMPARE(events.count("Reconnecting"), 1);
    QCOMPARE(events.count("Connected"), 0);
    QCOMPARE(second.server()->robotClientCount(), 0);
    QCOMPARE(tarvex.linkState(), qint16(0));
}

void tst_TarvexReconnectPolicy::wrongPasswordStops()
{
    ReconnectingLink link;
    QVERIFY(link.validate());
    Tarvex &tarvex = link.tarvex;
    SignalSpies &events = link.events;
    const quint16 port = link.port;

    link.simulator.stop();
    InProcessSimulator second(simulatorOn(port, "another-one"));
    QVERIFY(second.started());
    QTRY_COMPARE_WITH_TIMEOUT(events.spy("Disconnected").count() >= 1
                                  && events.spy("Disconnected").last().at(0).toString() == QStringLiteral("Password Failed"),
                              true, 10000);
    const qsizetype attempts = events.count("Reconnecting");
    QTest::qWait(500); // several scaled back-offs
    QCOMPARE(events.count("Reconnecting"), attempts);
    QVERIFY(events.log().last().startsWith(QStringLiteral("Disconnected(")));
    QCOMPARE(tarvex.linkState(), qint16(0));
}

void tst_TarvexReconnectPolicy::refusalByConnectionLimitStops()
{
    ReconnectingLink link;
    QVERIFY(link.validate());
    SignalSpies &events = link.events;
    const quint16 port = link.port;

    link.simulator.stop();
    // Back with room for no robot client at all: every connection is closed at once.
    InProcessSimulator full(simulatorOn(port, "KIWI", 0));
    QVERIFY(full.started());
    QSignalSpy refusals(full.server()->robotChannel(), &Kelvane::sRejectedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(refusals.count(), 1, 10000);
    const qsizetype attempts = events.count("Reconnecting");
    QTest::qWait(800);
    QCOMPARE(events.count("Reconnecting"), attempts);
    QCOMPARE(refusals.count(), 1);
    QCOMPARE(events.count("PasswordVerified"), 0);
}

void tst_TarvexReconnectPolicy::managerChannelReconnects()
{
    InProcessSimulator first;
    QVERIFY(first.started());
    const quint16 port = first.managerPort();

    Tarvex tarvex;
    tarvex.setAutoReconnect(true);
    tarvex.setReconnectTimeScale(Scale);
    tarvex.setTCP_Manager_Port(port);
    tarvex.setTCP_Manager_Secure(false);
    tarvex.setTCP_Manager_Password(QStringLiteral("Mgr-pass-9"));
    SignalSpies events(&tarvex);
    tarvex.TCP_Manager_Connect();
    QTRY_COMPARE(events.count("ManagerConnected"), 1);

    first.stop();
    QTRY_VERIFY(events.count("Reconnecting") >= 1);
    robotsim::ServerSettings settings = simulatorOn(0);
    settings.managerPort = port;
    InProcessSimulator second(settings);
    QVERIFY2(second.started(), qPrintable(second.why()));
    QTRY_COMPARE_WITH_TIMEOUT(events.count("ManagerConnected"), 2, 10000);
    QCOMPARE(events.count("ManagerConnecting"), 2);

    // The host's own disconnect ends it for good.
    tarvex.TCP_Manager_Disconnect();
    const qsizetype attempts = events.count("Reconnecting");
    second.stop();
    QTest::qWait(500);
    QCOMPARE(events.count("Reconnecting"), attempts);
}

void tst_TarvexReconnectPolicy::imageTransferEndsBeforeTheFirstAttempt()
{
    RobotLink link({.imageFolder = true, .autoReconnect = true, .reconnectTimeScale = Scale});
    QVERIFY(link.dir.isValid());
    QVERIFY(link.validateAndReset());

    // Half a picture, then the server goes.
    const QList<QByteArray> frames = robotlink::test::framesOf(QByteArray(1000, 'x'), 0, 500);
    link.tarvex->RequestImage(3, 500, 0, 1);
    QVERIFY(link.deliver(frames.first()));
    link.server.closeClient();

    QTRY_COMPARE_WITH_TIMEOUT(link.server.connectionCount(), 2, 10000);
    QTRY_COMPARE(link.tarvex->linkState(), qint16(2));
    QStringList names;
    for (const QString &entry : link.events.log())
        names << entry.left(entry.indexOf(QLatin1Char('(')));
    const qsizetype ended = names.indexOf(QStringLiteral("ImageFileReceivedwithError"));
    const qsizetype attempt = names.indexOf(QStringLiteral("Reconnecting"));
    QVERIFY2(ended >= 0 && attempt > ended, qPrintable(names.join(QLatin1Char(' '))));
    QVERIFY(names.indexOf(QStringLiteral("Disconnected")) < ended);
    QCOMPARE(link.events.count("Reconnecting"), 1);
}

void tst_TarvexReconnectPolicy::replyTimeOut_data()
{
    QTest::addColumn<qint32>("timeoutMs");
    QTest::addColumn<QStringList>("expected");

    // Off: the late reply is still taken, whenever it comes.
    QTest::newRow("off") << 0
                         << QStringList{dataArrived("cr1-3--55--"), QStringLiteral("PortDataArrived(55)"),
                                        dataArrived("cr1-4--77--"), QStringLiteral("PortDataArrived(77)")};
    // On: the withheld reply times out once, the late one is dropped, and
    // the next request gets its own.
    QTest::newRow("100 ms") << 100
                            << QStringList{QStringLiteral("ReplyTimedOut(2)"), dataArrived("cr1-3--55--"),
                                           dataArrived("cr1-4--77--"), QStringLiteral("PortDataArrived(77)")};
}

void tst_TarvexReconnectPolicy::replyTimeOut()
{
    QFETCH(qint32, timeoutMs);
    QFETCH(QStringList, expected);

    RobotLink link;
    link.tarvex->setReplyTimeout(timeoutMs);
    QVERIFY(link.validateAndReset());

    link.tarvex->ServoPosRequest(3);
    QTRY_COMPARE(link.server.received(), QByteArray("rr1-3--0--2-ss1"));
    QTest::qWait(300); // the reply is withheld
    QCOMPARE(link.tarvex->pendingReply(), timeoutMs > 0 ? qint16(Tarvex::NoReply) : qint16(Tarvex::ServoPositionReply));
    QVERIFY(link.deliver("cr1-3--55--"));

    link.tarvex->SensorRequest(4);
    QVERIFY(link.deliver("cr1-4--77--"));
    QTest::qWait(timeoutMs + 100); // nothing more times out
    QCOMPARE(link.events.log(), expected);

    const robotlink::LinkStatistics stats = link.tarvex->linkStatistics();
    QCOMPARE(stats.replyTimeouts, quint64(timeoutMs > 0 ? 1 : 0));
    QVERIFY(stats.lastRoundTripMs >= 0);
    QVERIFY(stats.bytesSent >= quint64(QByteArray("KIWI" "rr1-3--0--2-ss1").size()));
}

void tst_TarvexReconnectPolicy::replyTimeoutRefusesNegative()
{
    Tarvex tarvex;
    QSignalSpy changes(&tarvex, &Tarvex::propertyChanged);
    QVERIFY_THROWS_EXCEPTION(robotlink::ControlError, tarvex.setReplyTimeout(-1));
    QCOMPARE(tarvex.ReplyTimeout(), 0);
    QCOMPARE(changes.count(), 0);
}

QTEST_MAIN(tst_TarvexReconnectPolicy)
#include "tst_tarvex_reconnectpolicy.moc"
