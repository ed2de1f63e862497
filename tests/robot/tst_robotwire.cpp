// The robot channel's wire texts without sockets: reply fields, settings
// replies and commands, the device slot table and the reply buffers.

#include "bytetext.h"
#include "controlerrortest.h"
#include "porttable.h"
#include "replyfields.h"
#include "replyreader.h"
#include "settingscodec.h"

#include <QTest>

#include <optional>

using robotlink::ControlError;
using robotlink::PortTable;
using robotlink::ReplyReader;

// Lets the optional error code serve as a data column type and as a QCOMPARE operand in the
// data-driven tests below.
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)

using robotlink::test::failureOf;
using robotlink::test::Outcome;

using robotlink::test::bytes;

namespace {

// A settings reply whose "sr1-" starts at 1-based position p.
QByteArray replyWithPrefixAt(int p)
{
    // Builds p - 1 filler bytes, then "sr1-", a count of 1 and one three-byte record of type '0'.
    // For p = 32763, the count byte sits at 1-based position 32767, the largest qint16.
    return QByteArray(p - 1, 'x') + "sr1-" + bytes({1}) + "0ab";
}

// Expected outcomes from failureOf: no error, or the code of the ControlError thrown.
const Outcome Ok = std::nullopt;
const Outcome Overflow = ControlError::Code::Overflow;
const Outcome Invalid = ControlError::Code::InvalidArgument;

} // namespace

// QtTest runs the slots in the order declared, and runs each test once per row of its _data slot.
class tst_RobotWire : public QObject
{
    Q_OBJECT

private slots:
    void fieldValue_data();
    void fieldValue();
    void portReply_data();
    void portReply();

    void deviceCount_data();
    void deviceCount();
    void deviceType_data();
    void deviceType();

    void updateCommand_data();
    void updateCommand();
    void settingsString_data();
    void settingsString();
    void slotTableNamesAndBounds();

    void extraImageData_data();
    void extraImageData();
    void overflowQueuedBeforeNextChunk();
    void bufferLimitDropsHeldBytes();
    void steadyStreamReusesStorage();
    void findResumesWhereItStopped();
};

// ---------------------------------------------------------------------------
// Reply fields

void tst_RobotWire::fieldValue_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << QByteArray("180") << Ok << 180;
    QTest::newRow("negative") << QByteArray("-20") << Ok << -20;
    QTest::newRow("plus sign") << QByteArray("+7") << Ok << 7;
    // Blanks, tabs and newlines are skipped even between digits, so " 1 8\t0\n" reads as 180.
    QTest::newRow("blanks anywhere") << QByteArray(" 1 8\t0\n") << Ok << 180;
    QTest::newRow("blank after sign") << QByteArray("- 5") << Ok << -5;
    // Reading stops at the first character that cannot continue the number. A field with no digits
    // reads as 0 rather than failing.
    QTest::newRow("stops at letter") << QByteArray("12abc") << Ok << 12;
    QTest::newRow("no digits") << QByteArray("abc") << Ok << 0;
    QTest::newRow("empty") << QByteArray() << Ok << 0;
    QTest::newRow("sign only") << QByteArray("-") << Ok << 0;
    // A second sign is such a character, so "--5" reads as 0.
    QTest::newRow("double sign") << QByteArray("--5") << Ok << 0;
    // A fraction is rounded half to even: 2.5 becomes 2, 3.5 becomes 4 and -1.5 becomes -2.
    QTest::newRow("half to even down") << QByteArray("2.5") << Ok << 2;
    QTest::newRow("half to even up") << QByteArray("3.5") << Ok << 4;
    QTest::newRow("negative half") << QByteArray("-2.5") << Ok << -2;
    QTest::newRow("negative odd half") << QByteArray("-1.5") << Ok << -2;
    QTest::newRow("zero point five") << QByteArray(".5") << Ok << 0;
    QTest::newRow("just above half") << QByteArray("2.50001") << Ok << 3;
    QTest::newRow("just below half") << QByteArray("2.49999") << Ok << 2;
    // A second point ends the number, so "1.5.9" reads as 1.5 and rounds to 2.
    QTest::newRow("second point ends") << QByteArray("1.5.9") << Ok << 2;
    QTest::newRow("leading zeros") << QByteArray("000042") << Ok << 42;
    QTest::newRow("max") << QByteArray("32767") << Ok << 32767;
    QTest::newRow("min") << QByteArray("-32768") << Ok << -32768;
    // The range check comes after rounding. -32768.5 rounds to the even -32768 and fits, while
    // 32767.5 rounds to 32768 and overflows.
    QTest::newRow("min half rounds to even") << QByteArray("-32768.5") << Ok << -32768;
    QTest::newRow("max plus one") << QByteArray("32768") << Overflow << 0;
    QTest::newRow("max half rounds out") << QByteArray("32767.5") << Overflow << 0;
    QTest::newRow("min minus one") << QByteArray("-32769") << Overflow << 0;
    // A 400-digit run must report Overflow rather than wrap around.
    QTest::newRow("long digit run") << QByteArray(400, '9') << Overflow << 0;
}

void tst_RobotWire::fieldValue()
{
    QFETCH(QByteArray, field);
    QFETCH(Outcome, failure);
    QFETCH(int, value);

    qint16 got = 0;
    // failureOf runs the lambda and returns the code of any ControlError it throws. got is
    // compared only when the row expects no failure.
    QCOMPARE(failureOf([&] { got = robotlink::fieldValue16(field); }), failure);
    if (!failure)
        QCOMPARE(got, qint16(value));
}

void tst_RobotWire::portReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<int>("value");

    // A port reply is "cr1-", a first field, "--", the value and a closing "--"; only the value is
    // returned.
    QTest::newRow("servo position") << QByteArray("cr1-5--180--") << Ok << 180;
    // The first "--" after the first field ends that field, so in "3---20--" the value is "-20".
    QTest::newRow("negative value") << QByteArray("cr1-3---20--") << Ok << -20;
    QTest::newRow("text around") << QByteArray("hello cr1-3--77--0-ss1") << Ok << 77;
    // Only the first "cr1-" counts, and text around it is ignored.
    QTest::newRow("first of two replies") << QByteArray("cr1-1--10--cr1-2--20--") << Ok << 10;
    QTest::newRow("empty first field") << QByteArray("cr1---9--") << Ok << 9;
    QTest::newRow("rounded value") << QByteArray("cr1-1--2.5--") << Ok << 2;
    // A missing "cr1-" gives -1 rather than an error. A marker whose fields are not closed by "--"
    // gives InvalidArgument.
    QTest::newRow("no marker") << QByteArray("xx") << Ok << -1;
    QTest::newRow("marker is case-sensitive") << QByteArray("CR1-5--180--") << Ok << -1;
    QTest::newRow("value not closed") << QByteArray("cr1-5--180") << Invalid << 0;
    QTest::newRow("first field not closed") << QByteArray("cr1-5") << Invalid << 0;
    QTest::newRow("value overflows") << QByteArray("cr1-5--40000--") << Overflow << 0;
    // The first field is converted too, so its overflow fails the whole reply even though its
    // value is not returned.
    QTest::newRow("unused first field overflows") << QByteArray("cr1-40000--5--") << Overflow << 0;
}

void tst_RobotWire::portReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, failure);
    QFETCH(int, value);

    qint16 got = 0;
    QCOMPARE(failureOf([&] { got = robotlink::portReplyValue(reply); }), failure);
    if (!failure)
        QCOMPARE(got, qint16(value));
}

// ---------------------------------------------------------------------------
// Settings replies

void tst_RobotWire::deviceCount_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<int>("count");

    // A settings reply is "sr1-", one count byte and then device records. The count byte reads as
    // unsigned, so 255 stays 255.
    QTest::newRow("count 3") << QByteArray("sr1-" + bytes({3}) + "0") << Ok << 3;
    QTest::newRow("count 255") << QByteArray("sr1-" + bytes({255}) + "0") << Ok << 255;
    QTest::newRow("text before prefix") << QByteArray("abc sr1-" + bytes({7}) + "1") << Ok << 7;
    // Fewer than two bytes after "sr1-" gives -1, the same as having no prefix at all.
    QTest::newRow("prefix only") << QByteArray("sr1-") << Ok << -1;
    QTest::newRow("one byte after prefix") << QByteArray("sr1-" + bytes({3})) << Ok << -1;
    QTest::newRow("no prefix") << QByteArray("cr1-5--6--") << Ok << -1;
    QTest::newRow("prefix at 32763") << replyWithPrefixAt(32763) << Ok << 1;
    QTest::newRow("prefix at 32764") << replyWithPrefixAt(32764) << Overflow << 0;
    QTest::newRow("prefix beyond 16 bits") << replyWithPrefixAt(40000) << Overflow << 0;
    // Only a prefix found far into the reply can overflow: 40000 bytes without one still give -1.
    QTest::newRow("long text without prefix") << QByteArray(40000, 'x') << Ok << -1;
}

void tst_RobotWire::deviceCount()
{
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, failure);
    QFETCH(int, count);

    qint16 got = 0;
    QCOMPARE(failureOf([&] { got = robotlink::settingsDeviceCount(reply); }), failure);
    if (!failure)
        QCOMPARE(got, qint16(count));
}

void tst_RobotWire::deviceType_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("devidx");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<QString>("name");

    // Count 2 followed by the records "0ab" and "1cd"; a record's first byte is its type.
    const QByteArray two = "sr1-" + bytes({2}) + "0ab1cd";
    QTest::newRow("device 1 servo") << two << 1 << Ok << "Servo";
    QTest::newRow("device 2 switch") << two << 2 << Ok << "Switch";
    // Indexes outside 1 to the count give "Invalid Channel ID" without an error.
    QTest::newRow("device 3 beyond count") << two << 3 << Ok << "Invalid Channel ID";
    QTest::newRow("device 0") << two << 0 << Ok << "Invalid Channel ID";
    QTest::newRow("device -1") << two << -1 << Ok << "Invalid Channel ID";
    // A record whose type byte is the reply's last byte is treated as missing.
    QTest::newRow("type byte is the last byte") << QByteArray("sr1-" + bytes({1}) + "2") << 1 << Ok
                                                << "Invalid Channel ID";
    // '2' is Sensor. Another digit such as '7' is Unknown, and a non-digit reads as Servo.
    QTest::newRow("sensor") << QByteArray("sr1-" + bytes({1}) + "2xy") << 1 << Ok << "Sensor";
    QTest::newRow("digit 7 unknown") << QByteArray("sr1-" + bytes({1}) + "7xy") << 1 << Ok << "Unknown";
    QTest::newRow("non-digit reads as servo") << QByteArray("sr1-" + bytes({1}) + "Zxy") << 1 << Ok << "Servo";
    // The count byte, not the number of records present, bounds the index.
    QTest::newRow("count smaller than records") << QByteArray("sr1-" + bytes({1}) + "0ab1cd") << 2 << Ok
                                                << "Invalid Channel ID";
    QTest::newRow("text before prefix") << QByteArray("hello sr1-" + bytes({1}) + "1xy") << 1 << Ok << "Switch";
    // A missing prefix, or fewer than two bytes after it, gives "Invalid Settings Msg" instead.
    QTest::newRow("no prefix") << QByteArray("nothing") << 1 << Ok << "Invalid Settings Msg";
    QTest::newRow("prefix only") << QByteArray("sr1-") << 1 << Ok << "Invalid Settings Msg";
    QTest::newRow("one byte after prefix") << QByteArray("sr1-" + bytes({1})) << 1 << Ok << "Invalid Settings Msg";
    // Indexes within the 16-bit limits also give "Invalid Channel ID", but the limits are
    // asymmetric: 10922 and -10921 fit, while 10923 and -10922 overflow.
    QTest::newRow("index 10922 fits") << two << 10922 << Ok << "Invalid Channel ID";
    QTest::newRow("index 10923 overflows") << two << 10923 << Overflow << "";
    QTest::newRow("index -10921 fits") << two << -10921 << Ok << "Invalid Channel ID";
    QTest::newRow("index -10922 overflows") << two << -10922 << Overflow << "";
    QTest::newRow("index -32768 overflows") << two << -32768 << Overflow << "";
    // The prefix-position limit seen in deviceCount applies here too.
    QTest::newRow("prefix at 32764 overflows") << replyWithPrefixAt(32764) << 1 << Overflow << "";
}

void tst_RobotWire::deviceType()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, devidx);
    QFETCH(Outcome, failure);
    QFETCH(QString, name);

    QString got;
    // devidx is narrowed to qint16 before the call; every row's index fits.
    QCOMPARE(failureOf([&] { got = robotlink::settingsDeviceType(reply, qint16(devidx)); }), failure);
    if (!failure)
        QCOMPARE(got, name);
}

// ---------------------------------------------------------------------------
// Settings commands and the slot table

void tst_RobotWire::updateCommand_data()
{
    QTest::addColumn<QByteArray>("setstr");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<QByteArray>("command"); // empty: nothing to send

    // The command is "rr1-25--", the records, one check byte and "--0-ss1". In every row, the
    // check byte equals the sum of the record bytes modulo 255: 12, 254, 1 + 2 + … + 6 = 21, and 3
    // × 255 = 765, which gives 0.
    QTest::newRow("initial slot 1") << bytes({12, 0, 0}) << Ok
                                    << QByteArray("rr1-25--" + bytes({12, 0, 0, 12}) + "--0-ss1");
    QTest::newRow("three 255s sum to 0") << bytes({255, 255, 255}) << Ok
                                         << QByteArray("rr1-25--" + bytes({255, 255, 255, 0}) + "--0-ss1");
    QTest::newRow("sum 254") << bytes({254, 0, 0}) << Ok
                             << QByteArray("rr1-25--" + bytes({254, 0, 0, 254}) + "--0-ss1");
    QTest::newRow("two records") << bytes({1, 2, 3, 4, 5, 6}) << Ok
                                 << QByteArray("rr1-25--" + bytes({1, 2, 3, 4, 5, 6, 21}) + "--0-ss1");
    // An empty string, or one whose length is not a multiple of three, gives no command and no
    // error.
    QTest::newRow("empty") << QByteArray() << Ok << QByteArray();
    QTest::newRow("length 4") << QByteArray("abcd") << Ok << QByteArray();
    // 32767 = 3 × 10922 + 1, so that length is merely skipped. Any length from 32768 overflows,
    // even 32769, which is a multiple of three.
    QTest::newRow("length 32767 is not a multiple of 3") << QByteArray(32767, 'a') << Ok << QByteArray();
    QTest::newRow("length 32768 overflows") << QByteArray(32768, 'a') << Overflow << QByteArray();
    QTest::newRow("length 32769 overflows") << QByteArray(32769, 'a') << Overflow << QByteArray();
}

void tst_RobotWire::updateCommand()
{
    QFETCH(QByteArray, setstr);
    QFETCH(Outcome, failure);
    QFETCH(QByteArray, command);

    std::optional<QByteArray> got;
    QCOMPARE(failureOf([&] { got = robotlink::settingsUpdateCommand(setstr); }), failure);
    if (failure)
        return;
    QCOMPARE(got.has_value(), !command.isEmpty());
    if (got)
        QCOMPARE(*got, command);
}

void tst_RobotWire::settingsString_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("badSlot"); // 0: none; else slot whose device is set to 256
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<QByteArray>("expected");

    // A new table holds device 12, port 0 and type 0 in every slot, so each slot sent adds the
    // bytes 12, 0, 0.
    QTest::newRow("one slot, initial table") << 1 << 0 << Ok << bytes({12, 0, 0});
    // A count of zero or below gives an empty string.
    QTest::newRow("zero") << 0 << 0 << Ok << QByteArray();
    QTest::newRow("negative") << -5 << 0 << Ok << QByteArray();
    QByteArray all;
    for (int i = 0; i < 24; ++i)
        all += bytes({12, 0, 0});
    // The count is capped at the table's 24 slots, giving 72 bytes.
    QTest::newRow("30 stops at 24 slots") << 30 << 0 << Ok << all;
    // A device of 256 does not fit in a byte, but it only fails the call when its slot is among
    // those sent.
    QTest::newRow("bad slot outside the range sent") << 2 << 3 << Ok << bytes({12, 0, 0, 12, 0, 0});
    QTest::newRow("bad slot inside the range sent") << 3 << 3 << Invalid << QByteArray();
}

void tst_RobotWire::settingsString()
{
    QFETCH(int, ports);
    QFETCH(int, badSlot);
    QFETCH(Outcome, failure);
    QFETCH(QByteArray, expected);

    PortTable table;
    if (badSlot)
        table.setValue(PortTable::Field::Dev, badSlot, 256);

    QByteArray got;
    QCOMPARE(failureOf([&] { got = table.settingsString(qint16(ports)); }), failure);
    // On failure, got stays empty because the assignment never happens.
    QCOMPARE(got, expected);
}

void tst_RobotWire::slotTableNamesAndBounds()
{
    PortTable table;
    // Slots are numbered from 1, and each field is set separately.
    table.setValue(PortTable::Field::Port, 2, 7);
    table.setValue(PortTable::Field::Dev, 2, 9);
    table.setValue(PortTable::Field::Type, 2, 2);
    table.setValue(PortTable::Field::Type, 24, -1);
    // Records are device, port, type; negative values are stored as given.
    QCOMPARE(table.settingsString(2), bytes({12, 0, 0, 9, 7, 2}));
    // The -1 in slot 24 is kept as given; that slot lies outside the two encoded above.
    QCOMPARE(table.value(PortTable::Field::Type, 24), qint16(-1));

    // A property name is the field's family plus the slot number, the same names the saved entries
    // use.
    QCOMPARE(PortTable::propertyName(PortTable::Field::Dev, 7), QStringLiteral("New_Dev7"));
    QCOMPARE(PortTable::propertyName(PortTable::Field::Type, 24), QStringLiteral("New_Type24"));
    QCOMPARE(PortTable::propertyName(PortTable::Field::Port, 1), QStringLiteral("New_Port1"));

    // Slots 0, 25 and -1 lie outside 1 to 24, so both reading and writing throw Subscript.
    for (int slot : {0, 25, -1}) {
        QCOMPARE(failureOf([&] { table.value(PortTable::Field::Port, slot); }),
                 Outcome(ControlError::Code::Subscript));
        QCOMPARE(failureOf([&] { table.setValue(PortTable::Field::Port, slot, 1); }),
                 Outcome(ControlError::Code::Subscript));
    }
}

// ---------------------------------------------------------------------------
// Reply buffers

void tst_RobotWire::extraImageData_data()
{
    // Each chunk is appended and then one item is taken, as the dispatcher does.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("payloads"); // "!" marks a malformed take
    QTest::addColumn<QList<bool>>("lastFlags");
    QTest::addColumn<QByteArray>("remaining");

    // The payload lies between "rr1-" and "ss1-". After an item, the buffer keeps only what
    // follows "ss1-".
    QTest::newRow("one chunk between markers")
        << QList<QByteArray>{"rr1-ABCss1-"} << QList<QByteArray>{"ABC"} << QList<bool>{false} << QByteArray();
    // Each take returns at most one item, so the second reply waits for the next chunk. With no
    // "ss1-" after it, the rest of the buffer is the payload and last is set.
    QTest::newRow("second reply begun, then ended without ss1-")
        << QList<QByteArray>{"rr1-ABCss1-rr1-DE", "FG"} << QList<QByteArray>{"ABC", "DEFG"}
        << QList<bool>{false, true} << QByteArray();
    QTest::newRow("second reply completed by the next chunk")
        << QList<QByteArray>{"rr1-ABCss1-rr1-DE", "Fss1-tail"} << QList<QByteArray>{"ABC", "DEF"}
        << QList<bool>{false, false} << QByteArray("tail");
    QTest::newRow("one item per chunk, the rest waits")
        << QList<QByteArray>{"rr1-Ass1-rr1-Bss1-"} << QList<QByteArray>{"A"} << QList<bool>{false}
        << QByteArray("rr1-Bss1-");
    // Without "ss1-", the payload runs from the fifth byte, just after "rr1-", to the end, and the
    // buffer is emptied.
    QTest::newRow("no ss1- ends the transfer from byte 5")
        << QList<QByteArray>{"rr1-XY"} << QList<QByteArray>{"XY"} << QList<bool>{true} << QByteArray();
    QTest::newRow("text before rr1- is not payload")
        << QList<QByteArray>{"junkrr1-XY"} << QList<QByteArray>{"XY"} << QList<bool>{true} << QByteArray();
    // An "ss1-" before "rr1-" does not end the payload that follows it.
    QTest::newRow("rr1- after ss1- ends the transfer")
        << QList<QByteArray>{"ss1-rr1-X"} << QList<QByteArray>{"X"} << QList<bool>{true} << QByteArray();
    // A malformed take keeps its bytes, so the next take sees "xyzrr1-Q". The text before the
    // marker is dropped along with the item.
    QTest::newRow("malformed text, then a last chunk: payload after the marker")
        << QList<QByteArray>{"xyz", "rr1-Q"} << QList<QByteArray>{"!", "Q"} << QList<bool>{false, true}
        << QByteArray();
    // An "ss1-" with no "rr1-" before it yields from the fourth byte, here "d", up to the marker.
    QTest::newRow("ss1- without rr1- takes from byte 4")
        << QList<QByteArray>{"abcdss1-z"} << QList<QByteArray>{"d"} << QList<bool>{false} << QByteArray("z");
    QTest::newRow("no marker is malformed and kept")
        << QList<QByteArray>{"garbage"} << QList<QByteArray>{"!"} << QList<bool>{false} << QByteArray("garbage");
    // An "ss1-" at the very start is malformed, and the bytes stay buffered.
    QTest::newRow("ss1- too early is malformed")
        << QList<QByteArray>{"ss1-"} << QList<QByteArray>{"!"} << QList<bool>{false} << QByteArray("ss1-");
    QTest::newRow("malformed text then a reply")
        << QList<QByteArray>{"xyz", "rr1-Qss1-"} << QList<QByteArray>{"!", "Q"} << QList<bool>{false, false}
        << QByteArray();
    // The explicit length keeps the NUL inside the literal. Payload bytes, NUL and 0xff included,
    // pass through unchanged.
    QTest::newRow("binary payload")
        << QList<QByteArray>{QByteArray("rr1-\0\xff\x01ss1-", 11)} << QList<QByteArray>{QByteArray("\0\xff\x01", 3)}
        << QList<bool>{false} << QByteArray();
}

void tst_RobotWire::extraImageData()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QList<bool>, lastFlags);
    QFETCH(QByteArray, remaining);

    ReplyReader reader;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // append returns true while the total stays within MaxBufferedBytes.
        QVERIFY(reader.append(chunks[i]));
        // Copied before the take, so a malformed take can be shown to leave the buffer exactly as
        // it was.
        const QByteArray before = reader.buffered().toByteArray();
        ReplyReader::ExtraImageData item;
        const ReplyReader::Status status = reader.takeExtraImageData(item);
        if (payloads[i] == "!") {
            QCOMPARE(status, ReplyReader::Status::Malformed);
            QCOMPARE(reader.buffered().toByteArray(), before);
            continue;
        }
        QCOMPARE(status, ReplyReader::Status::Item);
        QCOMPARE(item.payload, payloads[i]);
        QCOMPARE(item.last, lastFlags[i]);
    }
    QCOMPARE(reader.buffered().toByteArray(), remaining);
}

void tst_RobotWire::overflowQueuedBeforeNextChunk()
{
    ReplyReader reader;
    // Overflow bytes are held apart from the buffer and stay invisible until the next append.
    QVERIFY(reader.append("held-"));
    QVERIFY(reader.queueOverflow("early-"));
    QVERIFY(reader.queueOverflow("later-"));
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("held-"));
    // Appending places the queued overflow after the bytes already buffered and before the new
    // chunk, in the order queued, then empties the queue.
    QVERIFY(reader.append("chunk"));
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("held-early-later-chunk"));
    QVERIFY(reader.overflow().isEmpty());

    // consume drops bytes from the front. A count beyond the size empties the buffer, and a
    // negative count removes nothing.
    reader.consume(5);
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("early-later-chunk"));
    reader.consume(1000);
    QVERIFY(reader.buffered().isEmpty());
    reader.consume(-3);
    QVERIFY(reader.buffered().isEmpty());
}

void tst_RobotWire::bufferLimitDropsHeldBytes()
{
    ReplyReader reader;
    // Held and queued bytes together reach exactly MaxBufferedBytes, which is still accepted.
    const QByteArray big(ReplyReader::MaxBufferedBytes - 10, 'a');
    QVERIFY(reader.append(big));
    QVERIFY(reader.queueOverflow("0123456789"));

    // One more byte passes the limit: everything held goes, the new chunk stays.
    QVERIFY(!reader.append("z"));
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("z"));
    QVERIFY(reader.overflow().isEmpty());

    // A chunk that alone passes the limit is not stored at all.
    QVERIFY(!reader.queueOverflow(QByteArray(ReplyReader::MaxBufferedBytes + 1, 'b')));
    // The refused chunk also clears the "z" that was buffered before it.
    QVERIFY(reader.buffered().isEmpty());
    QVERIFY(reader.overflow().isEmpty());
}

void tst_RobotWire::steadyStreamReusesStorage()
{
    // Replies that are taken whole leave the storage in place for the next ones.
    ReplyReader reader;
    QVERIFY(reader.append("rr1-first payloadss1-"));
    // The storage address after the first append. Every later reply, at most the 11 bytes of
    // "rr1-999ss1-", is shorter than this 21-byte one, so it fits the same storage.
    const char *storage = reader.buffered().data();
    for (int i = 0; i < 1000; ++i) {
        ReplyReader::ExtraImageData item;
        QCOMPARE(reader.takeExtraImageData(item), ReplyReader::Status::Item);
        QVERIFY(reader.buffered().isEmpty());
        QVERIFY(reader.append("rr1-" + QByteArray::number(i) + "ss1-"));
        // The address must not move: taking a reply whole leaves the storage in place.
        QCOMPARE(reader.buffered().data(), storage);
    }
}

void tst_RobotWire::findResumesWhereItStopped()
{
    // A reader waiting for an end marker searches only the bytes it has not
    // seen, including a marker split over two chunks.
    ReplyReader reader;
    // A five-byte marker.
    const QByteArrayView end("-iss1");
    QVERIFY(reader.append("rr1-abc-is"));
    QCOMPARE(reader.find(end), -1);
    // The offset backs up one byte less than the marker from the ten bytes buffered: 10 - 4 = 6.
    // This lets a marker split over two chunks still be found.
    const qsizetype resume = reader.resumeOffset(end);
    QCOMPARE(resume, 6); // "-is" may begin the marker
    QVERIFY(reader.append("s1tail"));
    // Positions are 0-based: "-iss1" starts at index 7 of "rr1-abc-iss1tail".
    QCOMPARE(reader.find(end, resume), 7);
    QCOMPARE(reader.find(end, 8), -1);
    // A start past the end finds nothing, and a negative start searches from 0.
    QCOMPARE(reader.find(end, 1000), -1);
    QCOMPARE(reader.find("rr1-", -5), 0);

    // Consuming moves every position down.
    reader.consume(7 + end.size());
    // Consuming 7 + 5 = 12 bytes removes everything up to the end of the marker.
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("tail"));
    QCOMPARE(reader.size(), 4);
    // With four bytes buffered, the offset cannot back up below 0.
    QCOMPARE(reader.resumeOffset(end), 0);
    reader.consumeAll();
    QCOMPARE(reader.size(), 0);
}

// No application object is created; these tests need no event loop.
QTEST_APPLESS_MAIN(tst_RobotWire)
#include "tst_robotwire.moc"
