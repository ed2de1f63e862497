// The robot commands of the control over real loopback connections to a
// scripted robot server: every command text, and nothing before validation.

#include "bytetext.h"
#include "robotlink.h"
#include "scriptedrobotserver.h"
#include "tarvex.h"

#include <QTest>

#include <functional>
#include <limits>

using Call = std::function<void(Tarvex &)>;
// Registers the std::function type so a data column can hold it and QFETCH can take each row's
// call out again.
Q_DECLARE_METATYPE(Call)

using robotlink::test::bytes;

namespace {

// Both tests call StopExtScript last and expect the sent bytes to end with this text, so the
// comparison waits until the command under test has fully arrived, and a row that expects no bytes
// still has something to wait for.
const QByteArray Marker = "rr1-0--0--269-ss1"; // what StopExtScript sends

} // namespace

class tst_TarvexCommands : public QObject
{
    Q_OBJECT

private slots:
    void commandsBeforeValidationSendNothing_data();
    void commandsBeforeValidationSendNothing();
    void commandTexts_data();
    void commandTexts();
};

void tst_TarvexCommands::commandsBeforeValidationSendNothing_data()
{
    QTest::addColumn<Call>("call");
    // The pendingReply expected after the call in link state 0: request methods set it although
    // nothing is sent, as the 1, 2 and 3 rows show.
    QTest::addColumn<int>("pending");

    QTest::newRow("SettingsRequest") << Call([](Tarvex &t) { t.SettingsRequest(); }) << 0;
    QTest::newRow("SettingsRequestMaxDev") << Call([](Tarvex &t) { t.SettingsRequestMaxDev(); }) << 1;
    QTest::newRow("ServoPosRequest") << Call([](Tarvex &t) { t.ServoPosRequest(3); }) << 2;
    QTest::newRow("SensorRequest") << Call([](Tarvex &t) { t.SensorRequest(4); }) << 3;
    // Expects 0 here, while after validation the same call leaves 7, as its commandTexts row
    // shows.
    QTest::newRow("Extra_Command_Image_Send") << Call([](Tarvex &t) { t.Extra_Command_Image_Send(); }) << 0;
    QTest::newRow("SwitchOn") << Call([](Tarvex &t) { t.SwitchOn(1); }) << 0;
    QTest::newRow("ServoMove") << Call([](Tarvex &t) { t.ServoMove(1, 90); }) << 0;
    QTest::newRow("RunIntScript") << Call([](Tarvex &t) { t.RunIntScript(20); }) << 0;
    QTest::newRow("Extra_Command_Output") << Call([](Tarvex &t) { t.Extra_Command_Output(1, 2); }) << 0;
    QTest::newRow("UpdateSettings") << Call([](Tarvex &t) { t.UpdateSettings(bytes({12, 0, 0})); }) << 0;
    QTest::newRow("SendPasswordstr") << Call([](Tarvex &t) { t.SendPasswordstr(); }) << 0;
}

void tst_TarvexCommands::commandsBeforeValidationSendNothing()
{
    QFETCH(Call, call);
    QFETCH(int, pending);

    RobotLink link;
    // With no greeting and no password from the server, the test itself moves the control through
    // link states 0, 1 and 2 by delivering the validation texts.
    link.server.setGreeting({});
    link.server.setPassword({});
    link.connectToServer();
    QTRY_VERIFY(link.server.hasClient());
    QTRY_VERIFY(!link.tarvex->announcePending());

    call(*link.tarvex); // link state 0
    QCOMPARE(link.tarvex->pendingReply(), qint16(pending));

    // The password the control answers with is the KIWI at the start of the expected bytes.
    QVERIFY(link.deliver("sendchkpass"));
    QCOMPARE(link.tarvex->linkState(), qint16(1));
    call(*link.tarvex); // link state 1: password sent, verdict pending

    QVERIFY(link.deliver("readytogo"));
    QCOMPARE(link.tarvex->linkState(), qint16(2));
    link.tarvex->StopExtScript();
    // Exact comparison: a byte from either call would sit between KIWI and the marker.
    QTRY_COMPARE(link.server.received(), "KIWI" + Marker);
}

void tst_TarvexCommands::commandTexts_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("pending"); // 0 is also the value before the call

    // pending defaults to 0 because most commands leave pendingReply where commandTexts starts it.
    auto row = [](const char *name, Call call, const QByteArray &sent, int pending = 0) {
        QTest::newRow(name) << call << sent << pending;
    };

    // These two send the same text and differ only in the pendingReply they leave, 0 and 1.
    row("SettingsRequest", [](Tarvex &t) { t.SettingsRequest(); }, "rr1-24--0--0-ss1", 0);
    row("SettingsRequestMaxDev", [](Tarvex &t) { t.SettingsRequestMaxDev(); }, "rr1-24--0--0-ss1", 1);
    row("ServoPosRequest 3", [](Tarvex &t) { t.ServoPosRequest(3); }, "rr1-3--0--2-ss1", 2);
    // A negative argument keeps its sign, so the dash of -1 follows the one after rr1.
    row("ServoPosRequest -1", [](Tarvex &t) { t.ServoPosRequest(-1); }, "rr1--1--0--2-ss1", 2);
    row("SensorRequest 4", [](Tarvex &t) { t.SensorRequest(4); }, "rr1-4--0--0-ss1", 3);
    row("SwitchOff 4, same text as SensorRequest 4", [](Tarvex &t) { t.SwitchOff(4); }, "rr1-4--0--0-ss1");
    row("SwitchOn 128", [](Tarvex &t) { t.SwitchOn(128); }, "rr1-128--1--0-ss1");
    // 4 and 128 are sent as given, but 129, -1, -5 and 32767 are sent as 0; the second field, 1 or
    // 0, tells on from off.
    row("SwitchOn 129 becomes 0", [](Tarvex &t) { t.SwitchOn(129); }, "rr1-0--1--0-ss1");
    row("SwitchOn -1 becomes 0", [](Tarvex &t) { t.SwitchOn(-1); }, "rr1-0--1--0-ss1");
    row("SwitchOff -5 becomes 0", [](Tarvex &t) { t.SwitchOff(-5); }, "rr1-0--0--0-ss1");
    row("SwitchOff 32767 becomes 0", [](Tarvex &t) { t.SwitchOff(32767); }, "rr1-0--0--0-ss1");
    // No value is replaced: the separator '--' plus '-20' gives three dashes, and both qint16
    // extremes pass as written.
    row("ServoMove negative position", [](Tarvex &t) { t.ServoMove(3, -20); }, "rr1-3---20--0-ss1");
    row("ServoMove 16-bit extremes", [](Tarvex &t) { t.ServoMove(-32768, 32767); }, "rr1--32768--32767--0-ss1");
    row("ServoSpeed", [](Tarvex &t) { t.ServoSpeed(5, 100); }, "rr1-5--100--3-ss1");
    // Code 33 is followed by the fifteen arguments joined by single dashes.
    row("ServoMultiMove",
        [](Tarvex &t) { t.ServoMultiMove(1, 12, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120); },
        "rr1-33--1-12-0-10-20-30-40-50-60-70-80-90-100-110-120--0-ss1");
    row("ServoMultiMove negatives and 32-bit extremes",
        [](Tarvex &t) {
            t.ServoMultiMove(-1, 0, 32767, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(),
                             -5, 0, 1, 2, 3, 4, 5, 6, 7, -8);
        },
        "rr1-33---1-0-32767--2147483648-2147483647--5-0-1-2-3-4-5-6-7--8--0-ss1");
    // RunIntScript keeps 266 but sends 11 for both 10 and 267, so 267 does not become the
    // StopIntScript text; RunExtScript likewise keeps 275 and sends 270 for 269 and 276.
    row("RunIntScript 10 becomes 11", [](Tarvex &t) { t.RunIntScript(10); }, "rr1-0--0--11-ss1");
    row("RunIntScript 267 becomes 11", [](Tarvex &t) { t.RunIntScript(267); }, "rr1-0--0--11-ss1");
    row("RunIntScript 266", [](Tarvex &t) { t.RunIntScript(266); }, "rr1-0--0--266-ss1");
    row("RunExtScript 276 becomes 270", [](Tarvex &t) { t.RunExtScript(276); }, "rr1-0--0--270-ss1");
    row("RunExtScript 269 becomes 270", [](Tarvex &t) { t.RunExtScript(269); }, "rr1-0--0--270-ss1");
    row("RunExtScript 275", [](Tarvex &t) { t.RunExtScript(275); }, "rr1-0--0--275-ss1");
    row("StopIntScript", [](Tarvex &t) { t.StopIntScript(); }, "rr1-0--0--267-ss1");
    row("StopExtScript", [](Tarvex &t) { t.StopExtScript(); }, "rr1-0--0--269-ss1");
    row("Extra_Command_Output", [](Tarvex &t) { t.Extra_Command_Output(-3, 2147483647); },
        "rr1-30---3--2147483647-ss1");
    // Payload bytes, NUL, 0xff and a dash included, go out unchanged; explicit lengths stop the
    // literals at the NUL: 11 bytes of 'rr1-31--7--', 6 of payload and 4 of '-ss1' make 21.
    row("Extra_Command_Update bytes unchanged",
        [](Tarvex &t) { t.Extra_Command_Update(7, QByteArray("a b\0\xff-", 6)); },
        QByteArray("rr1-31--7--a b\0\xff--ss1", 21));
    row("Extra_Command_Update empty", [](Tarvex &t) { t.Extra_Command_Update(0, {}); }, "rr1-31--0---ss1");
    row("Extra_Command_Image_Send", [](Tarvex &t) { t.Extra_Command_Image_Send(); }, "rr1-32--0--0-ss1", 7);
    row("UpdateSettings, slot 1 of the initial table",
        [](Tarvex &t) { t.UpdateSettings(t.Generate_Settings_Update_Str(1)); },
        "rr1-25--" + bytes({12, 0, 0, 12}) + "--0-ss1");
    // Three bytes in, four out: UpdateSettings adds one after those it is given, 12 after 12,0,0
    // and 0 after three 255s.
    row("UpdateSettings, three 255s",
        [](Tarvex &t) { t.UpdateSettings(bytes({255, 255, 255})); },
        "rr1-25--" + bytes({255, 255, 255, 0}) + "--0-ss1");
    row("UpdateSettings from the slot properties",
        [](Tarvex &t) {
            // The slot values set here come out as two triples in slot order, then one more byte.
            t.setNew_Dev1(1);
            t.setNew_Port1(2);
            t.setNew_Type1(1);
            t.setNew_Dev2(200);
            t.setNew_Port2(100);
            t.setNew_Type2(2);
            t.UpdateSettings(t.Generate_Settings_Update_Str(2));
        },
        "rr1-25--" + bytes({1, 2, 1, 200, 100, 2, 51}) + "--0-ss1");
    // Inputs of these lengths are refused without sending anything, so only the marker arrives.
    row("UpdateSettings empty sends nothing", [](Tarvex &t) { t.UpdateSettings({}); }, {});
    row("UpdateSettings of 4 bytes sends nothing", [](Tarvex &t) { t.UpdateSettings("abcd"); }, {});
    row("SendPasswordstr upper-cases",
        [](Tarvex &t) {
            // The password goes out bare, without rr1-/ss1 framing, upper-cased and one byte per
            // character: é becomes 0xC9 while ÿ stays 0xFF.
            t.setPassword(QStringLiteral("kiwi-\u00e9\u00ff"));
            t.SendPasswordstr();
        },
        "KIWI-\xc9\xff");
}

void tst_TarvexCommands::commandTexts()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, sent);
    QFETCH(int, pending);

    RobotLink link;
    QVERIFY(link.validateAndReset());
    // Checked before the call, so a row expecting 0 shows the command left pendingReply untouched.
    QCOMPARE(link.tarvex->pendingReply(), qint16(0));

    call(*link.tarvex);
    QCOMPARE(link.tarvex->pendingReply(), qint16(pending));
    // A known command after it marks where its bytes end.
    link.tarvex->StopExtScript();
    QTRY_COMPARE(link.server.received(), sent + Marker);
}

QTEST_GUILESS_MAIN(tst_TarvexCommands)
#include "tst_tarvex_commands.moc"
