// The reply dispatcher of the control over real loopback connections to a
// scripted robot server: each reply to its event, parse failures, nested
// chunks, requests from inside an event, and what the reply buffer keeps.

#include "bytetext.h"
#include "controlerrortest.h"
#include "robotlink.h"
#include "tarvex.h"

#include <QTest>

#include <functional>
#include <optional>

using robotlink::ControlError;

using Call = std::function<void(Tarvex &)>;
// Registered so data columns can carry the request to make; in the two optional types, nullopt
// means the row skips that check.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)

using robotlink::test::bytes;

class tst_TarvexReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void parseFailureLeavesControlUsable_data();
    void parseFailureLeavesControlUsable();
    void nestedChunkWhileBusyIsDropped();
    void requestFromInsideReplyEvent();

    // What the reply buffer keeps.
    void handledRepliesLeaveNothingBehind_data();
    void handledRepliesLeaveNothingBehind();
    void extraImagePayloadStartsAfterMarker();
};

void tst_TarvexReplyReader::replies_data()
{
    QTest::addColumn<Call>("request"); // may be empty
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("pendingAfter");
    QTest::addColumn<std::optional<QByteArray>>("rxAfter");

    // An empty function makes replies() skip the request, and an empty optional leaves the reply
    // buffer unchecked.
    const Call none;
    const std::optional<QByteArray> any;
    // The byte right after 'sr1-' is the count MaxDevArrived reports, 2 here; with no byte there,
    // as in the 'without count' row, it reports -1.
    const QByteArray settings = "sr1-" + bytes({2}) + "0ab1cd";

    // -1 is expected once a reply is taken; only image rows whose last chunk ends in 'ss1-' keep
    // 7.
    QTest::newRow("first chunk after validation is the settings reply")
        << none << QList<QByteArray>{settings}
        << QStringList{dataArrived("sr1-\\x020ab1cd"), "ConfigurationArrived([sr1-\\x020ab1cd])", "MaxDevArrived(2)"}
        << -1 << any;
    // Text before 'sr1-' is skipped when reading the count but stays in the configuration text.
    QTest::newRow("settings reply")
        << Call([](Tarvex &t) { t.SettingsRequest(); }) << QList<QByteArray>{"hello sr1-" + bytes({3}) + "2"}
        << QStringList{dataArrived("hello sr1-\\x032"), "ConfigurationArrived([hello sr1-\\x032])", "MaxDevArrived(3)"}
        << -1 << any;
    QTest::newRow("settings reply without count")
        << Call([](Tarvex &t) { t.SettingsRequest(); }) << QList<QByteArray>{"sr1-"}
        << QStringList{dataArrived("sr1-"), "ConfigurationArrived([sr1-])", "MaxDevArrived(-1)"} << -1 << any;
    // The first half is handled at once as the whole reply, so its configuration ends at '0a'; the
    // second half finds no request, is only reported as data, and empties the buffer.
    QTest::newRow("settings reply split: second chunk clears the buffer")
        << Call([](Tarvex &t) { t.SettingsRequest(); })
        << QList<QByteArray>{"sr1-" + bytes({2}) + "0a", "b1cd"}
        << QStringList{dataArrived("sr1-\\x020a"), "ConfigurationArrived([sr1-\\x020a])", "MaxDevArrived(2)",
                       dataArrived("b1cd")}
        << -1 << std::optional<QByteArray>(QByteArray());
    QTest::newRow("maximum-device reply raises the count alone")
        << Call([](Tarvex &t) { t.SettingsRequestMaxDev(); }) << QList<QByteArray>{"sr1-" + bytes({5}) + "0"}
        << QStringList{dataArrived("sr1-\\x050"), "MaxDevArrived(5)"} << -1 << any;
    // The value sits between the '--' after the port number and the closing '--'; it may be
    // negative, and 3.5 is rounded to 4.
    QTest::newRow("servo position")
        << Call([](Tarvex &t) { t.ServoPosRequest(5); }) << QList<QByteArray>{"cr1-5--180--"}
        << QStringList{dataArrived("cr1-5--180--"), "PortDataArrived(180)"} << -1 << any;
    QTest::newRow("negative sensor value")
        << Call([](Tarvex &t) { t.SensorRequest(4); }) << QList<QByteArray>{"cr1-4---7--"}
        << QStringList{dataArrived("cr1-4---7--"), "PortDataArrived(-7)"} << -1 << any;
    QTest::newRow("rounded value")
        << Call([](Tarvex &t) { t.SensorRequest(4); }) << QList<QByteArray>{"cr1-4--3.5--"}
        << QStringList{dataArrived("cr1-4--3.5--"), "PortDataArrived(4)"} << -1 << any;
    QTest::newRow("reply without cr1- reads -1")
        << Call([](Tarvex &t) { t.ServoPosRequest(5); }) << QList<QByteArray>{"busy"}
        << QStringList{dataArrived("busy"), "PortDataArrived(-1)"} << -1 << any;
    QTest::newRow("two replies in one chunk: the first counts")
        << Call([](Tarvex &t) { t.ServoPosRequest(1); }) << QList<QByteArray>{"cr1-1--10--cr1-2--20--"}
        << QStringList{dataArrived("cr1-1--10--cr1-2--20--"), "PortDataArrived(10)"} << -1 << any;
    // After the first reply is taken, the next chunk finds nothing pending: it is reported as data
    // and the buffer is emptied rather than kept.
    QTest::newRow("unexpected chunk is dropped with the buffer")
        << Call([](Tarvex &t) { t.ServoPosRequest(1); }) << QList<QByteArray>{"cr1-1--1--", "unasked"}
        << QStringList{dataArrived("cr1-1--1--"), "PortDataArrived(1)", dataArrived("unasked")} << -1
        << std::optional<QByteArray>(QByteArray());
    // Each payload runs from 'rr1-' to 'ss1-'; bytes after the last 'rr1-', here DE, wait in the
    // buffer, and a following chunk without 'ss1-' is joined to them, raised as DEFG and ends the
    // transfer, so pendingReply returns to -1.
    QTest::newRow("extra image data, ended by a chunk without ss1-")
        << Call([](Tarvex &t) { t.Extra_Command_Image_Send(); }) << QList<QByteArray>{"rr1-ABCss1-rr1-DE", "FG"}
        << QStringList{dataArrived("rr1-ABCss1-rr1-DE"), "ExtraCommandImageSend([ABC])", dataArrived("FG"),
                       "ExtraCommandImageSend([DEFG])"}
        << -1 << std::optional<QByteArray>(QByteArray());
    // While each chunk ends in 'ss1-' the transfer stays open at 7; DE and F join across the chunk
    // boundary into DEF.
    QTest::newRow("extra image data over split chunks")
        << Call([](Tarvex &t) { t.Extra_Command_Image_Send(); })
        << QList<QByteArray>{"rr1-ABCss1-rr1-DE", "Fss1-rr1-", "Gss1-"}
        << QStringList{dataArrived("rr1-ABCss1-rr1-DE"), "ExtraCommandImageSend([ABC])", dataArrived("Fss1-rr1-"),
                       "ExtraCommandImageSend([DEF])", dataArrived("Gss1-"), "ExtraCommandImageSend([G])"}
        << 7 << std::optional<QByteArray>(QByteArray());
    // Payload bytes pass unchanged, NUL and high bytes included; only the log escapes them.
    QTest::newRow("extra image data, binary")
        << Call([](Tarvex &t) { t.Extra_Command_Image_Send(); })
        << QList<QByteArray>{QByteArray("rr1-\0\xff\x80ss1-", 11)}
        << QStringList{dataArrived("rr1-\\x00\\xff\\x80ss1-"), "ExtraCommandImageSend([\\x00\\xff\\x80])"} << 7
        << std::optional<QByteArray>(QByteArray());
}

void tst_TarvexReplyReader::replies()
{
    QFETCH(Call, request);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    QFETCH(int, pendingAfter);
    QFETCH(std::optional<QByteArray>, rxAfter);

    RobotLink link;
    QVERIFY(link.validateAndReset());
    if (request)
        request(*link.tarvex);

    for (const QByteArray &chunk : chunks)
        QVERIFY(link.deliver(chunk));

    // The whole log is compared, so a missing event and an extra one both fail.
    QCOMPARE(link.events.log(), expected);
    QCOMPARE(link.tarvex->pendingReply(), qint16(pendingAfter));
    // No row may leave the dispatcher marked busy once its chunks are handled.
    QVERIFY(!link.tarvex->dispatchBusy());
    if (rxAfter)
        QCOMPARE(link.tarvex->rxBuffer(), *rxAfter);
}

// Each row is a reply the dispatcher cannot parse; after it the test checks that a normal request
// still goes out and is answered.
void tst_TarvexReplyReader::parseFailureLeavesControlUsable_data()
{
    QTest::addColumn<Call>("request");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("pendingAfter");

    // 32763 filler bytes put 'sr1-' at index 32763 and the count byte at index 32767.
    QByteArray farPrefix = QByteArray(32763, 'x') + "sr1-" + bytes({1}) + "0";
    // Without the closing '--' no value is read, yet the request counts as answered and
    // pendingReply returns to -1.
    QTest::newRow("servo reply without its closing --")
        << Call([](Tarvex &t) { t.ServoPosRequest(5); }) << QByteArray("cr1-5--180")
        << QStringList{dataArrived("cr1-5--180")} << -1;
    // 40000 does not fit a qint16, so no PortDataArrived is raised.
    QTest::newRow("sensor value beyond 16 bits")
        << Call([](Tarvex &t) { t.SensorRequest(5); }) << QByteArray("cr1-5--40000--")
        << QStringList{dataArrived("cr1-5--40000--")} << -1;
    // Text without 'rr1-' raises nothing and leaves the image transfer open at 7.
    QTest::newRow("extra image chunk without markers")
        << Call([](Tarvex &t) { t.Extra_Command_Image_Send(); }) << QByteArray("no markers")
        << QStringList{dataArrived("no markers")} << 7;
    // The configuration text is still raised, but no MaxDevArrived.
    QTest::newRow("settings count beyond 16-bit positions")
        << Call([](Tarvex &t) { t.SettingsRequest(); }) << farPrefix
        << QStringList{QStringLiteral("DataArrived"), QStringLiteral("ConfigurationArrived")} << -1;
}

void tst_TarvexReplyReader::parseFailureLeavesControlUsable()
{
    QFETCH(Call, request);
    QFETCH(QByteArray, chunk);
    QFETCH(QStringList, expected);
    QFETCH(int, pendingAfter);

    RobotLink link;
    QVERIFY(link.validateAndReset());
    request(*link.tarvex);
    QVERIFY(link.deliver(chunk));

    QStringList log = link.events.log();
    // For the 32 KB chunk only event names, cut at '(', are compared, so a failure does not print
    // the escaped chunk.
    if (chunk.size() > 1000) {
        for (QString &entry : log)
            entry.truncate(entry.indexOf(u'('));
    }
    QCOMPARE(log, expected);
    QVERIFY(!link.tarvex->dispatchBusy());
    QCOMPARE(link.tarvex->pendingReply(), qint16(pendingAfter));

    // The host's next request is sent and answered as usual.
    link.events.clear();
    link.server.clearReceived();
    link.tarvex->ServoPosRequest(6);
    QTRY_COMPARE(link.server.received(), QByteArray("rr1-6--0--2-ss1"));
    QVERIFY(link.deliver("cr1-6--90--"));
    QCOMPARE(link.events.log(), (QStringList{dataArrived("cr1-6--90--"), "PortDataArrived(90)"}));
}

void tst_TarvexReplyReader::nestedChunkWhileBusyIsDropped()
{
    // A host handler that lets events run can have the robot channel deliver
    // the next chunk while the dispatcher is still busy with the current one.
    // Qt never re-enters a socket's read handler, so the nested delivery is
    // raised on the channel directly from inside the host's handler.
    RobotLink link;
    QVERIFY(link.validateAndReset());
    link.tarvex->ServoPosRequest(1);

    bool busyInside = false;
    // Runs only for the first reply, 11: it records dispatchBusy, makes a new request, then pushes
    // a reply through the channel's signal while the dispatcher is still inside the first chunk.
    QObject::connect(link.tarvex.get(), &Tarvex::PortDataArrived, link.tarvex.get(), [&](qint16 value) {
        if (value != 11)
            return;
        busyInside = link.tarvex->dispatchBusy();
        link.tarvex->ServoPosRequest(2);
        emit link.tarvex->Kelvane11()->sDataArrived("cr1-2--22--", 1, 0);
    });

    // Both the real chunk and the nested one must reach the host as data.
    const qsizetype before = link.chunks.count();
    link.server.send("cr1-1--11--");
    QTRY_COMPARE(link.chunks.count(), before + 2); // the real chunk and the nested one
    QVERIFY(busyInside);
    // The nested chunk reaches the host as data but is not read as a reply.
    QCOMPARE(link.events.log(), (QStringList{dataArrived("cr1-1--11--"), "PortDataArrived(11)",
                                             dataArrived("cr1-2--22--")}));
    QVERIFY(!link.tarvex->dispatchBusy());
    // The request made in the handler stays pending because the nested chunk was not taken as its
    // answer.
    QCOMPARE(link.tarvex->pendingReply(), qint16(2));
    QVERIFY(!link.tarvex->rxBuffer().contains("cr1-2--22--"));

    // The next reply is read as usual.
    QVERIFY(link.deliver("cr1-2--23--"));
    QCOMPARE(link.events.log().last(), QStringLiteral("PortDataArrived(23)"));
}

void tst_TarvexReplyReader::requestFromInsideReplyEvent()
{
    RobotLink link;
    QVERIFY(link.validateAndReset());

    // The reply is consumed before its event, so a request made from the
    // event is the one the next reply answers.
    QObject::connect(link.tarvex.get(), &Tarvex::PortDataArrived, link.tarvex.get(), [&](qint16 value) {
        if (value == 10)
            link.tarvex->SensorRequest(9);
    });
    link.tarvex->ServoPosRequest(8);
    QVERIFY(link.deliver("cr1-8--10--"));
    // 3 is what the SensorRequest made inside the event leaves, so the servo reply was already
    // consumed.
    QCOMPARE(link.tarvex->pendingReply(), qint16(3));
    // Both requests are on the wire in order, the second sent from inside the first one's event.
    QTRY_COMPARE(link.server.received(), QByteArray("rr1-8--0--2-ss1rr1-9--0--0-ss1"));
    QVERIFY(link.deliver("cr1-9--20--"));
    QCOMPARE(link.events.log(), (QStringList{dataArrived("cr1-8--10--"), "PortDataArrived(10)",
                                             dataArrived("cr1-9--20--"), "PortDataArrived(20)"}));
}

// Each row is a request and its reply, repeated for three rounds; an empty Call leaves only the
// validation texts.
void tst_TarvexReplyReader::handledRepliesLeaveNothingBehind_data()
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
    // Even a reply that fails to parse must be cleared from the buffer.
    QTest::newRow("port reply that fails to parse") << Call([](Tarvex &t) { t.ServoPosRequest(2); })
                                                    << QByteArray("cr1-2--90");
}

void tst_TarvexReplyReader::handledRepliesLeaveNothingBehind()
{
    QFETCH(Call, request);
    QFETCH(QByteArray, reply);

    RobotLink link;
    // Validation texts arrive with extra text before 'sendchkpass', which must not stay in the
    // buffer either.
    link.server.setGreeting({"Connection Established ", "sendchkpass"});
    QVERIFY(link.validateAndReset());
    // If any part of a reply stayed behind, three rounds would leave the buffer non-empty.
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
    // With nothing left over from earlier replies, the payload is exactly the bytes after 'rr1-'.
    QVERIFY(link.deliver("rr1-IMAGE"));
    QCOMPARE(link.events.log(), (QStringList{dataArrived("rr1-IMAGE"), "ExtraCommandImageSend([IMAGE])"}));
    QCOMPARE(link.tarvex->rxBuffer(), QByteArray());
}

void tst_TarvexReplyReader::extraImagePayloadStartsAfterMarker()
{
    RobotLink link;
    QVERIFY(link.validateAndReset());
    link.tarvex->Extra_Command_Image_Send();

    // Text without a marker waits; the chunk that brings the marker starts the payload.
    QVERIFY(link.deliver("xyz"));
    QVERIFY(link.deliver("rr1-Q"));
    QCOMPARE(link.events.log(),
             (QStringList{dataArrived("xyz"), dataArrived("rr1-Q"), "ExtraCommandImageSend([Q])"}));
    // 'rr1-Q' has no 'ss1-', so Q is the final payload and the transfer ends with NoReply.
    QCOMPARE(link.tarvex->pendingReply(), qint16(Tarvex::NoReply));
    QCOMPARE(link.tarvex->rxBuffer(), QByteArray());
}

// A core application suffices: the sockets and QTRY waits need only its event loop.
QTEST_GUILESS_MAIN(tst_TarvexReplyReader)
#include "tst_tarvex_replyreader.moc"
