// The back-off rule of reconnecting, without sockets: which attempt comes
// after a loss, after how long, and what stops or restarts the count.

#include "link/reconnectpolicy.h"

#include <QTest>

using robotlink::ReconnectPolicy;

class tst_ReconnectPolicy : public QObject
{
    Q_OBJECT

private slots:
    void baseDelay_data();
    void baseDelay();
    void jitter_data();
    void jitter();
    void doublesPerFailedAttempt();
    void nothingBeforeValidationOrWhenOff();
    void stableLinkRestartsTheCount_data();
    void stableLinkRestartsTheCount();
    void disarmStops();
    void switchingOffDisarms();
    void timeScale();
};

void tst_ReconnectPolicy::baseDelay_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("delayMs");
    // Each attempt doubles the delay from 500 ms: the sixth is 500 × 2^5 = 16000, while 500 × 2^6
    // = 32000 for the seventh is cut to the 30000 ceiling.
    QTest::newRow("first") << 1 << 500;
    QTest::newRow("second") << 2 << 1000;
    QTest::newRow("third") << 3 << 2000;
    QTest::newRow("sixth") << 6 << 16000;
    QTest::newRow("seventh reaches the ceiling") << 7 << 30000;
    QTest::newRow("eighth stays there") << 8 << 30000;
    // Even attempt 5000 stays at the ceiling rather than growing or wrapping.
    QTest::newRow("far beyond") << 5000 << 30000;
}

void tst_ReconnectPolicy::baseDelay()
{
    QFETCH(int, attempt);
    QFETCH(int, delayMs);
    QCOMPARE(ReconnectPolicy::baseDelayMs(attempt), delayMs);
}

void tst_ReconnectPolicy::jitter_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<int>("delayMs");
    // Jitter in -1..1 moves the delay by up to 20 percent: 500 × 0.8 = 400 and 30000 × 1.1 =
    // 33000; values outside are clamped, so 7 acts as 1 and gives 1200.
    QTest::newRow("lowest") << 500 << -1.0 << 400;
    QTest::newRow("none") << 500 << 0.0 << 500;
    QTest::newRow("highest") << 500 << 1.0 << 600;
    QTest::newRow("half up") << 30000 << 0.5 << 33000;
    QTest::newRow("out of range is clamped") << 1000 << 7.0 << 1200;
    QTest::newRow("out of range below") << 1000 << -3.0 << 800;
}

void tst_ReconnectPolicy::jitter()
{
    QFETCH(int, base);
    QFETCH(double, jitter);
    QFETCH(int, delayMs);
    QCOMPARE(ReconnectPolicy::jitteredMs(base, jitter), delayMs);
}

void tst_ReconnectPolicy::doublesPerFailedAttempt()
{
    ReconnectPolicy policy;
    policy.setEnabled(true);
    policy.validated(0);
    QList<int> numbers;
    QList<int> delays;
    qint64 now = 1000; // the link held one second: no fresh start
    for (int i = 0; i < 9; ++i) {
        // ended takes the current time in milliseconds and a jitter value; with jitter 0 each
        // delay is the plain base delay, and the attempt number rises by one per call.
        const auto next = policy.ended(now, 0.0);
        QVERIFY(next);
        numbers << next->number;
        delays << next->delayMs;
        // Advancing the clock by each delay models a retry that fails at once; no validated call
        // follows, so the count never restarts.
        now += next->delayMs;
    }
    QCOMPARE(numbers, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(delays, (QList<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

void tst_ReconnectPolicy::nothingBeforeValidationOrWhenOff()
{
    // A policy that was never enabled stays unarmed even after validation, and a loss yields no
    // attempt.
    ReconnectPolicy off;
    off.validated(0);
    QVERIFY(!off.armed());
    QVERIFY(!off.ended(100, 0.0));

    // Enabling alone is not enough: without validated, a loss yields no attempt.
    ReconnectPolicy neverValidated;
    neverValidated.setEnabled(true);
    QVERIFY(!neverValidated.ended(100, 0.0));
}

void tst_ReconnectPolicy::stableLinkRestartsTheCount_data()
{
    QTest::addColumn<qint64>("heldMs");
    QTest::addColumn<int>("number");
    // The link counts as stable once it has held 10000 ms from validated: 9999 continues with
    // attempt 4, while 10000 or more restarts at attempt 1.
    QTest::newRow("just short of 10 s") << qint64(9999) << 4;
    QTest::newRow("10 s") << qint64(10000) << 1;
    QTest::newRow("a minute") << qint64(60000) << 1;
}

void tst_ReconnectPolicy::stableLinkRestartsTheCount()
{
    QFETCH(qint64, heldMs);
    QFETCH(int, number);

    ReconnectPolicy policy;
    policy.setEnabled(true);
    policy.validated(0);
    QVERIFY(policy.ended(10, 0.0));
    QVERIFY(policy.ended(20, 0.0));
    QCOMPARE(policy.ended(30, 0.0)->number, 3);
    // The third attempt succeeds and the link holds for heldMs.
    policy.validated(1000);
    const auto next = policy.ended(1000 + heldMs, 0.0);
    QVERIFY(next);
    QCOMPARE(next->number, number);
    QCOMPARE(next->delayMs, ReconnectPolicy::baseDelayMs(number));
}

void tst_ReconnectPolicy::disarmStops()
{
    ReconnectPolicy policy;
    policy.setEnabled(true);
    policy.validated(0);
    QVERIFY(policy.ended(10, 0.0));
    QVERIFY(policy.ended(20, 0.0));
    // disarm ends the series: the next loss yields nothing until validated arms the policy again,
    // counting from 1.
    policy.disarm();
    QVERIFY(!policy.armed());
    QVERIFY(!policy.ended(30, 0.0));
    // Validated again, the count starts from the beginning.
    policy.validated(40);
    QCOMPARE(policy.ended(50, 0.0)->number, 1);
}

void tst_ReconnectPolicy::switchingOffDisarms()
{
    ReconnectPolicy policy;
    policy.setEnabled(true);
    policy.validated(0);
    // Switching off clears the armed state, so after switching back on a new validated is needed
    // before losses yield attempts.
    policy.setEnabled(false);
    policy.setEnabled(true);
    QVERIFY(!policy.ended(10, 0.0));
}

void tst_ReconnectPolicy::timeScale()
{
    ReconnectPolicy policy;
    policy.setEnabled(true);
    // Scale 0.1 shrinks delays tenfold: 500 × 1.2 × 0.1 = 60 for the first attempt and 1000 × 0.8
    // × 0.1 = 80 for the second.
    policy.setTimeScale(0.1);
    policy.validated(0);
    QCOMPARE(policy.ended(10, 1.0)->delayMs, 60);
    QCOMPARE(policy.ended(20, -1.0)->delayMs, 80);
    // The stable period shrinks too: 1 s stands for 10 s.
    policy.validated(100);
    // A loss at 1100 after validated at 100 is exactly the scaled 1000 ms, which counts as stable
    // and restarts at attempt 1.
    QCOMPARE(policy.ended(1100, 0.0)->number, 1);
}

QTEST_APPLESS_MAIN(tst_ReconnectPolicy)
#include "tst_reconnectpolicy.moc"
