/*
 * Checks ReportThrottle, which takes occasion times in ms and reports at most one per interval,
 * with each report carrying the count of occasions left out since the previous one. flush hands
 * the pending left-out count over once flushDue says it is due, and counts as a report itself.
 */
#include "reportthrottle.h"

#include <QTest>

using robotlink::ReportThrottle;

class tst_ReportThrottle : public QObject
{
    Q_OBJECT

private slots:
    void oneReportPerInterval_data();
    void oneReportPerInterval();
    void flushHandsOverTheCountOnce();
};

void tst_ReportThrottle::oneReportPerInterval_data()
{
    // Occasions at these times (ms), interval 1000: which ones are reported,
    // and the count left out that each report carries.
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<qint64>>("reportedAt");
    QTest::addColumn<QList<qint64>>("leftOutBefore");

    QTest::newRow("one alone") << QList<qint64>{5} << QList<qint64>{5} << QList<qint64>{0};
    // All five fall within 1000 ms of 0, so only 0 is reported; the four left out are never handed
    // over because no later report comes.
    QTest::newRow("burst") << QList<qint64>{0, 1, 2, 3, 999} << QList<qint64>{0} << QList<qint64>{0};
    QTest::newRow("burst then one later") << QList<qint64>{0, 10, 20, 1000} << QList<qint64>{0, 1000}
                                          << QList<qint64>{0, 2};
    QTest::newRow("steady flood") << QList<qint64>{0, 400, 800, 1200, 1600, 2000, 2400}
                                  << QList<qint64>{0, 1200, 2400} << QList<qint64>{0, 2, 2};
    QTest::newRow("sparse") << QList<qint64>{0, 5000, 9000} << QList<qint64>{0, 5000, 9000}
                            << QList<qint64>{0, 0, 0};
}

void tst_ReportThrottle::oneReportPerInterval()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<qint64>, reportedAt);
    QFETCH(QList<qint64>, leftOutBefore);
    ReportThrottle throttle(1000);
    QList<qint64> reported;
    QList<qint64> leftOut;
    for (qint64 t : times) {
        const ReportThrottle::Decision d = throttle.offer(t);
        if (d.report) {
            reported.append(t);
            leftOut.append(d.leftOut);
        }
    }
    QCOMPARE(reported, reportedAt);
    QCOMPARE(leftOut, leftOutBefore);
}

void tst_ReportThrottle::flushHandsOverTheCountOnce()
{
    ReportThrottle throttle(1000);
    QVERIFY(!throttle.flushDue());
    QVERIFY(throttle.offer(100).report);
    QVERIFY(!throttle.flushDue());
    for (int i = 0; i < 299; ++i)
        QVERIFY(!throttle.offer(101 + i).report);
    // Due at 1100, one interval after the report at 100.
    QCOMPARE(throttle.flushDue(), std::optional<qint64>(1100));
    // The 299 occasions left out are handed over once; a second flush finds nothing.
    QCOMPARE(throttle.flush(1100), qint64(299));
    QCOMPARE(throttle.flush(1100), qint64(0));
    QVERIFY(!throttle.flushDue());
    // The flushed line counts as a report: the next occasion waits its turn.
    QVERIFY(!throttle.offer(1500).report);
    const ReportThrottle::Decision later = throttle.offer(2100);
    QVERIFY(later.report);
    QCOMPARE(later.leftOut, qint64(1));
}

QTEST_APPLESS_MAIN(tst_ReportThrottle)
#include "tst_reportthrottle.moc"
