// The values read from the server's replies, without sockets: reply fields,
// port replies and the device table of a settings reply.

#include "bytetext.h"
#include "controlerrortest.h"
#include "link/replyfields.h"

#include <QTest>

#include <optional>

using robotlink::ControlError;
using robotlink::test::bytes;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

// Lets the Outcome column hold an optional ControlError code in QTest data rows.
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)
using robotlink::ReplyFields;

namespace {

// A settings reply whose "sr1-" starts at 1-based position p.
QByteArray replyWithPrefixAt(int p)
{
    // p − 1 filler bytes put "sr1-" at position p; a count byte of 1 and one record "0ab" follow,
    // enough for deviceCount and deviceType to find device 1.
    return QByteArray(p - 1, 'x') + "sr1-" + bytes({1}) + "0ab";
}

// Ok means no ControlError is expected; the others name the code that must be raised.
const Outcome Ok = std::nullopt;
const Outcome Overflow = ControlError::Code::Overflow;
const Outcome Invalid = ControlError::Code::InvalidArgument;

} // namespace

class tst_ReplyFields : public QObject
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
};

void tst_ReplyFields::fieldValue_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<int>("value");

    // Blanks (space, tab, newline) are skipped anywhere, even between sign and digits; reading
    // stops at the first other character, and no digits, a lone sign or a doubled sign give 0.
    QTest::newRow("plain") << QByteArray("180") << Ok << 180;
    QTest::newRow("negative") << QByteArray("-20") << Ok << -20;
    QTest::newRow("plus sign") << QByteArray("+7") << Ok << 7;
    QTest::newRow("blanks anywhere") << QByteArray(" 1 8\t0\n") << Ok << 180;
    QTest::newRow("blank after sign") << QByteArray("- 5") << Ok << -5;
    QTest::newRow("stops at letter") << QByteArray("12abc") << Ok << 12;
    QTest::newRow("no digits") << QByteArray("abc") << Ok << 0;
    QTest::newRow("empty") << QByteArray() << Ok << 0;
    QTest::newRow("sign only") << QByteArray("-") << Ok << 0;
    QTest::newRow("double sign") << QByteArray("--5") << Ok << 0;
    // Fractions round half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and -1.5 gives -2;
    // only exact halves tie, as 2.50001 giving 3 shows.
    QTest::newRow("half to even down") << QByteArray("2.5") << Ok << 2;
    QTest::newRow("half to even up") << QByteArray("3.5") << Ok << 4;
    QTest::newRow("negative half") << QByteArray("-2.5") << Ok << -2;
    QTest::newRow("negative odd half") << QByteArray("-1.5") << Ok << -2;
    QTest::newRow("zero point five") << QByteArray(".5") << Ok << 0;
    QTest::newRow("just above half") << QByteArray("2.50001") << Ok << 3;
    QTest::newRow("just below half") << QByteArray("2.49999") << Ok << 2;
    // A second point ends the number, so 1.5.9 reads as 1.5 and rounds to 2.
    QTest::newRow("second point ends") << QByteArray("1.5.9") << Ok << 2;
    QTest::newRow("leading zeros") << QByteArray("000042") << Ok << 42;
    // The result must fit qint16 after rounding: -32768.5 ties to the even -32768 and fits,
    // 32767.5 ties to 32768 and overflows, and 400 nines overflow rather than wrap.
    QTest::newRow("max") << QByteArray("32767") << Ok << 32767;
    QTest::newRow("min") << QByteArray("-32768") << Ok << -32768;
    QTest::newRow("min half rounds to even") << QByteArray("-32768.5") << Ok << -32768;
    QTest::newRow("max plus one") << QByteArray("32768") << Overflow << 0;
    QTest::newRow("max half rounds out") << QByteArray("32767.5") << Overflow << 0;
    QTest::newRow("min minus one") << QByteArray("-32769") << Overflow << 0;
    QTest::newRow("long digit run") << QByteArray(400, '9') << Overflow << 0;
}

void tst_ReplyFields::fieldValue()
{
    QFETCH(QByteArray, field);
    QFETCH(Outcome, failure);
    QFETCH(int, value);

    qint16 got = 0;
    QCOMPARE(failureOf([&] { got = ReplyFields::fieldValue16(field); }), failure);
    if (!failure)
        QCOMPARE(got, qint16(value));
}

void tst_ReplyFields::portReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<int>("value");

    // portValue reads the first "cr1-" reply: a first field up to "--", then the value up to the
    // next "--"; in cr1-3---20-- the first field is 3 and the value is -20.
    QTest::newRow("servo position") << QByteArray("cr1-5--180--") << Ok << 180;
    QTest::newRow("negative value") << QByteArray("cr1-3---20--") << Ok << -20;
    QTest::newRow("text around") << QByteArray("hello cr1-3--77--0-ss1") << Ok << 77;
    QTest::newRow("first of two replies") << QByteArray("cr1-1--10--cr1-2--20--") << Ok << 10;
    QTest::newRow("empty first field") << QByteArray("cr1---9--") << Ok << 9;
    QTest::newRow("rounded value") << QByteArray("cr1-1--2.5--") << Ok << 2;
    // A missing marker, or one in other letter case, is not an error: the result is -1.
    QTest::newRow("no marker") << QByteArray("xx") << Ok << -1;
    QTest::newRow("marker is case-sensitive") << QByteArray("CR1-5--180--") << Ok << -1;
    // A field without its closing "--" raises InvalidArgument.
    QTest::newRow("value not closed") << QByteArray("cr1-5--180") << Invalid << 0;
    QTest::newRow("first field not closed") << QByteArray("cr1-5") << Invalid << 0;
    QTest::newRow("value overflows") << QByteArray("cr1-5--40000--") << Overflow << 0;
    // The first field is parsed too, so its overflow fails the call even though only the second
    // field is returned.
    QTest::newRow("unused first field overflows") << QByteArray("cr1-40000--5--") << Overflow << 0;
}

void tst_ReplyFields::portReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, failure);
    QFETCH(int, value);

    qint16 got = 0;
    QCOMPARE(failureOf([&] { got = ReplyFields::portValue(reply); }), failure);
    if (!failure)
        QCOMPARE(got, qint16(value));
}

void tst_ReplyFields::deviceCount_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<int>("count");

    // The byte after "sr1-" is read unsigned, so 255 stays 255; with no byte after the prefix, or
    // none after the count, the result is -1.
    QTest::newRow("count 3") << QByteArray("sr1-" + bytes({3}) + "0") << Ok << 3;
    QTest::newRow("count 255") << QByteArray("sr1-" + bytes({255}) + "0") << Ok << 255;
    QTest::newRow("text before prefix") << QByteArray("abc sr1-" + bytes({7}) + "1") << Ok << 7;
    QTest::newRow("prefix only") << QByteArray("sr1-") << Ok << -1;
    QTest::newRow("one byte after prefix") << QByteArray("sr1-" + bytes({3})) << Ok << -1;
    QTest::newRow("no prefix") << QByteArray("cr1-5--6--") << Ok << -1;
    // The overflow rows match the 1-based position of the count byte, p + 4, having to fit qint16:
    // 32763 + 4 = 32767 fits, while 32764 + 4 = 32768 does not.
    QTest::newRow("prefix at 32763") << replyWithPrefixAt(32763) << Ok << 1;
    QTest::newRow("prefix at 32764") << replyWithPrefixAt(32764) << Overflow << 0;
    QTest::newRow("prefix beyond 16 bits") << replyWithPrefixAt(40000) << Overflow << 0;
    // A long reply without the prefix returns -1 rather than Overflow.
    QTest::newRow("long text without prefix") << QByteArray(40000, 'x') << Ok << -1;
}

void tst_ReplyFields::deviceCount()
{
    QFETCH(QByteArray, reply);
    QFETCH(Outcome, failure);
    QFETCH(int, count);

    qint16 got = 0;
    QCOMPARE(failureOf([&] { got = ReplyFields::deviceCount(reply); }), failure);
    if (!failure)
        QCOMPARE(got, qint16(count));
}

void tst_ReplyFields::deviceType_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("devidx");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<QString>("name");

    // Records after the count are three bytes each, led by the type byte: device 1 is "0ab" and
    // device 2 is "1cd".
    const QByteArray two = "sr1-" + bytes({2}) + "0ab1cd";
    QTest::newRow("device 1 servo") << two << 1 << Ok << "Servo";
    QTest::newRow("device 2 switch") << two << 2 << Ok << "Switch";
    QTest::newRow("device 3 beyond count") << two << 3 << Ok << "Invalid Channel ID";
    QTest::newRow("device 0") << two << 0 << Ok << "Invalid Channel ID";
    QTest::newRow("device -1") << two << -1 << Ok << "Invalid Channel ID";
    // A type byte with nothing after it counts as no record.
    QTest::newRow("type byte is the last byte") << QByteArray("sr1-" + bytes({1}) + "2") << 1 << Ok
                                                << "Invalid Channel ID";
    // Type digit 0 names Servo, 1 Switch and 2 Sensor; digit 7 gives Unknown, and a non-digit
    // reads as Servo.
    QTest::newRow("sensor") << QByteArray("sr1-" + bytes({1}) + "2xy") << 1 << Ok << "Sensor";
    QTest::newRow("digit 7 unknown") << QByteArray("sr1-" + bytes({1}) + "7xy") << 1 << Ok << "Unknown";
    QTest::newRow("non-digit reads as servo") << QByteArray("sr1-" + bytes({1}) + "Zxy") << 1 << Ok << "Servo";
    // The count byte, not the data present, bounds the index: count 1 rejects device 2 although
    // its record exists.
    QTest::newRow("count smaller than records") << QByteArray("sr1-" + bytes({1}) + "0ab1cd") << 2 << Ok
                                                << "Invalid Channel ID";
    QTest::newRow("text before prefix") << QByteArray("hello sr1-" + bytes({1}) + "1xy") << 1 << Ok << "Switch";
    // A missing prefix or count, or no byte after the count, gives "Invalid Settings Msg" instead
    // of the channel message.
    QTest::newRow("no prefix") << QByteArray("nothing") << 1 << Ok << "Invalid Settings Msg";
    QTest::newRow("prefix only") << QByteArray("sr1-") << 1 << Ok << "Invalid Settings Msg";
    QTest::newRow("one byte after prefix") << QByteArray("sr1-" + bytes({1})) << 1 << Ok << "Invalid Settings Msg";
    // Indices outside the count still raise Overflow when the bounds are passed; the rows match 3
    // × devidx − 3 in 16 bits: 3 × 10922 = 32766 fits but 3 × 10923 = 32769 does not, and on the
    // negative side -10921 gives -32766 while -10922 gives -32769.
    QTest::newRow("index 10922 fits") << two << 10922 << Ok << "Invalid Channel ID";
    QTest::newRow("index 10923 overflows") << two << 10923 << Overflow << "";
    QTest::newRow("index -10921 fits") << two << -10921 << Ok << "Invalid Channel ID";
    QTest::newRow("index -10922 overflows") << two << -10922 << Overflow << "";
    QTest::newRow("index -32768 overflows") << two << -32768 << Overflow << "";
    // The limit on the prefix position holds for deviceType as well.
    QTest::newRow("prefix at 32764 overflows") << replyWithPrefixAt(32764) << 1 << Overflow << "";
}

void tst_ReplyFields::deviceType()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, devidx);
    QFETCH(Outcome, failure);
    QFETCH(QString, name);

    QString got;
    // The index is narrowed to qint16 before the call; -32768 fits there, so its Overflow comes
    // from deviceType itself.
    QCOMPARE(failureOf([&] { got = ReplyFields::deviceType(reply, qint16(devidx)); }), failure);
    if (!failure)
        QCOMPARE(got, name);
}

QTEST_APPLESS_MAIN(tst_ReplyFields)
#include "tst_replyfields.moc"
