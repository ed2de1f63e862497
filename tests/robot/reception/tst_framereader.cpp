// The frame reader on byte strings, without sockets or files: frames split
// and merged across arrivals, truncated frames, the server's refusal, the size
// limit, and a stream cut at random places.

#include "bytetext.h"
#include "link/replyreader.h"
#include "reception/framereader.h"

#include <QRandomGenerator>
#include <QTest>

using robotlink::FrameReader;
using robotlink::ReplyReader;
using robotlink::test::bytes;

namespace {

// The header of a first frame: the size in three bytes, then the kind.
QByteArray header(qint32 size, int kind)
{
    // Big-endian, three bytes: size 6 gives 0x00 0x00 0x06, then the kind byte. Bits above the low
    // 24 are masked away.
    return bytes({(size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF, kind});
}

QByteArray frame(const QByteArray &payload)
{
    // Wraps a payload in the opening "rr1-" and the end marker "-iss1".
    return "rr1-" + payload + "-iss1";
}

// Appends the chunks one by one and reads after each, as the transfer does:
// a frame is consumed once read, a refusal ends the image. Returns what was
// read, one line per frame or refusal, and leaves the buffer as it ends.
QStringList readAll(const QList<QByteArray> &chunks, ReplyReader &buffer)
{
    FrameReader reader;
    // start() is called before any read, so the first complete frame is taken as the first frame
    // with its header.
    reader.start();
    QStringList log;
    // The content bytes read so far are passed to every read, so the size limit covers the whole
    // image: the "later frames beyond the size limit" row is refused on its second frame.
    qint32 received = 0;
    bool over = false;
    for (const QByteArray &chunk : chunks) {
        if (over)
            break;
        buffer.append(chunk);
        for (;;) {
            FrameReader::Frame f;
            // Taken before read(), because reading the first frame ends firstPending; the log
            // label depends on the value before.
            const bool first = reader.firstPending();
            const FrameReader::Status status = reader.read(buffer, received, f);
            if (status == FrameReader::Status::NeedMore)
                break;
            if (status != FrameReader::Status::Frame) {
                log << FrameReader::errorText(status);
                // Other refusals consume up to f.end, so bytes after the refused frame stay:
                // "rr1-ERROR-iss1rr1-next" leaves "rr1-next".
                if (status != FrameReader::Status::TooLarge)
                    buffer.consume(f.end);
                over = true;
                break;
            }
            const QByteArray content = f.content.toByteArray();
            received += qint32(content.size());
            // Contents over 64 bytes are logged as their size, keeping large image rows short.
            log << (first ? QStringLiteral("first %1/%2: ").arg(f.announced).arg(f.kind) : QStringLiteral("frame: "))
                    + QString::fromLatin1(content.size() > 64 ? QByteArray::number(content.size()) + " bytes" : content);
            buffer.consume(f.end);
        }
    }
    return log;
}

} // namespace

class tst_FrameReader : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void randomChunks_data();
    void randomChunks();
    void announcedSize_data();
    void announcedSize();
};

void tst_FrameReader::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("read");
    QTest::addColumn<QByteArray>("left"); // what the buffer still holds

    // The header announces 6 while the frame holds only "abc": the announced size is reported, not
    // checked against the content.
    const QByteArray first = frame(header(6, 1) + "abc");
    const QByteArray tooLarge = QStringLiteral("the image is larger than %1 bytes").arg(FrameReader::MaxImageSize).toLatin1();

    QTest::newRow("one frame, one arrival")
        << QList<QByteArray>{frame(header(3, 0) + "abc")} << QStringList{"first 3/0: abc"} << QByteArray();
    // The leading "noise" is dropped along with the frame.
    QTest::newRow("bytes before the frame are skipped")
        << QList<QByteArray>{"noise" + frame(header(3, 0) + "abc")} << QStringList{"first 3/0: abc"} << QByteArray();
    QTest::newRow("header split over arrivals")
        << QList<QByteArray>{"rr1-", header(3, 1).left(2), header(3, 1).mid(2) + "ab", "c-iss1"}
        << QStringList{"first 3/1: abc"} << QByteArray();
    QTest::newRow("end marker split after its dash")
        << QList<QByteArray>{"rr1-" + header(3, 0) + "abc-", "iss1"} << QStringList{"first 3/0: abc"} << QByteArray();
    QTest::newRow("end marker split before its last byte")
        << QList<QByteArray>{"rr1-" + header(3, 0) + "abc-iss", "1"} << QStringList{"first 3/0: abc"} << QByteArray();
    QTest::newRow("end marker one byte per arrival")
        << QList<QByteArray>{"rr1-" + header(3, 0) + "abc", "-", "i", "s", "s", "1"} << QStringList{"first 3/0: abc"}
        << QByteArray();
    QTest::newRow("two frames merged")
        << QList<QByteArray>{first + frame("def")} << QStringList{"first 6/1: abc", "frame: def"} << QByteArray();
    QTest::newRow("a frame merged with the start of the next")
        << QList<QByteArray>{first + "rr1-de", "f-iss1"} << QStringList{"first 6/1: abc", "frame: def"} << QByteArray();
    QTest::newRow("dashes inside the payload")
        << QList<QByteArray>{first, frame("-is-iss-i")} << QStringList{"first 6/1: abc", "frame: -is-iss-i"}
        << QByteArray();
    // An empty later frame is still a frame and logs "frame: ".
    QTest::newRow("an empty later frame") << QList<QByteArray>{first, frame(""), frame("def")}
                                          << QStringList{"first 6/1: abc", "frame: ", "frame: def"} << QByteArray();
    QTest::newRow("truncated first frame waits")
        << QList<QByteArray>{"rr1-" + header(3, 0) + "ab"} << QStringList{} << QByteArray("rr1-" + header(3, 0) + "ab");
    QTest::newRow("truncated later frame waits")
        << QList<QByteArray>{first, "rr1-de"} << QStringList{"first 6/1: abc"} << QByteArray("rr1-de");
    // With no opening "rr1-", nothing is read and every byte stays in the buffer.
    QTest::newRow("end marker without an opening")
        << QList<QByteArray>{"abc-iss1"} << QStringList{} << QByteArray("abc-iss1");
    QTest::newRow("the server has no picture; what follows stays")
        << QList<QByteArray>{"rr1-ERROR-iss1rr1-next"} << QStringList{"the server has no picture"}
        << QByteArray("rr1-next");
    // A first frame of 2 content bytes cannot hold the 4-byte header; it is consumed and "tail"
    // stays.
    QTest::newRow("a first frame shorter than its header")
        << QList<QByteArray>{frame("ab") + "tail"} << QStringList{"the first frame is shorter than its 4-byte header"}
        << QByteArray("tail");
    QTest::newRow("a later frame may be shorter than a header")
        << QList<QByteArray>{first, frame("ab")} << QStringList{"first 6/1: abc", "frame: ab"} << QByteArray();
    QTest::newRow("an image of the largest size")
        << QList<QByteArray>{frame(header(FrameReader::MaxImageSize, 0) + QByteArray(FrameReader::MaxImageSize, 'x'))}
        << QStringList{QStringLiteral("first %1/0: %1 bytes").arg(FrameReader::MaxImageSize)} << QByteArray();
    // The content length decides the limit, not the header: 5 is announced, but MaxImageSize + 1
    // bytes arrive.
    QTest::newRow("a complete frame beyond the size limit")
        << QList<QByteArray>{frame(header(5, 0) + QByteArray(FrameReader::MaxImageSize + 1, 'x'))}
        << QStringList{tooLarge} << QByteArray();
    // MaxImageSize - 1 bytes plus 2 more exceeds the limit, so the second frame is refused.
    QTest::newRow("later frames beyond the size limit")
        << QList<QByteArray>{frame(header(FrameReader::MaxImageSize, 0) + QByteArray(FrameReader::MaxImageSize - 1, 'x')),
                             frame("yz")}
        << QStringList{QStringLiteral("first %1/0: %2 bytes").arg(FrameReader::MaxImageSize).arg(FrameReader::MaxImageSize - 1),
                       tooLarge}
        << QByteArray();
    // Refused before its end marker arrives, once the buffered content cannot fit; the final chunk
    // is never appended.
    QTest::newRow("an unfinished frame refused once it cannot fit")
        << QList<QByteArray>{"rr1-" + header(5, 0) + QByteArray(FrameReader::MaxImageSize + 5, 'x'), "-iss1"}
        << QStringList{tooLarge} << QByteArray();
}

void tst_FrameReader::frames()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, read);
    QFETCH(QByteArray, left);

    ReplyReader buffer;
    QCOMPARE(readAll(chunks, buffer), read);
    // A refusal for size leaves the buffer to the caller, who drops it.
    if (read.isEmpty() || !read.last().startsWith(u"the image is larger"))
        QCOMPARE(buffer.buffered().toByteArray(), left);
}

void tst_FrameReader::randomChunks_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 7u, 1234u, 99991u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void tst_FrameReader::randomChunks()
{
    // A stream of frames whose payloads hold near-misses of the end marker,
    // cut at random places: every cut reads the same frames as the whole.
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QByteArray stream;
    QStringList expected;
    QByteArray firstContent;
    // 40 pieces of "-iss" plus a letter give 200 bytes; a letter is never '1', so "-iss1" never
    // forms inside.
    for (int i = 0; i < 40; ++i)
        firstContent += QByteArray("-iss") + char('a' + random.bounded(26));
    // The header announces 100000 while 200 bytes follow.
    stream += frame(header(100000, 1) + firstContent);
    expected << QStringLiteral("first 100000/1: %1 bytes").arg(firstContent.size());
    for (int n = 0; n < 30; ++n) {
        QByteArray payload;
        const int length = random.bounded(200);
        for (int i = 0; i < length; ++i)
            payload += "ab-is-iss"[random.bounded(9)];
        stream += frame(payload);
        expected << QStringLiteral("frame: ") + QString::fromLatin1(payload.size() > 64 ? QByteArray::number(payload.size()) + " bytes" : payload);
    }

    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < stream.size();) {
        // Each chunk holds 1 to 40 bytes, cut short at the end of the stream.
        const qsizetype length = std::min<qsizetype>(1 + random.bounded(40), stream.size() - at);
        chunks << stream.mid(at, length);
        at += length;
    }
    ReplyReader whole;
    QCOMPARE(readAll({stream}, whole), expected);
    ReplyReader cut;
    QCOMPARE(readAll(chunks, cut), expected);
    // After the cut stream, the buffer holds no bytes.
    QCOMPARE(cut.size(), 0);
}

void tst_FrameReader::announcedSize_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("size");

    // 0x01 0x02 0x03 gives 65536 + 512 + 3 = 66051; the fourth byte, the kind, is ignored.
    QTest::newRow("three bytes, most significant first") << QByteArray("\x01\x02\x03\x01", 4) << 65536 + 2 * 256 + 3;
    QTest::newRow("the largest size") << QByteArray("\xff\xff\xff", 3) << 16777215;
    // A lone 0x01 is still the most significant byte: 65536.
    QTest::newRow("missing bytes count as 0") << QByteArray("\x01", 1) << 65536;
}

void tst_FrameReader::announcedSize()
{
    QFETCH(QByteArray, header);
    QFETCH(int, size);
    QCOMPARE(FrameReader::announcedSize(header), size);
}

QTEST_APPLESS_MAIN(tst_FrameReader)
#include "tst_framereader.moc"
