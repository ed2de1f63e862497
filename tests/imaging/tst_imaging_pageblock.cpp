/*
 * Checks the large-storage helpers. PageArray tables read as zero when created and again after
 * growing past their storage, while shrinking keeps the content. A PageBlock keeps its size
 * through a move and, when FromKernel is set, starts on a 2 MiB boundary. reserveLarge moves a
 * buffer only when it lacks room, and largePicture images copy on write.
 */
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
    void largePicturesBehaveAsPictures();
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
    // The row sizes are given in bytes; for example, 100 bytes make 25 qint32 entries.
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
    if (PageBlock::FromKernel)
        QCOMPARE(reinterpret_cast<std::uintptr_t>(block.data()) % (2u << 20), std::uintptr_t(0));

    PageBlock moved(std::move(block));
    // The moved-from block holds no storage afterwards.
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
    // 5,000,000 is below the capacity already reserved.
    reserveLarge(buffer, 5'000'000); // room enough already: nothing moves
    QCOMPARE(buffer.constData(), storage);
}

void tst_ImagingPageBlock::largePicturesBehaveAsPictures()
{
    QImage picture = largePicture(1001, 700, QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(1001, 700));
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    // No row padding: 1001 pixels times 4 bytes.
    QCOMPARE(picture.bytesPerLine(), qsizetype(1001 * 4));
    picture.fill(0xff102030u);

    // A copy handed out keeps its pixels when the picture is written again.
    const QImage handedOut = picture;
    // Writing to the shared picture detaches it, so the handed-out copy keeps the old colour.
    picture.setPixel(5, 5, 0xffffffffu);
    QCOMPARE(handedOut.pixel(5, 5), 0xff102030u);
    QCOMPARE(picture.pixel(5, 5), 0xffffffffu);

    // A picture nobody else holds is written in place.
    QImage alone = largePicture(64, 64, QImage::Format_RGB888);
    // 64 pixels times 3 bytes is 192, already a multiple of 4.
    QCOMPARE(alone.bytesPerLine(), qsizetype(192));
    const uchar *storage = alone.constBits();
    alone.fill(Qt::red);
    QCOMPARE(alone.constBits(), storage);
    QCOMPARE(alone.pixelColor(63, 63), QColor(Qt::red));
}

QTEST_APPLESS_MAIN(tst_ImagingPageBlock)
#include "tst_imaging_pageblock.moc"
