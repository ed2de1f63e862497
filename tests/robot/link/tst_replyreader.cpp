// The reply buffer without sockets: items taken from split and merged
// chunks, the overflow queue, the limit and the resumable search.

#include "bytetext.h"
#include "controlerrortest.h"
#include "link/replyreader.h"

#include <QTest>

#include <optional>

using robotlink::ControlError;
using robotlink::test::bytes;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

Q_DECLARE_METATYPE(std::optional<ControlError::Code>)
using robotlink::ReplyReader;

namespace {

const Outcome Ok = std::nullopt;
const Outcome Overflow = ControlError::Code::Overflow;
const Outcome Invalid = ControlError::Code::InvalidArgument;

} // namespace

class tst_ReplyReader : public QObject
{
    Q_OBJECT

private slots:
    void extraImageData_data();
    void extraImageData();
    void overflowQueuedBeforeNextChunk();
    void bufferLimitDropsHeldBytes();
    void steadyStreamReusesStorage();
    void findResumesWhereItStopped();
};

void tst_ReplyReader::extraImageData_data()
{
    // Each chunk is appended and then one item is taken, as the dispatcher does.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("payloads"); // "!" marks a malformed take
    QTest::addColumn<QList<bool>>("lastFlags");
    QTest::addColumn<QByteArray>("remaining");

    QTest::newRow("one chunk between markers")
        << QList<QByteArray>{"rr1-ABCss1-"} << QList<QByteArray>{"ABC"} << QList<bool>{false} << QByteArray();
    QTest::newRow("second reply begun, then ended without ss1-")
        << QList<QByteArray>{"rr1-ABCss1-rr1-DE", "FG"} << QList<QByteArray>{"ABC", "DEFG"}
        << QList<bool>{false, true} << QByteArray();
    QTest::newRow("second reply completed by the next chunk")
        << QList<QByteArray>{"rr1-ABCss1-rr1-DE", "Fss1-tail"} << QList<QByteArray>{"ABC", "DEF"}
        << QList<bool>{false, false} << QByteArray("tail");
    QTest::newRow("one item per chunk, the rest waits")
        << QList<QByteArray>{"rr1-Ass1-rr1-Bss1-"} << QList<QByteArray>{"A"} << QList<bool>{false}
        << QByteArray("rr1-Bss1-");
    QTest::newRow("no ss1- ends the transfer from byte 5")
        << QList<QByteArray>{"rr1-XY"} << QList<QByteArray>{"XY"} << QList<bool>{true} << QByteArray();
    QTest::newRow("text before rr1- is not payload")
        << QList<QByteArray>{"junkrr1-XY"} << QList<QByteArray>{"XY"} << QList<bool>{true} << QByteArray();
    QTest::newRow("rr1- after ss1- ends the transfer")
        << QList<QByteArray>{"ss1-rr1-X"} << QList<QByteArray>{"X"} << QList<bool>{true} << QByteArray();
    QTest::newRow("malformed text, then a last chunk: payload after the marker")
        << QList<QByteArray>{"xyz", "rr1-Q"} << QList<QByteArray>{"!", "Q"} << QList<bool>{false, true}
        << QByteArray();
    QTest::newRow("ss1- without rr1- takes from byte 4")
        << QList<QByteArray>{"abcdss1-z"} << QList<QByteArray>{"d"} << QList<bool>{false} << QByteArray("z");
    QTest::newRow("no marker is malformed and kept")
        << QList<QByteArray>{"garbage"} << QList<QByteArray>{"!"} << QList<bool>{false} << QByteArray("garbage");
    QTest::newRow("ss1- too early is malformed")
        << QList<QByteArray>{"ss1-"} << QList<QByteArray>{"!"} << QList<bool>{false} << QByteArray("ss1-");
    QTest::newRow("malformed text then a reply")
        << QList<QByteArray>{"xyz", "rr1-Qss1-"} << QList<QByteArray>{"!", "Q"} << QList<bool>{false, false}
        << QByteArray();
    QTest::newRow("binary payload")
        << QList<QByteArray>{QByteArray("rr1-\0\xff\x01ss1-", 11)} << QList<QByteArray>{QByteArray("\0\xff\x01", 3)}
        << QList<bool>{false} << QByteArray();
}

void tst_ReplyReader::extraImageData()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QList<bool>, lastFlags);
    QFETCH(QByteArray, remaining);

    ReplyReader reader;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QVERIFY(reader.append(chunks[i]));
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

void tst_ReplyReader::overflowQueuedBeforeNextChunk()
{
    ReplyReader reader;
    QVERIFY(reader.append("held-"));
    QVERIFY(reader.queueOverflow("early-"));
    QVERIFY(reader.queueOverflow("later-"));
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("held-"));
    QVERIFY(reader.append("chunk"));
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("held-early-later-chunk"));
    QVERIFY(reader.overflow().isEmpty());

    reader.consume(5);
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("early-later-chunk"));
    reader.consume(1000);
    QVERIFY(reader.buffered().isEmpty());
    reader.consume(-3);
    QVERIFY(reader.buffered().isEmpty());
}

void tst_ReplyReader::bufferLimitDropsHeldBytes()
{
    ReplyReader reader;
    const QByteArray big(ReplyReader::MaxBufferedBytes - 10, 'a');
    QVERIFY(reader.append(big));
    QVERIFY(reader.queueOverflow("0123456789"));

    // One more byte passes the limit: everything held goes, the new chunk stays.
    QVERIFY(!reader.append("z"));
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("z"));
    QVERIFY(reader.overflow().isEmpty());

    // A chunk that alone passes the limit is not stored at all.
    QVERIFY(!reader.queueOverflow(QByteArray(ReplyReader::MaxBufferedBytes + 1, 'b')));
    QVERIFY(reader.buffered().isEmpty());
    QVERIFY(reader.overflow().isEmpty());
}

void tst_ReplyReader::steadyStreamReusesStorage()
{
    // Replies that are taken whole leave the storage in place for the next ones.
    ReplyReader reader;
    QVERIFY(reader.append("rr1-first payloadss1-"));
    const char *storage = reader.buffered().data();
    for (int i = 0; i < 1000; ++i) {
        ReplyReader::ExtraImageData item;
        QCOMPARE(reader.takeExtraImageData(item), ReplyReader::Status::Item);
        QVERIFY(reader.buffered().isEmpty());
        QVERIFY(reader.append("rr1-" + QByteArray::number(i) + "ss1-"));
        QCOMPARE(reader.buffered().data(), storage);
    }
}

void tst_ReplyReader::findResumesWhereItStopped()
{
    // A reader waiting for an end marker searches only the bytes it has not
    // seen, including a marker split over two chunks.
    ReplyReader reader;
    const QByteArrayView end("-iss1");
    ReplyReader::Resume resume;
    QVERIFY(reader.append("rr1-abc-is"));
    QCOMPARE(reader.find(end, 0, resume), -1);
    QCOMPARE(resume.at, 6); // "-is" may begin the marker
    QVERIFY(reader.append("s1tail"));
    QCOMPARE(reader.find(end, 0, resume), 7);
    QCOMPARE(reader.find(end, 8), -1);
    QCOMPARE(reader.find(end, 1000), -1);
    QCOMPARE(reader.find("rr1-", -5), 0);

    // A search that resumes past the only marker does not see it again.
    ReplyReader::Resume past;
    QCOMPARE(reader.find("tail", 0, past), 12);
    past.at = 13;
    QCOMPARE(reader.find("tail", 0, past), -1);

    // Consuming and dropping move every position down; the resume point
    // stays on the same byte of the stream.
    reader.consume(7 + end.size());
    QCOMPARE(reader.buffered().toByteArray(), QByteArray("tail"));
    QCOMPARE(reader.size(), 4);
    ReplyReader::Resume waiting;
    QCOMPARE(reader.find("-iss1", 0, waiting), -1);
    QCOMPARE(waiting.at, 12); // "tail" starts at stream position 12
    QVERIFY(reader.append("x-iss1"));
    QCOMPARE(reader.find("-iss1", 0, waiting), 5);
    ReplyReader::Resume other;
    QCOMPARE(reader.find("zz", 0, other), -1);
    QCOMPARE(other.at, 12 + 9);
    reader.clear();
    QVERIFY(reader.append("zz"));
    // Everything the resume point covered was dropped: the search starts over.
    QCOMPARE(reader.find("zz", 0, other), 0);
}

QTEST_APPLESS_MAIN(tst_ReplyReader)
#include "tst_replyreader.moc"
