// The robot simulator's wire logic without sockets: cutting commands out of a
// byte stream, the robot model over time, the commands, the password phase
// and the manager commands. The client control's own parsers read what the
// simulator writes.

#include "commandexecutor.h"
#include "commandparser.h"
#include "robotmodel.h"
#include "robotsession.h"

#include "tarvex.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace robotsim;

// Lets the Kind enum serve as a QTest data column.
Q_DECLARE_METATYPE(robotsim::ManagerCommand::Kind)

namespace {

// Builds a settings payload: three bytes per slot (device, port, type), then one checksum byte.
QByteArray settingsPayload(const QList<DeviceSlot> &table)
{
    QByteArray records;
    for (const DeviceSlot &s : table)
        records.append(char(s.device)).append(char(s.port)).append(char(s.type));
    // The checksum is the byte sum modulo 255. The single slot {1, 3, 0} sums to 4 and gets
    // checksum 4.
    quint32 sum = 0;
    for (const char c : records)
        sum += quint8(c);
    return records + char(sum % 255);
}

// A robot model whose clock the test moves.
struct ModelAtTime {
    qint64 now = 0;
    // The lambda captures this, so a ModelAtTime must stay where it was made: a copy's model would
    // still read the original now.
    RobotModel model{[this] { return now; }};
};

} // namespace

// Checks the wire logic without sockets, and feeds what the simulator writes through the client
// control's own parsers.
class tst_SimulatorWire : public QObject
{
    Q_OBJECT

private slots:
    void parserCutsCommands_data();
    void parserCutsCommands();
    void parserGivesTheSameCommandsByteByByte();
    void parserDropsAnOverlongCommand();
    void parserKeepsUpWithHostileStreams_data();
    void parserKeepsUpWithHostileStreams();
    void parserAndExecutorSurviveRandomBytes();

    void splitFields_data();
    void splitFields();
    void parseNumber_data();
    void parseNumber();

    void servoMovesTowardsItsTargetAtItsSpeed_data();
    void servoMovesTowardsItsTargetAtItsSpeed();
    void sensorValuesChangeOverTime();
    void settingsReplyReadsBackThroughTheClientParser();
    void settingsUpdate_data();
    void settingsUpdate();

    void commands_data();
    void commands();
    void extraImageChunksEndWithoutTheCloseMarker();
    void storedScriptRunsOneCommandPerStep();

    void sessionPasswordPhase_data();
    void sessionPasswordPhase();
    void sessionAnswersCommandsSplitAcrossChunks();

    void managerCommands_data();
    void managerCommands();
};

// ---------------------------------------------------------------------------
// Command framing

void tst_SimulatorWire::parserCutsCommands_data()
{
    // Chunks are fed in order to one parser. bodies are the commands expected without their
    // markers, and skipped counts the bytes outside any command.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<qsizetype>("skipped");

    const QByteArray settings = "a--0-ss1b"; // three records that hold both end markers
    // Its payload bytes spell "a--0-ss1b", so an end marker sits inside a command that must stay
    // whole.
    const QByteArray settingsBody = "25--" + settingsPayload({{quint8('a'), quint8('-'), quint8('-')},
                                                            {quint8('0'), quint8('-'), quint8('s')},
                                                            {quint8('s'), quint8('1'), quint8('b')}})
        + "--0";

    QTest::newRow("one command") << QList<QByteArray>{"rr1-3--0--2-ss1"} << QList<QByteArray>{"3--0--2"} << qsizetype(0);
    QTest::newRow("split in the middle") << QList<QByteArray>{"rr1-3--0", "--2-ss1"} << QList<QByteArray>{"3--0--2"}
                                         << qsizetype(0);
    // "xx" is skipped. The lone "r" is held, since it may begin a start marker.
    QTest::newRow("split inside the start marker")
        << QList<QByteArray>{"xxr", "r1-3--0--2-ss1"} << QList<QByteArray>{"3--0--2"} << qsizetype(2);
    QTest::newRow("split inside the end marker")
        << QList<QByteArray>{"rr1-3--0--2-s", "s1"} << QList<QByteArray>{"3--0--2"} << qsizetype(0);
    QTest::newRow("two in one chunk") << QList<QByteArray>{"rr1-3--0--2-ss1rr1-7--0--0-ss1"}
                                      << QList<QByteArray>{"3--0--2", "7--0--0"} << qsizetype(0);
    // "hello " (6 bytes), "\r\n" (2) and the trailing blank (1) make 9 skipped bytes.
    QTest::newRow("noise around commands") << QList<QByteArray>{"hello rr1-1--0--2-ss1\r\nrr1-2--0--2-ss1 "}
                                           << QList<QByteArray>{"1--0--2", "2--0--2"} << qsizetype(9);
    // A new start marker abandons the unfinished "rr1-3--0", whose 8 bytes count as skipped.
    QTest::newRow("cut-off command before a whole one")
        << QList<QByteArray>{"rr1-3--0rr1-4--0--2-ss1"} << QList<QByteArray>{"4--0--2"} << qsizetype(8);
    // A field's minus sign follows the "--" separator, giving runs of three dashes.
    QTest::newRow("negative numbers") << QList<QByteArray>{"rr1--1---20--0-ss1"} << QList<QByteArray>{"-1---20--0"}
                                      << qsizetype(0);
    QTest::newRow("settings update holding the end markers")
        << QList<QByteArray>{"rr1-" + settingsBody + "-ss1"} << QList<QByteArray>{settingsBody} << qsizetype(0);
    // The cut falls after "25--" and 5 payload bytes, in the middle of the payload.
    QTest::newRow("settings update in two chunks")
        << QList<QByteArray>{"rr1-" + settingsBody.left(9), settingsBody.mid(9) + "-ss1"}
        << QList<QByteArray>{settingsBody} << qsizetype(0);
    // Inside command 31's text, "rr1-" does not start a new command.
    QTest::newRow("extra update text holding a start marker")
        << QList<QByteArray>{"rr1-31--2--see rr1-x-ss1"} << QList<QByteArray>{"31--2--see rr1-x"} << qsizetype(0);
    // "abcd" is not a valid payload, so the command ends at its first "-ss1", and the 80 'z' bytes
    // are skipped.
    QTest::newRow("settings update with a bad length ends at its first end marker")
        << QList<QByteArray>{"rr1-25--abcd--0-ss1" + QByteArray(80, 'z') + "rr1-1--0--2-ss1"}
        << QList<QByteArray>{"25--abcd--0", "1--0--2"} << qsizetype(80);
}

void tst_SimulatorWire::parserCutsCommands()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(qsizetype, skipped);

    CommandParser parser;
    CommandParser::Result result;
    for (const QByteArray &chunk : chunks)
        parser.feed(chunk, result);
    QCOMPARE(result.bodies, bodies);
    QCOMPARE(result.skippedBytes, skipped);
    QCOMPARE(result.droppedBytes, qsizetype(0));
    // After every row nothing is left half-read in the parser.
    QCOMPARE(parser.pendingBytes(), qsizetype(0));
}

void tst_SimulatorWire::parserGivesTheSameCommandsByteByByte()
{
    // Five commands: a leading settings request, a negative value, a multi-move, a settings update
    // with a payload, and a script run.
    const QByteArray stream = "rr1-24--0--0-ss1 rr1-3---20--0-ss1rr1-33--1-3-0-10--5-30-0-0-0-0-0-0-0-0-0--0-ss1"
                              "rr1-25--" + settingsPayload({{1, 3, 0}}) + "--0-ss1rr1-0--0--270-ss1";
    CommandParser whole;
    CommandParser::Result all;
    whole.feed(stream, all);
    QCOMPARE(all.bodies.size(), 5);

    CommandParser bytewise;
    CommandParser::Result pieces;
    // Fed one byte at a time, the parser must yield the same bodies and skip counts as with the
    // whole stream, so no state may be lost at chunk ends.
    for (const char c : stream)
        bytewise.feed(QByteArrayView(&c, 1), pieces);
    QCOMPARE(pieces.bodies, all.bodies);
    QCOMPARE(pieces.skippedBytes, all.skippedBytes);
}

void tst_SimulatorWire::parserDropsAnOverlongCommand()
{
    CommandParser parser;
    CommandParser::Result result;
    // Opens a command that is never closed.
    parser.feed("rr1-3--", result);
    parser.feed(QByteArray(CommandParser::MaxPendingBytes + 100, '7'), result);
    // Bytes beyond MaxPendingBytes are thrown away rather than held.
    QVERIFY(result.droppedBytes > CommandParser::MaxPendingBytes);
    QVERIFY(parser.pendingBytes() <= CommandParser::MaxPendingBytes);
    QVERIFY(result.bodies.isEmpty());

    // The stream goes on: the next whole command is found.
    CommandParser::Result after;
    parser.feed("rr1-3--0--2-ss1", after);
    QCOMPARE(after.bodies, QList<QByteArray>{"3--0--2"});
}

// Streams that would make a rescanning parser slow. commands counts the complete commands each
// stream holds.
void tst_SimulatorWire::parserKeepsUpWithHostileStreams_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("commands"); // complete commands in the stream

    // Streams that made the parser rescan its window for every command start.
    QTest::newRow("10 MB of command starts") << QByteArray("rr1-") << 2'500'000 << 4096 << 0;
    // 1,000,000 copies of the 8-byte opening make 8 MB.
    QTest::newRow("settings starts") << QByteArray("rr1-25--") << 1'000'000 << 4096 << 0;
    // The only row with a command: 60,000 bytes of text for one command 31, fed one byte per call.
    // It must fit within MaxPendingBytes to come out whole.
    QTest::newRow("unfinished command, one byte at a time")
        << QByteArray("x") << 60'000 << 1 << 1;
}

void tst_SimulatorWire::parserKeepsUpWithHostileStreams()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, repeat);
    QFETCH(int, chunkSize);
    QFETCH(int, commands);

    // Only a row that expects a command wraps its units in an opening and a closing marker.
    QByteArray stream = commands ? QByteArray("rr1-31--0--") : QByteArray();
    stream += unit.repeated(repeat);
    if (commands)
        stream += "-ss1";

    CommandParser parser;
    CommandParser::Result result;
    QElapsedTimer clock;
    clock.start();
    // Feeds chunkSize bytes at a time; the last slice is shorter when the size does not divide the
    // stream.
    for (qsizetype at = 0; at < stream.size(); at += chunkSize)
        parser.feed(QByteArrayView(stream).sliced(at, std::min<qsizetype>(chunkSize, stream.size() - at)), result);
    // Linear work takes well under a second even on a loaded machine under
    // sanitizers; rescanning took tens of seconds.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.bodies.size(), commands);
    QVERIFY(parser.pendingBytes() <= CommandParser::MaxPendingBytes);
}

// Random chunks drawn mostly from marker and digit characters, with NUL and 0xFF mixed in, go
// through the parser into the executor.
void tst_SimulatorWire::parserAndExecutorSurviveRandomBytes()
{
    // Bytes drawn mostly from the grammar's own characters reach every branch.
    static constexpr char Alphabet[] = "rs1-0123456789-sr1-2533-ss1\x00\xff ";
    // The fixed seed makes every run feed the same bytes.
    QRandomGenerator random(20240611);
    ModelAtTime clock;
    CommandExecutor executor(clock.model);
    CommandParser parser;
    qsizetype commands = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray chunk(random.bounded(1, 200), Qt::Uninitialized);
        for (char &c : chunk)
            c = Alphabet[random.bounded(int(sizeof Alphabet - 1))];
        // Every seventh round gets a full start marker at a random place, so more commands form.
        if (round % 7 == 0)
            chunk.insert(random.bounded(chunk.size() + 1), "rr1-");
        CommandParser::Result result;
        parser.feed(chunk, result);
        QVERIFY(parser.pendingBytes() <= CommandParser::MaxPendingBytes);
        for (const QByteArray &body : std::as_const(result.bodies)) {
            const Outcome out = executor.execute(body);
            // Every executed body, whatever it holds, leaves a log line.
            QVERIFY(!out.log.isEmpty());
            ++commands;
        }
        clock.now += 7;
        // Runs any script a command started until a step returns nothing, so scripts cannot pile
        // up.
        while (!executor.stepScript().isEmpty()) {
        }
    }
    // Checks that at least one command formed from the noise and reached the executor.
    QVERIFY(commands > 0); // the noise did reach the executor
}

// A body splits into fields a, b and c at "--". In the rows, b runs to the last separator, except
// for command 31, whose c is everything after the second.
void tst_SimulatorWire::splitFields_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<QByteArray>("c");

    QTest::newRow("plain") << QByteArray("3--0--2") << true << QByteArray("3") << QByteArray("0") << QByteArray("2");
    QTest::newRow("negative port") << QByteArray("-1--0--2") << true << QByteArray("-1") << QByteArray("0") << QByteArray("2");
    // "3---20--0": the first two dashes separate the fields, and the third is the sign of -20.
    QTest::newRow("negative value") << QByteArray("3---20--0") << true << QByteArray("3") << QByteArray("-20") << QByteArray("0");
    QTest::newRow("multi-move with a negative position")
        << QByteArray("33--1-12-0--5-7--0") << true << QByteArray("33") << QByteArray("1-12-0--5-7") << QByteArray("0");
    QTest::newRow("extra update text with separators")
        << QByteArray("31--2--a--b") << true << QByteArray("31") << QByteArray("2") << QByteArray("a--b");
    QTest::newRow("settings payload with separators")
        << QByteArray("25--a--b\x05--0") << true << QByteArray("25") << QByteArray("a--b\x05") << QByteArray("0");
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("one field") << QByteArray("3") << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("two fields") << QByteArray("3--0") << false << QByteArray() << QByteArray() << QByteArray();
    // The body must not begin with a separator.
    QTest::newRow("empty first field") << QByteArray("--1--2") << false << QByteArray() << QByteArray() << QByteArray();
}

void tst_SimulatorWire::splitFields()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    const std::optional<CommandFields> fields = robotsim::splitFields(body);
    QCOMPARE(fields.has_value(), valid);
    if (!valid)
        return;
    QTEST(fields->a, "a");
    QTEST(fields->b, "b");
    QTEST(fields->c, "c");
}

// Accepts an optional minus and at most nine digits.
void tst_SimulatorWire::parseNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("negative") << QByteArray("-20") << true << -20;
    QTest::newRow("leading zeros") << QByteArray("007") << true << 7;
    QTest::newRow("nine digits") << QByteArray("999999999") << true << 999999999;
    // 1234567890 fits in a qint32, but ten digits are refused regardless of value.
    QTest::newRow("ten digits") << QByteArray("1234567890") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("sign alone") << QByteArray("-") << false << 0;
    QTest::newRow("trailing letter") << QByteArray("1a") << false << 0;
    // A leading blank makes the text invalid.
    QTest::newRow("blank") << QByteArray(" 1") << false << 0;
}

void tst_SimulatorWire::parseNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const std::optional<qint32> value = robotsim::parseNumber(text);
    QCOMPARE(value.has_value(), valid);
    if (valid)
        QTEST(*value, "value");
}

// ---------------------------------------------------------------------------
// Robot model

void tst_SimulatorWire::servoMovesTowardsItsTargetAtItsSpeed_data()
{
    // Speed is in positions per second. At 100, half a second moves servo 3 from the centre, 128,
    // up to 178.
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<int>("position");
    QTest::newRow("half way after half a second") << 100 << 228 << 500 << 178;
    // 72 positions take 0.72 s at speed 100; the servo then stays at 200.
    QTest::newRow("arrives and stays") << 100 << 200 << 5000 << 200;
    // At speed 50, one second moves it down 50, from 128 to 78.
    QTest::newRow("downwards") << 50 << 0 << 1000 << 78;
    QTest::newRow("speed 0 moves at once") << 0 << 30 << 0 << 30;
    // Targets outside 0 to 255 are clamped, so the servo stops at the edge of the range.
    QTest::newRow("target above the range stops at 255") << 1000 << 900 << 1000 << 255;
    QTest::newRow("target below the range stops at 0") << 1000 << -40 << 1000 << 0;
}

void tst_SimulatorWire::servoMovesTowardsItsTargetAtItsSpeed()
{
    QFETCH(int, speed);
    QFETCH(int, target);
    QFETCH(int, elapsedMs);
    ModelAtTime m;
    QCOMPARE(m.model.servoPosition(3), RobotModel::CentrePosition);
    m.model.setServoSpeed(3, speed);
    m.model.setServoTarget(3, target);
    m.now += elapsedMs;
    // Read after the clock has moved, the position comes from the elapsed time.
    QTEST(m.model.servoPosition(3), "position");
    // Another servo did not move.
    QCOMPARE(m.model.servoPosition(2), RobotModel::CentrePosition);
}

void tst_SimulatorWire::sensorValuesChangeOverTime()
{
    ModelAtTime m;
    QSet<int> seen;
    // 40 samples, 250 ms apart, across 10 s.
    for (m.now = 0; m.now < 10000; m.now += 250) {
        const int value = m.model.sensorValue(7);
        QVERIFY2(value >= 112 && value <= 912, qPrintable(QString::number(value)));
        seen.insert(value);
    }
    // More than 10 distinct values show the reading changes over time.
    QVERIFY(seen.size() > 10);
    m.now = 1234;
    QVERIFY(m.model.sensorValue(7) != m.model.sensorValue(8)); // each port its own wave
}

// The settings reply the model writes must parse in the client control as 8 devices of the listed
// types.
void tst_SimulatorWire::settingsReplyReadsBackThroughTheClientParser()
{
    RobotModel model;
    const QByteArray reply = model.settingsReply();
    Tarvex client;
    QCOMPARE(client.SettingsReqMaxDevistr(reply), qint16(8));
    const QStringList expected{"Servo", "Servo", "Servo", "Servo", "Switch", "Switch", "Sensor", "Sensor"};
    for (int k = 1; k <= 8; ++k) {
        QCOMPARE(client.SettingsDeviceType(reply, qint16(k)), expected[k - 1]);
        // Device k's record ends at offset 4 + 3k - 1 (6 for k = 1), and that byte equals k.
        QCOMPARE(quint8(reply[4 + 3 * k - 1]), quint8(k)); // port byte after the type digit
    }
    // A channel past the eighth device is reported as invalid.
    QCOMPARE(client.SettingsDeviceType(reply, 9), QStringLiteral("Invalid Channel ID"));
}

void tst_SimulatorWire::settingsUpdate_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("count");

    // The bytes 2, 9, 2, 1, 12, 0 sum to 26, which is the checksum.
    const QByteArray two = settingsPayload({{2, 9, 2}, {1, 12, 0}});
    QByteArray badChecksum = two;
    // Raising the checksum by one makes it wrong.
    badChecksum.back() = char(badChecksum.back() + 1);
    QByteArray twentyFive;
    // 25 records of {1, 2, 0}, more than an update may hold.
    for (int i = 0; i < 25; ++i)
        twentyFive.append("\x01\x02").append(char(0));
    twentyFive.append(char(0)); // its checksum does not matter: too many records

    QTest::newRow("two devices") << two << true << 2;
    // 255 + 255 + 255 = 765, and 765 modulo 255 is 0, so this single record is valid.
    QTest::newRow("checksum of 3 x 255 is 0") << QByteArray("\xff\xff\xff\x00", 4) << true << 1;
    QTest::newRow("bad checksum") << badChecksum << false << 8;
    // Six bytes with the checksum cut off are rejected.
    QTest::newRow("records without checksum") << two.chopped(1) << false << 8;
    // A checksum with no record before it is rejected.
    QTest::newRow("checksum alone") << QByteArray("\x00", 1) << false << 8;
    QTest::newRow("25 devices") << twentyFive << false << 8;
}

void tst_SimulatorWire::settingsUpdate()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, applied);
    QFETCH(int, count);
    RobotModel model;
    const QByteArray before = model.settingsReply();
    QString why;
    // A rejected update leaves the table at its 8 default devices.
    QCOMPARE(model.applySettingsUpdate(payload, &why), applied);
    QCOMPARE(model.table().size(), count);
    // A refusal must give a reason and leave the settings reply exactly as before.
    if (!applied) {
        QVERIFY(!why.isEmpty());
        QCOMPARE(model.settingsReply(), before);
    }
}

// ---------------------------------------------------------------------------
// Commands

void tst_SimulatorWire::commands_data()
{
    // A body is port, value and operation. In these rows operation 2 reads a position, 0 sets a
    // target or a switch, and 3 sets a speed.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("reply"); // exact; empty for none
    QTest::addColumn<QList<int>>("servoTargets"); // of servos 1 to 4 afterwards
    QTest::addColumn<bool>("switch5On");
    QTest::addColumn<bool>("malformed");

    const QList<int> centre{128, 128, 128, 128};
    QTest::newRow("servo position") << QByteArray("3--0--2") << QByteArray("cr1-3--128--") << centre << false << false;
    // Port 7 has no servo, so the reply carries -1.
    QTest::newRow("position of a port without servo") << QByteArray("7--0--2") << QByteArray("cr1-7---1--") << centre
                                                      << false << false;
    QTest::newRow("servo move") << QByteArray("3--200--0") << QByteArray() << QList<int>{128, 128, 200, 128} << false
                                << false;
    // -20 is clamped to 0.
    QTest::newRow("servo move below the range") << QByteArray("3---20--0") << QByteArray()
                                                << QList<int>{128, 128, 0, 128} << false << false;
    QTest::newRow("switch on") << QByteArray("5--1--0") << QByteArray() << centre << true << false;
    QTest::newRow("switch off") << QByteArray("5--0--0") << QByteArray() << centre << false << false;
    QTest::newRow("port without device") << QByteArray("9--0--0") << QByteArray() << centre << false << false;
    QTest::newRow("internal script 20") << QByteArray("0--0--20") << QByteArray() << QList<int>{9, 9, 9, 9} << false
                                        << false;
    QTest::newRow("internal script 266") << QByteArray("0--0--266") << QByteArray()
                                         << QList<int>{255, 255, 255, 255} << false << false;
    // -5 and 300 are clamped to 0 and 255. Servo 1 keeps the centre.
    QTest::newRow("multi-move with negative and large positions")
        << QByteArray("33--1-3-1--5-300-40-0-0-0-0-0-0-0-0-0--0") << QByteArray() << QList<int>{128, 0, 255, 40}
        << false << false;
    // Board 2 moves none of servos 1 to 4. A list of 14 numbers, one fewer than here, is
    // malformed.
    QTest::newRow("multi-move on another board") << QByteArray("33--2-3-0-1-2-3-0-0-0-0-0-0-0-0-0--0") << QByteArray()
                                                 << centre << false << false;
    QTest::newRow("multi-move with 14 numbers") << QByteArray("33--1-3-0-1-2-3-0-0-0-0-0-0-0-0--0") << QByteArray()
                                                << centre << false << true;
    // With no camera set, an image request is answered with the error reply.
    QTest::newRow("image request without camera") << QByteArray("29--0390512--0") << QByteArray("rr1-ERROR-iss1")
                                                  << centre << false << false;
    QTest::newRow("speed of a switch is ignored") << QByteArray("5--10--3") << QByteArray() << centre << false << false;
    QTest::newRow("letters as port") << QByteArray("abc--0--0") << QByteArray() << centre << false << true;
    QTest::newRow("letters as value") << QByteArray("3--x--0") << QByteArray() << centre << false << true;
}

void tst_SimulatorWire::commands()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, servoTargets);
    ModelAtTime m;
    CommandExecutor executor(m.model);
    const Outcome out = executor.execute(body);
    QTEST(out.reply, "reply");
    QTEST(out.malformed, "malformed");
    QVERIFY(!out.log.isEmpty());
    // None of these commands queues paced chunks.
    QVERIFY(out.pacedReplies.isEmpty());
    for (int port = 1; port <= 4; ++port)
        QCOMPARE(m.model.servoTarget(port), servoTargets[port - 1]);
    QTEST(m.model.switchOn(5), "switch5On");

    // The client control reads a port reply the way it was meant.
    if (out.reply.startsWith("cr1-")) {
        Tarvex client;
        // The client control reads 128 from the port 3 reply and -1 from the port 7 reply.
        QCOMPARE(client.ServoPosistr(out.reply), qint16(out.reply == "cr1-3--128--" ? 128 : -1));
    }
}

// Command 32 returns no plain reply, only three paced chunks of the extra image.
void tst_SimulatorWire::extraImageChunksEndWithoutTheCloseMarker()
{
    ModelAtTime m;
    CommandExecutor executor(m.model);
    const Outcome out = executor.execute("32--0--0");
    QVERIFY(out.reply.isEmpty());
    QCOMPARE(out.pacedReplies.size(), 3);
    QByteArray joined;
    for (qsizetype i = 0; i < out.pacedReplies.size(); ++i) {
        const QByteArray &chunk = out.pacedReplies[i];
        QVERIFY(chunk.startsWith("rr1-"));
        const bool last = i == out.pacedReplies.size() - 1;
        // Each chunk but the last ends with "ss1-"; the last has no closing marker.
        QCOMPARE(chunk.endsWith("ss1-"), !last);
        // Drops the 4-byte prefix and, except on the last chunk, the 4-byte suffix, so a 100-byte
        // middle chunk adds 92 bytes.
        joined += chunk.mid(4, chunk.size() - 4 - (last ? 0 : 4));
    }
    QCOMPARE(joined, CommandExecutor::extraImage());
}

void tst_SimulatorWire::storedScriptRunsOneCommandPerStep()
{
    ModelAtTime m;
    CommandExecutor executor(m.model);
    executor.setScript(2, "rr1-1--10--0-ss1 rr1-0--0--270-ss1 rr1-2--250--0-ss1");
    // Command 271 runs slot 2, and the log counts the three commands stored there.
    QVERIFY(executor.execute("0--0--271").log.contains("3 commands"));
    QVERIFY(executor.scriptRunning());

    // Each step runs one stored command.
    QVERIFY(executor.stepScript().contains("servo 1"));
    QCOMPARE(m.model.servoTarget(1), 10);
    QCOMPARE(m.model.servoTarget(2), 128);
    // The script's own 270 is refused rather than started.
    QVERIFY(executor.stepScript().contains("cannot start another script")); // no script starts a script
    QVERIFY(executor.stepScript().contains("script done"));
    QCOMPARE(m.model.servoTarget(2), 250);
    QVERIFY(!executor.scriptRunning());
    // Once the script is done, a step does nothing.
    QVERIFY(executor.stepScript().isEmpty());

    // Stopping in the middle leaves the rest undone.
    executor.execute("0--0--271");
    // One step runs, and command 269 then stops the script with two commands undone.
    executor.stepScript();
    executor.execute("0--0--269");
    QVERIFY(!executor.scriptRunning());

    // A slot that was never set runs nothing.
    QVERIFY(executor.execute("0--0--275").log.contains("no commands"));
    QVERIFY(!executor.scriptRunning());
}

// ---------------------------------------------------------------------------
// Sessions

void tst_SimulatorWire::sessionPasswordPhase_data()
{
    // The password must match exactly, apart from a trailing line end.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closes");
    QTest::newRow("right") << QByteArray("kiwi1") << QByteArray("readytogo") << false;
    QTest::newRow("right, typed with a line end") << QByteArray("kiwi1\r\n") << QByteArray("readytogo") << false;
    QTest::newRow("other case") << QByteArray("KIWI1") << QByteArray("Failed Validation") << true;
    QTest::newRow("prefix") << QByteArray("kiwi") << QByteArray("Failed Validation") << true;
    QTest::newRow("longer") << QByteArray("kiwi12") << QByteArray("Failed Validation") << true;
    QTest::newRow("a command instead") << QByteArray("rr1-24--0--0-ss1") << QByteArray("Failed Validation") << true;
}

void tst_SimulatorWire::sessionPasswordPhase()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closes);
    RobotModel model;
    CommandExecutor executor(model);
    RobotSession session(executor);
    QCOMPARE(RobotSession::greeting(), QByteArray("Established sendchkpass"));
    // The expected password is passed with every call; the first arrival is checked against it.
    const RobotSession::Output out = session.receive(sent, "kiwi1");
    QCOMPARE(out.replies, QList<QByteArray>{reply});
    QCOMPARE(out.close, closes);
    // No log line holds any part of the password.
    for (const QString &line : out.log)
        QVERIFY2(!line.contains(QLatin1String("kiwi")), qPrintable(line)); // the password is never logged

    // After a refusal nothing more is answered; after acceptance commands are.
    const RobotSession::Output next = session.receive("rr1-24--0--0-ss1", "kiwi1");
    // A refused session answers nothing more; an accepted one answers the settings request.
    QCOMPARE(next.replies.size(), closes ? 0 : 1);
}

void tst_SimulatorWire::sessionAnswersCommandsSplitAcrossChunks()
{
    RobotModel model;
    CommandExecutor executor(model);
    RobotSession session(executor);
    // Sent while the expected password is "pw", this validates the session.
    session.receive("pw", "pw");
    QCOMPARE(session.phase(), RobotSession::Phase::Validated);

    QList<QByteArray> replies;
    // Two commands are cut across chunk boundaries. The replies come out in order, with 24 giving
    // the settings reply.
    for (const QByteArray &chunk : {QByteArray("rr1-3--0-"), QByteArray("-2-ss1rr1-2--0--2-ss1rr1-24-"), QByteArray("-0--0-ss1")}) {
        const RobotSession::Output out = session.receive(chunk, "pw");
        replies += out.replies;
    }
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0], QByteArray("cr1-3--128--"));
    QCOMPARE(replies[1], QByteArray("cr1-2--128--"));
    QVERIFY(replies[2].startsWith("sr1-"));

    // 70000 bytes with no end marker are dropped, and the next command is still answered.
    const RobotSession::Output flood = session.receive("rr1-1--" + QByteArray(70000, '9'), "pw");
    QVERIFY(flood.log.join('\n').contains(QLatin1String("dropped")));
    QCOMPARE(session.receive("rr1-1--0--2-ss1", "pw").replies, QList<QByteArray>{"cr1-1--128--"});
}

// Keywords are case-sensitive and must match in full. A number must follow its keyword directly,
// and a script's text keeps its leading blank.
void tst_SimulatorWire::managerCommands_data()
{
    using K = ManagerCommand::Kind;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ManagerCommand::Kind>("kind");
    // -999 stands for no number, so rows can compare through value_or.
    QTest::addColumn<int>("number"); // -999: none
    QTest::addColumn<QByteArray>("argument");

    QTest::newRow("new port") << QByteArray("New Port4460") << K::NewPort << 4460 << QByteArray();
    QTest::newRow("new port -1") << QByteArray("New Port-1") << K::NewPort << -1 << QByteArray();
    QTest::newRow("new port without number") << QByteArray("New Port") << K::Unknown << -999 << QByteArray();
    QTest::newRow("new port with a blank") << QByteArray("New Port 4460") << K::Unknown << -999 << QByteArray();
    QTest::newRow("new password") << QByteArray("New Passwordabc def") << K::NewPassword << -999 << QByteArray("abc def");
    QTest::newRow("empty new password") << QByteArray("New Password") << K::NewPassword << -999 << QByteArray();
    QTest::newRow("shutdown") << QByteArray("Shutdown") << K::Shutdown << -999 << QByteArray();
    QTest::newRow("shutdown with more") << QByteArray("Shutdown now") << K::Unknown << -999 << QByteArray();
    QTest::newRow("startup") << QByteArray("Startup") << K::Startup << -999 << QByteArray();
    QTest::newRow("new limit") << QByteArray("New Limit5") << K::NewLimit << 5 << QByteArray();
    QTest::newRow("new com port") << QByteArray("New ComPort3") << K::NewComPort << 3 << QByteArray();
    QTest::newRow("open com port") << QByteArray("Open ComPort") << K::OpenComPort << -999 << QByteArray();
    QTest::newRow("close com port") << QByteArray("Close ComPort") << K::CloseComPort << -999 << QByteArray();
    QTest::newRow("new script 3") << QByteArray("New Script3 go") << K::NewScript << 3 << QByteArray(" go");
    QTest::newRow("new script 6, empty") << QByteArray("New Script6") << K::NewScript << 6 << QByteArray();
    // Slots 3 and 6 are accepted; 7 makes the command unknown.
    QTest::newRow("new script 7") << QByteArray("New Script7x") << K::Unknown << -999 << QByteArray();
    QTest::newRow("lower case") << QByteArray("new port1") << K::Unknown << -999 << QByteArray();
    QTest::newRow("empty") << QByteArray() << K::Unknown << -999 << QByteArray();
}

void tst_SimulatorWire::managerCommands()
{
    QFETCH(QByteArray, text);
    QFETCH(int, number);
    const ManagerCommand command = ManagerCommand::parse(text);
    QTEST(command.kind, "kind");
    QCOMPARE(command.number.value_or(-999), number);
    QTEST(command.text, "argument");
}

QTEST_GUILESS_MAIN(tst_SimulatorWire)
#include "tst_simulatorwire.moc"
