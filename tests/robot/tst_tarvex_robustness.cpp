// The robot client control where hosts and servers used to hurt it: what the
// reply buffer keeps, connecting and disconnecting at awkward moments, and
// calls by name or through the event loop that fail.

#include "bytetext.h"
#include "controlerrortest.h"
#include "kelvane.h"
#include "robotlinkfixture.h"
#include "tarvex.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <optional>

using robotlink::ControlError;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

using Call = std::function<void(Tarvex &)>;
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Outcome)

class tst_TarvexRobustness : public QObject
{
    Q_OBJECT

private slots:
    // Reply buffer.
    void handledRepliesLeaveNothingBehind_data();
    void handledRepliesLeaveNothingBehind();
    void extraImagePayloadStartsAfterMarker();

    // Connection lifecycle.
    void disconnectEndsPendingConnectAtOnce();
    void failedConnectIsReported_data();
    void failedConnectIsReported();

    // Calls by name and through the event loop.
    void callsByNameAreChecked_data();
    void callsByNameAreChecked();
    void queuedFailureIsReportedNotFatal();
    void controlSizeAndSurfaces();
};

// ---------------------------------------------------------------------------
// Reply buffer

void tst_TarvexRobustness::handledRepliesLeaveNothingBehind_data()
{
    QTest::addColumn<Call>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("validation texts only") << Call() << QByteArray();
    QTest::newRow("settings") << Call([](Tarvex &t) { t.SettingsRequest(); })
                              << QByteArray("Established sr1-" + robotlink::test::bytes({1}) + "0a1");
    QTest::newRow("device count") << Call([](Tarvex &t) { t.SettingsRequestMaxDev(); })
                                  << QByteArray("sr1-" + robotlink::test::bytes({3}));
    QTest::newRow("servo position") << Call([](Tarvex &t) { t.ServoPosRequest(2); }) << QByteArray("cr1-2--90--");
    QTest::newRow("sensor") << Call([](Tarvex &t) { t.SensorRequest(7); }) << QByteArray("cr1-7--500--");
    QTest::newRow("port reply that fails to parse") << Call([](Tarvex &t) { t.ServoPosRequest(2); })
                                                    << QByteArray("cr1-2--90");
}

void tst_TarvexRobustness::handledRepliesLeaveNothingBehind()
{
    QFETCH(Call, request);
    QFETCH(QByteArray, reply);

    RobotLink link;
    link.server.setGreeting({"Connection Established ", "sendchkpass"});
    QVERIFY(link.validateAndReset());
    for (int round = 0; round < 3 && request; ++round) {
        request(*link.tarvex);
        QVERIFY(link.deliver(reply));
    }
    // Steady polling must not make the buffer grow.
    QCOMPARE(link.tarvex->rxBuffer(), QByteArray());

    // A later transfer of extra image data sees its own bytes only; its last
    // chunk (no "ss1-") is everything after the marker.
    link.events.clear();
    link.tarvex->Extra_Command_Image_Send();
    QVERIFY(link.deliver("rr1-IMAGE"));
    QCOMPARE(link.events.log(), (QStringList{dataArrived("rr1-IMAGE"), "ExtraCommandImageSend([IMAGE])"}));
    QCOMPARE(link.tarvex->rxBuffer(), QByteArray());
}

void tst_TarvexRobustness::extraImagePayloadStartsAfterMarker()
{
    RobotLink link;
    QVERIFY(link.validateAndReset());
    link.tarvex->Extra_Command_Image_Send();

    // Text without a marker waits; the chunk that brings the marker starts the payload.
    QVERIFY(link.deliver("xyz"));
    QVERIFY(link.deliver("rr1-Q"));
    QCOMPARE(link.events.log(),
             (QStringList{dataArrived("xyz"), dataArrived("rr1-Q"), "ExtraCommandImageSend([Q])"}));
    QCOMPARE(link.tarvex->pendingReply(), qint16(Tarvex::NoReply));
    QCOMPARE(link.tarvex->rxBuffer(), QByteArray());
}

// ---------------------------------------------------------------------------
// Connection lifecycle

void tst_TarvexRobustness::disconnectEndsPendingConnectAtOnce()
{
    RobotLink link;
    link.tarvex->setTCPAckClient(true); // no early "Connected to"
    link.connectToServer();
    QVERIFY(!link.tarvex->Kelvane11()->idle()); // the attempt is pending
    link.events.clear();

    QElapsedTimer clock;
    clock.start();
    link.tarvex->TCPDisconnect();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));

    // The attempt is over: nothing connects, no password goes out, nothing validates.
    QTest::qWait(400);
    QCOMPARE(link.tarvex->linkState(), qint16(0));
    QVERIFY(link.server.received().isEmpty());
    QCOMPARE(link.events.log(), QStringList());
    QCOMPARE(link.tarvex->Kelvane11()->s_TCPCurrentConnections(), qint16(0));

    // The control connects and validates as usual afterwards.
    QVERIFY(link.validate());
    QCOMPARE(link.events.count("PasswordVerified"), 1);
}

void tst_TarvexRobustness::failedConnectIsReported_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refusedPort");

    QTest::newRow("refused port") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("malformed address") << QStringLiteral("no such host") << false;
}

void tst_TarvexRobustness::failedConnectIsReported()
{
    QFETCH(QString, address);
    QFETCH(bool, refusedPort);

    quint16 port = 0;
    {
        QTcpServer probe; // a port that was free a moment ago
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    tarvex.setRemoteIP(address);
    tarvex.setRemotePort(port);
    events.clear();
    tarvex.TCPConnect();

    QTRY_COMPARE(events.count("Disconnected"), 1);
    const QString reason = refusedPort ? QStringLiteral("Connection refused on port %1").arg(port)
                                       : QStringLiteral("Cannot reach %1").arg(address);
    // The immediate announcement of plain mode stays; the failure follows it.
    QCOMPARE(events.log(), (QStringList{QStringLiteral("Connected(\"Connected to\",\"%1\")").arg(address),
                                        QStringLiteral("Disconnected(\"%1\")").arg(reason)}));
    QCOMPARE(tarvex.linkState(), qint16(0));
}

// ---------------------------------------------------------------------------
// Calls by name and through the event loop

void tst_TarvexRobustness::callsByNameAreChecked_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<Outcome>("failure");

    const Outcome ok;
    QTest::newRow("32-bit property beyond range")
        << QStringLiteral("RemotePort") << QVariantList{qlonglong(5000000000)} << Outcome(ControlError::Code::Overflow);
    QTest::newRow("32-bit property in range") << QStringLiteral("RemotePort") << QVariantList{qlonglong(5000)} << ok;
    QTest::newRow("16-bit argument beyond range")
        << QStringLiteral("ServoPosRequest") << QVariantList{40000} << Outcome(ControlError::Code::Overflow);
    QTest::newRow("16-bit slot property beyond range")
        << QStringLiteral("New_Port3") << QVariantList{-40000} << Outcome(ControlError::Code::Overflow);
    QTest::newRow("real number beyond range")
        << QStringLiteral("waitnow") << QVariantList{1e12} << Outcome(ControlError::Code::Overflow);
    QTest::newRow("not a number")
        << QStringLiteral("SwitchOn") << QVariantList{QStringLiteral("one")} << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("byte string from non-Latin-1 text")
        << QStringLiteral("Extra_Command_Update") << QVariantList{1, QStringLiteral("\u20ac")}
        << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("byte string from Latin-1 text")
        << QStringLiteral("Extra_Command_Update") << QVariantList{1, QStringLiteral("\u00e9")} << ok;
    QTest::newRow("fifteen arguments") << QStringLiteral("ServoMultiMove")
                                       << QVariantList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} << ok;
    QTest::newRow("wrong number of arguments")
        << QStringLiteral("ServoMove") << QVariantList{1} << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("no such member")
        << QStringLiteral("NoSuchMember") << QVariantList{} << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("signals are not callable")
        << QStringLiteral("Disconnected") << QVariantList{QStringLiteral("x")}
        << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("failure inside the member")
        << QStringLiteral("GenerateRandomBytes2") << QVariantList{-1} << Outcome(ControlError::Code::InvalidArgument);
}

void tst_TarvexRobustness::callsByNameAreChecked()
{
    QFETCH(QString, member);
    QFETCH(QVariantList, args);
    QFETCH(Outcome, failure);

    Tarvex tarvex;
    QSignalSpy puts(&tarvex, &Tarvex::propertyChanged);
    const qint32 portBefore = tarvex.Kelvane11()->s_PortTCP();
    QCOMPARE(failureOf([&] { tarvex.invokeMember(member, args); }), failure);
    if (failure) {
        // A refused argument changes nothing and forwards nothing.
        QCOMPARE(puts.count(), 0);
        QCOMPARE(tarvex.RemotePort(), Tarvex::DefaultRemotePort);
        QCOMPARE(tarvex.Kelvane11()->s_PortTCP(), portBefore);
    }
}

void tst_TarvexRobustness::queuedFailureIsReportedNotFatal()
{
    Tarvex tarvex;
    QSignalSpy failed(&tarvex, &Tarvex::callFailed);

    // A member that throws, reached through Qt's own queued call.
    QVERIFY(QMetaObject::invokeMethod(&tarvex, "GenerateRandomBytes2", Qt::QueuedConnection, Q_ARG(qint32, 40000)));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QString());
    QVERIFY(failed.at(0).at(1).toString().contains(QLatin1String("overflows")));

    // Through the checked path, the member is named and the value is not wrapped.
    tarvex.invokeMemberQueued(QStringLiteral("RemotePort"), {qlonglong(5000000000)});
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("RemotePort"));
    QCOMPARE(tarvex.RemotePort(), Tarvex::DefaultRemotePort);

    // A queued call that works raises nothing and takes effect.
    tarvex.invokeMemberQueued(QStringLiteral("RemotePort"), {7000});
    QTRY_COMPARE(tarvex.RemotePort(), 7000);
    QCOMPARE(failed.count(), 2);
}

void tst_TarvexRobustness::controlSizeAndSurfaces()
{
    Tarvex tarvex;
    QCOMPARE(tarvex.property("controlSize").toSize(), QSize(36, 36));
    QVERIFY(tarvex.setProperty("controlSize", QSize(200, 100)));
    QCOMPARE(tarvex.controlSize(), QSize(36, 36));

    // Three separate surfaces, empty until an image operation fills them.
    QVERIFY(tarvex.Picture1().isNull() && tarvex.Picture2().isNull() && tarvex.Image1().isNull());
    tarvex.Picture1() = QImage(4, 3, QImage::Format_RGB32);
    tarvex.Image1() = QImage(2, 2, QImage::Format_RGB32);
    QCOMPARE(std::as_const(tarvex).Picture1().size(), QSize(4, 3));
    QVERIFY(tarvex.Picture2().isNull());
    QCOMPARE(std::as_const(tarvex).Image1().size(), QSize(2, 2));
}

QTEST_GUILESS_MAIN(tst_TarvexRobustness)
#include "tst_tarvex_robustness.moc"
