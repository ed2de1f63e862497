// One whole robot-channel session at the default settings, compared with a
// transcript recorded before reconnects, reply time-outs and link statistics
// existed: with those left off, every byte the control sends and every event
// it raises, in order, must stay exactly as it was.
//
// ROBOTLINK_RECORD_SESSION=<file> writes the transcript instead of comparing.

#include "robotlink.h"
#include "tarvex.h"

#include <QFile>
#include <QTest>

#include <functional>

using robotlink::test::framesOf;

namespace {

// A 16x16 bitmap with a 54-byte header and 24-bit rows (48 bytes, no padding).
QByteArray smallBitmap()
{
    const int width = 16, height = 16, stride = 48;
    const quint32 size = 54 + stride * height;
    QByteArray file(qsizetype(size), '\0');
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    file[26] = 1;
    file[28] = 24;
    put32(34, stride * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            file[54 + y * stride + x] = char((x * 37 + y * 11) & 0xFF);
    return file;
}

QString shown(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto u = uchar(c);
        out += (u >= 0x20 && u < 0x7F && u != '\\') ? QString(QChar(u)) : QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    return out;
}

} // namespace

class tst_TarvexDefaultSession : public QObject
{
    Q_OBJECT

private slots:
    void sessionMatchesRecording();
};

void tst_TarvexDefaultSession::sessionMatchesRecording()
{
    RobotLink link;
    QStringList transcript;
    auto step = [&](const QString &what) {
        // What the control sent and raised since the last step, then the step's name.
        transcript << QStringLiteral("sent: ") + shown(link.server.received());
        // DataArrived shows how the network cut the stream, which varies.
        for (const QString &line : link.events.log())
            if (!line.startsWith(QStringLiteral("DataArrived")))
                transcript << line;
        transcript << QStringLiteral("== ") + what;
        link.server.clearReceived();
        link.events.clear();
    };

    link.tarvex->setImageFilePath(link.dir.path());
    link.events.clear();
    link.tarvex->setRemotePort(link.server.port());
    link.tarvex->TCPConnect();
    QTRY_COMPARE(link.tarvex->linkState(), qint16(2));
    QTRY_VERIFY(link.server.received() == "KIWI");
    step("validated");

    // Makes a request, waits until the server has it, then answers.
    auto ask = [&](const std::function<void()> &request, const QByteArray &reply) {
        const qsizetype before = link.server.received().size();
        request();
        return QTest::qWaitFor([&] {
            const QByteArray got = link.server.received();
            return got.size() > before && got.endsWith("ss1");
        }) && link.deliverAll({reply});
    };

    QVERIFY(ask([&] { link.tarvex->SettingsRequestMaxDev(); }, "sr1-" + QByteArray(1, char(8)) + "0"));
    QVERIFY(ask([&] { link.tarvex->SettingsRequest(); }, "sr1-" + QByteArray(1, char(3)) + "2"));
    step("settings");

    QVERIFY(ask([&] { link.tarvex->ServoPosRequest(1); }, "cr1-1--128--"));
    QVERIFY(ask([&] { link.tarvex->SensorRequest(7); }, "cr1-7--845--"));
    step("servo and sensor");

    // A reply that comes late is still taken for its request when time-outs are off.
    QVERIFY(ask([&] { link.tarvex->ServoPosRequest(2); QTest::qWait(300); }, "cr1-2--40--"));
    step("late reply");

    link.tarvex->ServoMove(1, 200);
    link.tarvex->SwitchOn(5);
    link.tarvex->RunIntScript(20);
    link.tarvex->Extra_Command_Output(1, 2);
    QTRY_VERIFY(!link.server.received().isEmpty());
    QTest::qWait(100);
    step("commands");

    link.tarvex->RequestImage(3, 300, 0, 1);
    QVERIFY(link.deliverAll(framesOf(smallBitmap(), 0, 300)));
    QTRY_COMPARE(link.events.count("ImageFileReceived"), 1);
    QTest::qWait(100);
    step("image");

    // The server ends the link without being asked: the control reports it
    // and, with reconnecting off, stays down.
    link.server.closeClient();
    QTRY_COMPARE(link.tarvex->linkState(), qint16(0));
    QTest::qWait(1500);
    transcript << QStringLiteral("connections: %1").arg(link.server.connectionCount());
    step("closed by the server");

    QStringList normalised;
    for (QString line : std::as_const(transcript))
        normalised << line.replace(link.dir.path(), QStringLiteral("<images>"));
    const QByteArray text = normalised.join(u'\n').toUtf8() + '\n';

    if (const QByteArray out = qgetenv("ROBOTLINK_RECORD_SESSION"); !out.isEmpty()) {
        QFile file(QString::fromLocal8Bit(out));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        QSKIP("transcript recorded");
    }
    QFile recorded(QStringLiteral(DEFAULT_SESSION_RECORDING));
    QVERIFY2(recorded.open(QIODevice::ReadOnly), "defaultsession.txt is missing");
    const QStringList expected = QString::fromUtf8(recorded.readAll()).split(u'\n');
    const QStringList actual = QString::fromUtf8(text).split(u'\n');
    for (qsizetype i = 0; i < std::min(expected.size(), actual.size()); ++i)
        QCOMPARE(actual.at(i), expected.at(i));
    QCOMPARE(actual.size(), expected.size());
}

QTEST_MAIN(tst_TarvexDefaultSession)
#include "tst_tarvex_defaultsession.moc"
