#include "pageblock.h"

#include <QTest>

#include <algorithm>
#include <cstdint>

using namespace robotlink::imaging;

class tst_ImagingPageBlock : public QObject
{
    Q_OBJECT

private slots:
    void arraysStartZeroAndGrowZero_data();
    void arraysStartZeroAndGrowZero();
    void largeBlocksStartOnALargePage();
    void reserveLargeKeepsContentAndRoom();
};

void tst_ImagingPageBlock::arraysStartZeroAndGrowZero_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("small to small") << 100 << 5000;
    QTest::newRow("small to large") << 4096 << 3 * 1024 * 1024;
    QTest::newRow("large to larger") << 3 * 1024 * 1024 << 7 * 1024 * 1024;
}

void tst_ImagingPageBlock::arraysStartZeroAndGrowZero()
{
    QFETCH(int, first);
    QFETCH(int, second);
    PageArray<qint32> table(size_t(first) / sizeof(qint32));
    QVERIFY(std::all_of(table.data(), table.data() + table.size(), [](qint32 v) { return v == 0; }));
    std::fill_n(table.data(), table.size(), -1);

    // Shrinking keeps the storage and what it holds.
    table.resize(2);
    QCOMPARE(table[1], -1);
    // Growing beyond the capacity starts again from zero.
    table.resize(size_t(second) / sizeof(qint32));
    QVERIFY(std::all_of(table.data(), table.data() + table.size(), [](qint32 v) { return v == 0; }));
    table[table.size() - 1] = 7; // the whole block is writable
    QCOMPARE(table[table.size() - 1], 7);
}

void tst_ImagingPageBlock::largeBlocksStartOnALargePage()
{
    PageBlock block(5 * 1024 * 1024 + 3);
    QCOMPARE(block.size(), size_t(5 * 1024 * 1024 + 3));
    QCOMPARE(reinterpret_cast<std::uintptr_t>(block.data()) % (2u << 20), std::uintptr_t(0));

    PageBlock moved(std::move(block));
    QVERIFY(block.data() == nullptr);
    QCOMPARE(moved.size(), size_t(5 * 1024 * 1024 + 3));
    moved.data()[moved.size() - 1] = std::byte{9};
    QCOMPARE(moved.data()[moved.size() - 1], std::byte{9});
}

void tst_ImagingPageBlock::reserveLargeKeepsContentAndRoom()
{
    QByteArray buffer("kept");
    reserveLarge(buffer, 100);
    QVERIFY(buffer.capacity() >= 100);
    reserveLarge(buffer, 6'000'000);
    QVERIFY(buffer.capacity() >= 6'000'000);
    QCOMPARE(buffer, QByteArray("kept"));
    const char *storage = buffer.constData();
    reserveLarge(buffer, 5'000'000); // room enough already: nothing moves
    QCOMPARE(buffer.constData(), storage);
}

QTEST_APPLESS_MAIN(tst_ImagingPageBlock)
#include "tst_imaging_pageblock.moc"
