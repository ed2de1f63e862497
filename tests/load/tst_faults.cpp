// Faults over loopback: a robot-simulator process killed in the middle of an
// image, clients killed in the middle of validation, image files that cannot
// be written, a peer that floods the robot channel with bytes that are no
// reply, and ten thousand connections that come and go on both channels.

#include "clitestsupport.h"
#include "loadpeers.h"

#include "kelvane.h"
#include "robotserver.h"
#include "syntheticcamera.h"
#include "tarvex.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace loadtest;

namespace {

// A child process that connects to port, writes the given messages, reading
// after each as many bytes as the listener answers with, and then waits to be
// killed. Only system calls run in the child.
class DyingClient
{
public:
    DyingClient(quint16 port, const QList<QByteArray> &messages, const QList<int> &answers)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
                _exit(1);
            char buffer[512];
            for (qsizetype i = 0; i < messages.size(); ++i) {
                if (write(fd, messages[i].constData(), size_t(messages[i].size())) != messages[i].size())
                    _exit(1);
                for (int got = 0; got < answers[i];) {
                    const ssize_t n = read(fd, buffer, size_t(std::min<int>(answers[i] - got, sizeof buffer)));
                    if (n <= 0)
                        _exit(1);
                    got += int(n);
                }
            }
            const char done = 1;
            if (write(ready[1], &done, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        m_ready = ready[0];
        fcntl(m_ready, F_SETFL, O_NONBLOCK);
    }
    ~DyingClient()
    {
        kill();
        if (m_ready >= 0)
            close(m_ready);
    }
    Q_DISABLE_COPY_MOVE(DyingClient)

    // True once the child has said and heard all it was given.
    bool ready()
    {
        char done = 0;
        m_said = m_said || (m_pid > 0 && read(m_ready, &done, 1) == 1);
        return m_said;
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
    bool m_said = false;
};

// A robot server of the test's own: greets, takes any password, then sends
// what the test writes.
class FloodingServer : public QObject
{
public:
    FloodingServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer.reset(server.nextPendingConnection());
            peer->write("sendchkpass");
            connect(peer.get(), &QTcpSocket::readyRead, this, [this] {
                peer->readAll();
                if (!greeted) {
                    greeted = true;
                    peer->write("readytogo");
                }
            });
        });
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    bool greeted = false;
};

// A limit on the size of files this process writes, for as long as the
// object lives. SIGXFSZ is ignored meanwhile, so a write past the limit fails
// with EFBIG instead of ending the test.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    Q_DISABLE_COPY_MOVE(FileSizeLimit)
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

// A folder without write permission, for as long as the object lives. Root
// writes anywhere regardless, so this thread (the one that writes the image
// files) also gives up that power meanwhile.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_set = chmod(m_path.constData(), 0555) == 0;
        if (geteuid() == 0) {
            m_header.version = _LINUX_CAPABILITY_VERSION_3;
            m_header.pid = 0;
            m_set = m_set && syscall(SYS_capget, &m_header, m_saved) == 0;
            __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
            reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            m_dropped = m_set && syscall(SYS_capset, &m_header, reduced) == 0;
            m_set = m_dropped;
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
        chmod(m_path.constData(), 0755);
    }
    Q_DISABLE_COPY_MOVE(ReadOnlyFolder)
    bool set() const { return m_set; }

private:
    QByteArray m_path;
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
    bool m_set = false;
};

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer resident memory shows the quarantine of freed blocks
// and the free memory its allocator keeps per size class, not what the
// program holds; the allocator's count of live bytes does.
qint64 usedKiB()
{
    return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
}
qint64 heldKiB()
{
    return usedKiB();
}
// The reply buffers hold 32 MiB at most, in storage that grows by doubling:
// up to 64 MiB allocated, and the old 32 MiB beside it while it grows.
constexpr qint64 FloodBoundKiB = 96 * 1024;
#else
qint64 usedKiB()
{
    return residentKiB();
}
// Resident memory with the allocator's free pages given back first, so that
// only memory still held counts.
qint64 heldKiB()
{
    malloc_trim(0);
    return residentKiB();
}
// The reply buffers hold 32 MiB at most, and growing to that size briefly
// holds the old storage too; only the pages written count as resident.
// Resident memory also counts the in-process peer's and the sockets'
// buffers and the allocator's free pages, which grow when the machine is
// busy: +48 MiB is usual, +65 MiB was seen under load. A buffer that kept
// the flood would hold its 95 MiB, and more while it grows.
constexpr qint64 FloodBoundKiB = 80 * 1024;
#endif

// The time stamp of archived image names changes with the second.
QString secondNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyMMddhhmmss"));
}

// Bytes that hold no reply marker: random, with every character of "cr1-",
// "rr1-", "ss1-" and the other reply texts' first letters replaced.
QByteArray noReply(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::global();
    for (char &c : bytes) {
        c = char(random->bounded(256));
        if (c == 'c' || c == 'r' || c == 's' || c == '-' || c == 'E' || c == 'e' || c == 'R')
            c = 'x';
    }
    return bytes;
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serverKilledInTheMiddleOfAnImage();
    void clientKilledInTheMiddleOfValidation_data();
    void clientKilledInTheMiddleOfValidation();
    void imageFileCannotBeWritten_data();
    void imageFileCannotBeWritten();
    void floodOfNonRepliesStaysBounded_data();
    void floodOfNonRepliesStaysBounded();
    void tenThousandConnectionsLeaveNothingBehind_data();
    void tenThousandConnectionsLeaveNothingBehind();
};

void tst_Faults::initTestCase()
{
    QVERIFY(raiseOpenFileLimit() >= 1024);
}

void tst_Faults::serverKilledInTheMiddleOfAnImage()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto simulator = std::make_unique<clitest::Simulator>();
    QVERIFY(simulator->start());

    Tarvex control;
    control.setImageFilePath(folder.path());
    control.setPassword(QString::fromLatin1(clitest::RobotPassword));
    control.setRemotePort(simulator->robotPort);
    control.TCPConnect();
    QTRY_COMPARE(control.linkState(), qint16(2));

    QSignalSpy incoming(&control, &Tarvex::ImageFileIncomming);
    QSignalSpy withError(&control, &Tarvex::ImageFileReceivedwithError);
    QSignalSpy received(&control, &Tarvex::ImageFileReceived);
    QSignalSpy notReceived(&control, &Tarvex::ImageFileNotReceived);
    // The largest bitmap (5.76 MB) in frames of 1000 bytes; the server dies
    // as its first frame arrives, with most of the image still unsent.
    bool killed = false;
    connect(&control, &Tarvex::ImageFileIncomming, this, [&] {
        if (!killed)
            simulator->process.kill(); // SIGKILL
        killed = true;
    });
    control.RequestImage(17, 1000, 0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(killed, 15000);
    QTRY_COMPARE(simulator->process.state(), QProcess::NotRunning);
    simulator.reset();

    // The watchdog ends the transfer (11 ticks of 50 ms without a frame).
    QTRY_COMPARE_WITH_TIMEOUT(withError.size(), 1, 3000);
    QCOMPARE(received.size(), 0);
    QCOMPARE(notReceived.size(), 0);
    QVERIFY(control.imageError().contains(QLatin1String("no frame")));
    QCOMPARE(control.pendingReply(), qint16(Tarvex::NoReply));
    const QList<QVariant> last = incoming.last();
    const QByteArray partial = withError.at(0).at(1).toByteArray();
    QCOMPARE(partial.size(), last.at(1).toInt());
    QVERIFY(partial.size() < last.at(2).toInt());
    // The partial file stays, with what arrived.
    QFile file(withError.at(0).at(0).toString());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), partial);
    file.close();

    // Another server, and the next request goes through at once.
    clitest::Simulator again;
    QVERIFY(again.start());
    control.setRemotePort(again.robotPort);
    control.TCPConnect();
    QTRY_COMPARE(control.linkState(), qint16(2));
    control.RequestImage(3, 8192, 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 15000);
    QCOMPARE(withError.size(), 1);
    QVERIFY(control.imageError().isEmpty());
}

void tst_Faults::clientKilledInTheMiddleOfValidation_data()
{
    QTest::addColumn<int>("messages");
    QTest::newRow("after connecting") << 0;
    QTest::newRow("after the nonces") << 1;
    QTest::newRow("after the key requests") << 2;
}

void tst_Faults::clientKilledInTheMiddleOfValidation()
{
    // Ten clients validate and talk while five others die half-way through;
    // no time-out is set, so only the closed connection can free their places.
    QFETCH(int, messages);
    Kelvane listener;
    listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
    listener.setS_PortTCP(0);
    listener.setS_Connection_Limit(20);
    listener.setS_TCPUseSSL(true);
    listener.setS_ConnectionTimeout(0);
    connect(&listener, &Kelvane::sDataArrived, &listener,
            [&](const QByteArray &data, qint16 index, qint32) { listener.s_SendTCP("echo:" + data, index); });
    listener.s_ListenerTCP();
    QSignalSpy left(&listener, &Kelvane::sJustDisconnected);
    const quint16 port = listener.listeningPort();

    const QList<QByteArray> exchange{QByteArray(Peer::KeyLength, 'n'),
                                     codec::buildKeyRequest(QByteArray(Peer::KeyLength, 'k'),
                                                            QByteArray(Peer::KeyLength, 'm'), 3)};
    const QList<int> answers{int(Peer::KeyLength), int(4 * Peer::KeyLength + 40)};
    std::vector<std::unique_ptr<DyingClient>> dying;
    for (int i = 0; i < 5; ++i)
        dying.push_back(std::make_unique<DyingClient>(port, exchange.mid(0, messages), answers.mid(0, messages)));
    // The listener answers the dying clients from this event loop.
    QTRY_COMPARE(listener.s_TCPCurrentConnections(), qint16(5));
    Peers peers;
    for (int i = 0; i < 10; ++i)
        peers.push_back(std::make_unique<Peer>(port, true, QList<Step>{{"a" + QByteArray::number(i),
                                                                       exactly("echo:a" + QByteArray::number(i))}}));
    const auto finished = [&] { return countIf(peers, [](const Peer &p) { return p.finished(); }) == 10; };
    QVERIFY(runUntil(finished, 20000));
    for (auto &d : dying) {
        QTRY_VERIFY(d->ready());
        d->kill();
    }

    QTRY_COMPARE(left.size(), 5);
    QTRY_COMPARE(listener.s_TCPCurrentConnections(), qint16(10));
    for (int i = 0; i < 10; ++i)
        peers[size_t(i)]->ask({"b" + QByteArray::number(i), exactly("echo:b" + QByteArray::number(i))});
    QVERIFY(runUntil(finished, 20000));
    QCOMPARE(countIf(peers, [](const Peer &p) { return p.closed(); }), 0);
}

void tst_Faults::imageFileCannotBeWritten_data()
{
    QTest::addColumn<bool>("sizeLimit");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("cause");
    // The limit stops the file part-way, past its first frame:
    // ImageFileReceivedwithError, however the frames were grouped into arrivals.
    QTest::newRow("file size limit") << true << QStringLiteral("cannot write")
                                     << QString::fromLocal8Bit(strerror(EFBIG));
    // The file cannot be created: ImageFileNotReceived.
    QTest::newRow("folder without write permission")
        << false << QStringLiteral("cannot create") << QString::fromLocal8Bit(strerror(EACCES));
}

void tst_Faults::imageFileCannotBeWritten()
{
    // Each image under a name of its own, so the one before must stay as it was.
    QFETCH(bool, sizeLimit);
    QFETCH(QString, reason);
    QFETCH(QString, cause);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    robotsim::ServerSettings settings;
    settings.robotPort = 0;
    settings.managerPort = 0;
    settings.robotPassword = "Zq-image-pass";
    robotsim::RobotServer server(settings);
    robotsim::SyntheticCamera camera(server.model());
    server.setCamera(&camera);
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));

    Tarvex control;
    control.setImageFilePath(folder.path());
    control.setImageArchive(true);
    control.setPassword(QString::fromLatin1(settings.robotPassword));
    control.setRemotePort(server.robotPort());
    control.TCPConnect();
    QTRY_COMPARE(control.linkState(), qint16(2));
    QSignalSpy received(&control, &Tarvex::ImageFileReceived);
    QSignalSpy notReceived(&control, &Tarvex::ImageFileNotReceived);
    QSignalSpy withError(&control, &Tarvex::ImageFileReceivedwithError);
    const auto failures = [&] { return notReceived.size() + withError.size(); };

    // A bitmap of 57 654 bytes in frames of 8192.
    control.RequestImage(3, 8192, 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 15000);
    const QString previous = received.at(0).at(0).toString();
    const QByteArray previousContent = received.at(0).at(1).toByteArray();
    QCOMPARE(previousContent.size(), 57654);
    const QString stamp = secondNow();
    QTRY_VERIFY(secondNow() != stamp);

    {
        std::unique_ptr<FileSizeLimit> limit;
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (sizeLimit) {
            limit = std::make_unique<FileSizeLimit>(20000);
            QVERIFY(limit->set());
        } else {
            readOnly = std::make_unique<ReadOnlyFolder>(folder.path());
            QVERIFY(readOnly->set());
        }
        control.RequestImage(3, 8192, 0, 1);
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 1, 15000);
        QCOMPARE(sizeLimit ? withError.size() : notReceived.size(), 1);
        QCOMPARE(received.size(), 1);
        QVERIFY2(control.imageError().startsWith(reason), qPrintable(control.imageError()));
        QVERIFY2(control.imageError().contains(folder.path()), qPrintable(control.imageError()));
        QVERIFY2(control.imageError().endsWith(cause), qPrintable(control.imageError()));
        QCOMPARE(control.pendingReply(), qint16(Tarvex::NoReply));
    }

    QFile file(previous);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), previousContent);
    file.close();

    // The fault is gone and the next request is served as usual.
    control.RequestImage(3, 8192, 0, 1);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 15000);
    QCOMPARE(failures(), 1);
    QVERIFY(control.imageError().isEmpty());
    QFile next(received.at(1).at(0).toString());
    QVERIFY(next.open(QIODevice::ReadOnly));
    QCOMPARE(next.size(), 57654);
}

void tst_Faults::floodOfNonRepliesStaysBounded_data()
{
    QTest::addColumn<bool>("imageAsked");
    // Nothing asked: every chunk is dropped as it comes.
    QTest::newRow("no request") << false;
    // An image asked: the bytes wait for the frame's markers, up to the limit
    // of the reply buffers (32 MiB), and then everything held is dropped.
    QTest::newRow("image request") << true;
}

void tst_Faults::floodOfNonRepliesStaysBounded()
{
    // 100 MB that hold no reply, in chunks from 1 byte to 1 MiB and back.
    QFETCH(bool, imageAsked);
    FloodingServer server;
    Tarvex control;
    control.setRemotePort(server.server.serverPort());
    control.TCPConnect();
    QTRY_COMPARE(control.linkState(), qint16(2));
    QSignalSpy port(&control, &Tarvex::PortDataArrived);
    // A new control reads the first message as settings; one request and its
    // reply leave it expecting nothing.
    control.ServoPosRequest(3);
    server.peer->write("cr1-3--12--");
    QTRY_COMPARE(port.size(), 1);
    QCOMPARE(port.at(0).at(0).toInt(), 12);
    port.clear();

    QSignalSpy configuration(&control, &Tarvex::ConfigurationArrived);
    QSignalSpy count(&control, &Tarvex::MaxDevArrived);
    QSignalSpy incoming(&control, &Tarvex::ImageFileIncomming);
    QSignalSpy received(&control, &Tarvex::ImageFileReceived);
    QSignalSpy notReceived(&control, &Tarvex::ImageFileNotReceived);
    QSignalSpy withError(&control, &Tarvex::ImageFileReceivedwithError);
    QSignalSpy output(&control, &Tarvex::ExtraCommandOutput);
    QSignalSpy update(&control, &Tarvex::ExtraCommandUpdate);
    QSignalSpy extraImage(&control, &Tarvex::ExtraCommandImageSend);
    qint64 arrived = 0;
    connect(&control, &Tarvex::DataArrived, this, [&](const QByteArray &data) { arrived += data.size(); });
    if (imageAsked)
        control.RequestImage(3, 8192, 0, 1);

    constexpr qint64 Total = 100'000'000;
    const QByteArray pattern = noReply(2 << 20);
    const qint64 before = heldKiB();
    qint64 peak = before;
    qint64 sent = 0;
    qsizetype size = 1;
    QTcpSocket *peer = server.peer.get();
    while (sent < Total) {
        if (peer->bytesToWrite() < (2 << 20)) {
            const qsizetype n = qsizetype(std::min<qint64>(size, Total - sent));
            peer->write(pattern.constData() + (sent % (1 << 20)), n);
            peer->flush();
            sent += n;
            size = size >= (1 << 20) - 1024 ? 1 : size + 1 + size / 8;
        } else {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        peak = std::max(peak, usedKiB());
    }
    QVERIFY(runUntil([&] { return arrived >= Total; }, 300000));
    peak = std::max(peak, usedKiB());
    qInfo("flood of %lld bytes: memory %lld KiB before, at most %lld KiB during (+%lld KiB)", Total,
          before, peak, peak - before);

    for (QSignalSpy *spy : {&port, &configuration, &count, &incoming, &received, &notReceived, &withError, &output,
                            &update, &extraImage})
        QVERIFY2(spy->isEmpty(), spy->signal().constData());
    QVERIFY2(peak - before < FloodBoundKiB, qPrintable(QString::number(peak - before)));

    // The link still works: the next request takes its reply, and what the
    // flood left in the buffers is given back.
    control.ServoPosRequest(3);
    peer->write("cr1-3--77--");
    QTRY_COMPARE(port.size(), 1);
    QCOMPARE(port.at(0).at(0).toInt(), 77);
    const qint64 after = heldKiB();
    qInfo("after the flood and one reply: %lld KiB", after);
    QVERIFY2(after - before < 4 * 1024, qPrintable(QString::number(after - before)));
}

void tst_Faults::tenThousandConnectionsLeaveNothingBehind_data()
{
    QTest::addColumn<bool>("manager");
    QTest::newRow("robot channel") << false;
    QTest::newRow("management channel") << true;
}

void tst_Faults::tenThousandConnectionsLeaveNothingBehind()
{
    // A Tarvex control connects and disconnects 10 000 times on one channel
    // of an in-process simulator; both ends' descriptors and memory come back.
    QFETCH(bool, manager);
    robotsim::ServerSettings settings;
    settings.robotPort = 0;
    settings.managerPort = 0;
    settings.robotPassword = "Zq-cycle-pass";
    settings.managerPassword = "Zq-cycle-manager";
    settings.pacingMs = 0;
    robotsim::RobotServer server(settings);
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));

    Tarvex control;
    control.setRemotePort(server.robotPort());
    control.setPassword(QString::fromLatin1(settings.robotPassword));
    control.setTCP_Manager_Port(server.managerPort());
    control.setTCP_Manager_Password(QString::fromLatin1(settings.managerPassword));
    bool up = false;
    connect(&control, &Tarvex::ManagerConnected, this, [&] { up = true; });
    // The control pauses 50 ms after the robot channel's "readytogo" (8 minutes
    // over 10 000 links), so a robot cycle ends once the server has taken
    // the password, mostly before the control has read its answer.
    connect(&server, &robotsim::RobotServer::logLine, this, [&](const QString &line) {
        if (line.contains(QLatin1String("password accepted")))
            up = true;
    });
    Kelvane *serverSide = manager ? server.managerChannel() : server.robotChannel();

    const auto cycle = [&] {
        up = false;
        if (manager)
            control.TCP_Manager_Connect();
        else
            control.TCPConnect();
        if (!runUntil([&] { return up; }, 10000))
            return false;
        if (manager)
            control.TCP_Manager_Disconnect();
        else
            control.TCPDisconnect();
        return runUntil([&] { return serverSide->s_TCPCurrentConnections() == 0; }, 10000);
    };
    // A warm-up fills the caches that stay: the allocator's, Qt's, the codec's.
    for (int i = 0; i < 200; ++i)
        QVERIFY2(cycle(), qPrintable(QStringLiteral("warm-up cycle %1").arg(i)));
    QTest::qWait(50);
    const qsizetype descriptors = openDescriptors();
    const qint64 resident = heldKiB();
    constexpr int Cycles = 10000;
    for (int i = 0; i < Cycles; ++i)
        QVERIFY2(cycle(), qPrintable(QStringLiteral("cycle %1").arg(i)));
    QTest::qWait(50);
    const qint64 after = heldKiB();
    qInfo("%d cycles: %lld descriptors before, %lld after; memory %lld KiB before, %lld KiB after", Cycles,
          qint64(descriptors), qint64(openDescriptors()), resident, after);
    QTRY_COMPARE(openDescriptors(), descriptors);
    // 10 000 cycles that kept even 100 bytes each would show as 1 MB.
    QVERIFY2(after - resident < 1024, qPrintable(QStringLiteral("%1 KiB more").arg(after - resident)));
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
