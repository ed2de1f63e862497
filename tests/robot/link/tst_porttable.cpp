// The device slot table and the settings string built from it, without sockets.

#include "bytetext.h"
#include "controlerrortest.h"
#include "link/porttable.h"

#include <QTest>

#include <optional>

using robotlink::ControlError;
using robotlink::test::bytes;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

Q_DECLARE_METATYPE(std::optional<ControlError::Code>)
using robotlink::PortTable;

namespace {

const Outcome Ok = std::nullopt;
const Outcome Overflow = ControlError::Code::Overflow;
const Outcome Invalid = ControlError::Code::InvalidArgument;

} // namespace

class tst_PortTable : public QObject
{
    Q_OBJECT

private slots:
    void settingsString_data();
    void settingsString();
    void slotTableNamesAndBounds();
};

void tst_PortTable::settingsString_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("badSlot"); // 0: none; else slot whose device is set to 256
    QTest::addColumn<Outcome>("failure");
    QTest::addColumn<QByteArray>("expected");

    // A fresh table holds 12, 0, 0 in each slot, sent in device, port, type order.
    QTest::newRow("one slot, initial table") << 1 << 0 << Ok << bytes({12, 0, 0});
    // Zero or negative counts produce an empty string and no error.
    QTest::newRow("zero") << 0 << 0 << Ok << QByteArray();
    QTest::newRow("negative") << -5 << 0 << Ok << QByteArray();
    QByteArray all;
    for (int i = 0; i < 24; ++i)
        all += bytes({12, 0, 0});
    // Counts above 24 are capped, so 30 sends the 24 slots, 72 bytes in all.
    QTest::newRow("30 stops at 24 slots") << 30 << 0 << Ok << all;
    // Device 256 does not fit in one byte, but it raises InvalidArgument only when its slot,
    // counted from 1, is among those sent: slot 3 is skipped with two ports and reached with
    // three.
    QTest::newRow("bad slot outside the range sent") << 2 << 3 << Ok << bytes({12, 0, 0, 12, 0, 0});
    QTest::newRow("bad slot inside the range sent") << 3 << 3 << Invalid << QByteArray();
}

void tst_PortTable::settingsString()
{
    QFETCH(int, ports);
    QFETCH(int, badSlot);
    QFETCH(Outcome, failure);
    QFETCH(QByteArray, expected);

    PortTable table;
    if (badSlot)
        table.setValue(PortTable::Field::Dev, badSlot, 256);

    QByteArray got;
    // The count is narrowed to qint16; on failure got keeps its empty default, which the empty
    // expected value matches.
    QCOMPARE(failureOf([&] { got = table.settingsString(qint16(ports)); }), failure);
    QCOMPARE(got, expected);
}

void tst_PortTable::slotTableNamesAndBounds()
{
    PortTable table;
    // Within the first two slots only slot 2 changes, so the string is the initial record followed
    // by 9, 7, 2; the type -1 in slot 24 lies outside it.
    table.setValue(PortTable::Field::Port, 2, 7);
    table.setValue(PortTable::Field::Dev, 2, 9);
    table.setValue(PortTable::Field::Type, 2, 2);
    table.setValue(PortTable::Field::Type, 24, -1);
    // Records are device, port, type; negative values are stored as given.
    QCOMPARE(table.settingsString(2), bytes({12, 0, 0, 9, 7, 2}));
    QCOMPARE(table.value(PortTable::Field::Type, 24), qint16(-1));

    // Property names join New_, the field name and the 1-based slot number.
    QCOMPARE(PortTable::propertyName(PortTable::Field::Dev, 7), QStringLiteral("New_Dev7"));
    QCOMPARE(PortTable::propertyName(PortTable::Field::Type, 24), QStringLiteral("New_Type24"));
    QCOMPARE(PortTable::propertyName(PortTable::Field::Port, 1), QStringLiteral("New_Port1"));

    // Valid slots run from 1 to 24; 0, 25 and -1 raise Subscript for both reading and writing.
    for (int slot : {0, 25, -1}) {
        QCOMPARE(failureOf([&] { table.value(PortTable::Field::Port, slot); }),
                 Outcome(ControlError::Code::Subscript));
        QCOMPARE(failureOf([&] { table.setValue(PortTable::Field::Port, slot, 1); }),
                 Outcome(ControlError::Code::Subscript));
    }
}

QTEST_APPLESS_MAIN(tst_PortTable)
#include "tst_porttable.moc"
