// The command texts of the robot channel, without sockets.

#include "bytetext.h"
#include "controlerrortest.h"
#include "link/commands.h"

#include <QTest>

#include <optional>

using robotlink::ControlError;
using robotlink::test::bytes;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

// Registers the optional error code with Qt's meta-type system so the Outcome column below can
// hold it in QTest data rows.
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)
using robotlink::Commands;

namespace {

// An empty Outcome means the call must finish without raising a ControlError.
const Outcome Ok = std::nullopt;
const Outcome Overflow = ControlError::Code::Overflow;
const Outcome Invalid = ControlError::Code::InvalidArgument;

} // namespace

class tst_Commands : public QObject
{
    Q_OBJECT

private slots:
    void updateCommand_data();
    void updateCommand();
};

void tst_Commands::updateCommand_data()
{
    QTest::addColumn<QByteArray>("setstr");
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<QByteArray>("command"); // empty: nothing to send

    // The expected command is "rr1-25--", the input bytes, one check byte, then "--0-ss1"; the
    // rows agree with the byte sum modulo 255: 12 gives 12, 1+2+…+6 = 21 gives 21, and 3 × 255 =
    // 765 gives 0.
    QTest::newRow("initial slot 1") << bytes({12, 0, 0}) << Ok
                                    << QByteArray("rr1-25--" + bytes({12, 0, 0, 12}) + "--0-ss1");
    QTest::newRow("three 255s sum to 0") << bytes({255, 255, 255}) << Ok
                                         << QByteArray("rr1-25--" + bytes({255, 255, 255, 0}) + "--0-ss1");
    QTest::newRow("sum 254") << bytes({254, 0, 0}) << Ok
                             << QByteArray("rr1-25--" + bytes({254, 0, 0, 254}) + "--0-ss1");
    QTest::newRow("two records") << bytes({1, 2, 3, 4, 5, 6}) << Ok
                                 << QByteArray("rr1-25--" + bytes({1, 2, 3, 4, 5, 6, 21}) + "--0-ss1");
    QTest::newRow("empty") << QByteArray() << Ok << QByteArray();
    // An empty input, or one whose length is not a multiple of three, yields no command and no
    // error.
    QTest::newRow("length 4") << QByteArray("abcd") << Ok << QByteArray();
    QTest::newRow("length 32767 is not a multiple of 3") << QByteArray(32767, 'a') << Ok << QByteArray();
    // 32767 is the largest qint16, so longer input raises Overflow; 32769 is a multiple of three
    // and still overflows, so the length limit wins over the record check.
    QTest::newRow("length 32768 overflows") << QByteArray(32768, 'a') << Overflow << QByteArray();
    QTest::newRow("length 32769 overflows") << QByteArray(32769, 'a') << Overflow << QByteArray();
}

void tst_Commands::updateCommand()
{
    QFETCH(QByteArray, setstr);
    QFETCH(Outcome, failure);
    QFETCH(QByteArray, command);

    std::optional<QByteArray> got;
    QCOMPARE(failureOf([&] { got = Commands::settingsUpdate(setstr); }), failure);
    // After an expected error only the code matters, so got is left unchecked.
    if (failure)
        return;
    // An empty expected command stands for no value at all, not an empty QByteArray, so presence
    // is checked before content.
    QCOMPARE(got.has_value(), !command.isEmpty());
    if (got)
        QCOMPARE(*got, command);
}

QTEST_APPLESS_MAIN(tst_Commands)
#include "tst_commands.moc"
