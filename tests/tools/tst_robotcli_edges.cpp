// robot-cli where its old behaviour hurt: replies it cannot read, a flooding
// peer, an interrupted password prompt, and a time-out that must not end early.
// A scripted peer in this process plays the robot server.

#include "clientrunner.h"
#include "dornetcontrol.h"
#include "printer.h"
#include "processstatus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <termios.h>
#include <unistd.h>

namespace {

const QString CliPath = QStringLiteral(ROBOT_CLI_PATH);

// Asks for the password, accepts any, then answers every command with reply.
class ScriptedPeer : public QObject
{
public:
    ScriptedPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            client->write("sendchkpass");
            connect(client, &QTcpSocket::readyRead, this, [this] { onData(); });
        });
    }
    quint16 port() const { return server.serverPort(); }

    QByteArray reply;
    QByteArray flood; // sent unasked once the password is accepted
    QTcpServer server;
    QTcpSocket *client = nullptr;

private:
    void onData()
    {
        client->readAll();
        if (!validated) {
            validated = true;
            client->write("readytogo");
            // Apart from the greeting, which the password step reads alone.
            if (!flood.isEmpty())
                QTimer::singleShot(200, client, [this] { client->write(flood); });
            return;
        }
        if (!reply.isEmpty())
            client->write(reply);
    }
    bool validated = false;
};

QProcessEnvironment cliEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QStringLiteral("any"));
    return env;
}

} // namespace

class tst_RobotCliEdges : public QObject
{
    Q_OBJECT

private slots:
    void unreadableReplyIsNamed();
    void settingsWithoutACount_data();
    void settingsWithoutACount();
    void floodArrivesInBoundedPieces();
    void watchUnderAFloodStaysBounded();
    void interruptedPromptRestoresEcho();
    void deadlineNeverEndsEarly();
};

void tst_RobotCliEdges::unreadableReplyIsNamed()
{
    ScriptedPeer peer;
    peer.reply = "cr1-5--180"; // the closing "--" is missing
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment());
    cli.start(CliPath, {"--port", QString::number(peer.port()), "--no-device-check", "--timeout", "500", "servo-pos:5"});
    QTRY_COMPARE_WITH_TIMEOUT(cli.state(), QProcess::NotRunning, 10000);
    QCOMPARE(cli.exitCode(), 4);
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(err.contains("the reply of 127.0.0.1:" + QByteArray::number(peer.port())
                          + " to servo-pos:5 could not be read: \"cr1-5--180\""),
             err.constData());
    QVERIFY2(!err.contains("does port"), err.constData());
}

// A settings reply that holds no device count is no answer, whether a
// settings request or the device check asked for it.
void tst_RobotCliEdges::settingsWithoutACount_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("asked");
    QTest::newRow("settings request") << "settings" << "settings";
    QTest::newRow("device check") << "move:1:10" << "the device table read";
}

void tst_RobotCliEdges::settingsWithoutACount()
{
    QFETCH(QString, request);
    QFETCH(QString, asked);
    ScriptedPeer peer;
    peer.reply = "no table here";
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment());
    cli.start(CliPath, {"--port", QString::number(peer.port()), "--timeout", "2000", request});
    QTRY_COMPARE_WITH_TIMEOUT(cli.state(), QProcess::NotRunning, 10000);
    const QByteArray err = cli.readAllStandardError();
    QCOMPARE(cli.exitCode(), 5);
    QVERIFY2(err.contains(QStringLiteral("the reply of 127.0.0.1:%1 to %2 carried no device count: \"no table here\"")
                              .arg(peer.port()).arg(asked).toUtf8()),
             err.constData());
    QVERIFY(!cli.readAllStandardOutput().contains("-1 devices"));
}

void tst_RobotCliEdges::floodArrivesInBoundedPieces()
{
    // The peer fills the connection from its own thread with blocking writes
    // while this side is busy; what then arrives at once must stay bounded,
    // so that a flooding peer cannot make the client hold it all in memory.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    robotlink::DornetControl socket;
    socket.setRemoteIP(QStringLiteral("127.0.0.1"));
    socket.setPort(listener.serverPort());
    qint64 largest = 0;
    qint64 total = 0;
    QObject::connect(&socket, &robotlink::DornetControl::DataArrived, &socket, [&](const QByteArray &data) {
        largest = std::max<qint64>(largest, data.size());
        total += data.size();
    });
    socket.Connect();
    QVERIFY(listener.waitForNewConnection(5000));
    QTcpSocket *accepted = listener.nextPendingConnection();
    const int fd = ::dup(int(accepted->socketDescriptor()));
    accepted->abort();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    constexpr qint64 Total = 64LL * 1024 * 1024;
    std::atomic<bool> stop = false;
    std::thread peer([&] {
        const std::string block(64 * 1024, 'F');
        for (qint64 sent = 0; !stop && sent < Total; sent += qint64(block.size())) {
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) != ssize_t(block.size()))
                return;
        }
    });
    const auto finish = qScopeGuard([&] {
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
        peer.join();
        ::close(fd);
    });
    QTest::qWait(50);        // the connection comes up
    QThread::msleep(300);    // busy: the kernel's buffers fill meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(total, Total, 60000);
    QVERIFY2(largest <= 1024 * 1024, qPrintable(QString::number(largest)));
}

// 17 MB of zero bytes under --watch: every byte is accounted for, no line
// shows more than the first 4 KiB of what arrived, and memory stays flat.
void tst_RobotCliEdges::watchUnderAFloodStaysBounded()
{
    constexpr qint64 Flood = 17 * 1000 * 1000;
    ScriptedPeer peer;
    peer.flood = QByteArray(Flood, '\0');
    QProcess cli;
    QProcessEnvironment env = cliEnvironment();
    // Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MB
    // before reuse, which would read as growth here; without it, what is
    // measured is what robot-cli itself keeps.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("quarantine_size_mb=0"));
    cli.setProcessEnvironment(env);
    cli.start(CliPath, {"--port", QString::number(peer.port()), "--watch"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("event PasswordVerified"), 10000);
    const qint64 before = robotlink::test::statusKiB(QString::number(cli.processId()), "VmRSS");
    QVERIFY(before > 0);

    // Bytes shown escaped count four characters each; a cut line names the total.
    const QRegularExpression cut(QStringLiteral("\\.\\.\\. \\((\\d+) bytes, the first 4096 shown\\)$"));
    qint64 seen = 0;
    qsizetype longest = 0;
    const auto account = [&] {
        out += cli.readAllStandardOutput();
        qsizetype end;
        while ((end = out.indexOf('\n')) >= 0) {
            const QByteArray line = out.left(end);
            out.remove(0, end + 1);
            longest = std::max(longest, line.size());
            if (!line.startsWith("event DataArrived: "))
                continue;
            const QRegularExpressionMatch m = cut.match(QString::fromLatin1(line));
            seen += m.hasMatch() ? m.captured(1).toLongLong() : line.count("\\x00");
        }
        return seen;
    };
    QTRY_COMPARE_WITH_TIMEOUT(account(), Flood, 60000);
    const qint64 peak = robotlink::test::statusKiB(QString::number(cli.processId()), "VmHWM");
    cli.terminate();
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY2(longest <= 4 * 4096 + 100, qPrintable(QString::number(longest)));
    QVERIFY2(peak - before < 16 * 1024, qPrintable(QStringLiteral("%1 KiB, then a peak of %2 KiB").arg(before).arg(peak)));
}

void tst_RobotCliEdges::interruptedPromptRestoresEcho()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    const auto closeMaster = qScopeGuard([&] { ::close(master); });
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(terminal >= 0);
    const auto closeTerminal = qScopeGuard([&] { ::close(terminal); });

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ROBOT_PASSWORD")); // so that it asks
    cli.setProcessEnvironment(env);
    cli.setChildProcessModifier([terminal] {
        ::dup2(terminal, STDIN_FILENO);
        ::signal(SIGINT, SIG_DFL); // as a shell starts it
    });
    cli.start(CliPath, {"--port", "1", "settings"});
    QByteArray prompt;
    QTRY_VERIFY_WITH_TIMEOUT((prompt += cli.readAllStandardError()).contains("Password for"), 5000);
    termios during{};
    QTRY_VERIFY((::tcgetattr(terminal, &during) == 0 && !(during.c_lflag & ECHO)));

    QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0); // Ctrl-C
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit); // ended by the signal, as before
    termios after{};
    QCOMPARE(::tcgetattr(terminal, &after), 0);
    QVERIFY(after.c_lflag & ECHO);
}

void tst_RobotCliEdges::deadlineNeverEndsEarly()
{
    // The kernel completes the connection; nobody ever greets.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    robotcli::ConnectionOptions options;
    options.port = silent.serverPort();
    options.timeoutMs = 1000;
    options.password = "any";

    // A coarse timer rounds its expiry to a nearby multiple of 500 ms, up to
    // 5% early: start just after such a multiple, where rounding goes down.
    using namespace std::chrono;
    while (duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 500 != 15)
        ;
    robotcli::ClientRunner runner(options, {robotcli::Request{}}, robotcli::Printer(false));
    QSignalSpy finished(&runner, &robotcli::ClientRunner::finished);
    QElapsedTimer clock;
    clock.start();
    runner.start();
    QVERIFY(finished.wait(5000));
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(finished.at(0).at(0).toInt(), int(robotcli::TimedOut));
    QVERIFY2(elapsed >= 1000, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(tst_RobotCliEdges)
#include "tst_robotcli_edges.moc"
