// The robot server in-process, on loopback port 0: raw sockets play clients
// that do odd things, a Tarvex control plays a well-behaved one.

#include "robotserver.h"

#include "tarvex.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace robotsim;

namespace {

// A client of either channel: everything it receives, and whether it is still connected.
class RawClient : public QObject
{
public:
    // The connection starts without waiting. send waits for it, and every byte read is appended to
    // received.
    explicit RawClient(quint16 port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes)
    {
        // Waits up to 3 s for the connection. The write follows whatever the outcome.
        if (!connected())
            socket.waitForConnected(3000);
        socket.write(bytes);
        // flush hands the bytes to the socket at once instead of at the next turn of the event
        // loop.
        socket.flush();
    }
    // Takes and returns what has arrived, once something has.
    QByteArray take()
    {
        // qWaitFor runs the event loop so readyRead can fire. After 3 s it gives up with an empty
        // result, and the comparison then fails instead of hanging.
        if (!QTest::qWaitFor([this] { return !received.isEmpty(); }, 3000))
            return {};
        // Empties the buffer, so the next take sees only newer bytes. Messages that arrived
        // together come back as one.
        return std::exchange(received, {});
    }

    QTcpSocket socket;
    QByteArray received;
};

// Settings shared by every test: port 0 lets the system pick free ports, and the manager channel
// runs without TLS.
ServerSettings testSettings()
{
    ServerSettings s;
    s.robotPort = 0;
    s.managerPort = 0;
    s.managerSecured = false;
    // Both passwords begin with "Zq-", the text cleanup searches the log for.
    s.robotPassword = "Zq-robot-secret";
    s.managerPassword = "Zq-manager-secret";
    // Server and client share this thread's event loop, which a waiting test
    // runs in steps of about 10 ms: messages paced closer would merge.
    s.pacingMs = 40;
    return s;
}

} // namespace

// Gets a fresh server before each test. m_log collects its log lines so tests can check what was
// reported.
class tst_SimulatorServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void greetingThenPassword_data();
    void greetingThenPassword();
    void clientsKeepTheirOwnStateWhenIndexesMove_data();
    void clientsKeepTheirOwnStateWhenIndexesMove();
    void controlClientSession_data();
    void controlClientSession();
    void managerCommandsActOnTheServer();
    void moveToAPortInUseStaysPut();
    void listenerThatCannotStartSaysWhy();
    void wrongManagerPasswordCloses();
    void silentClientIsClosedAfterThePasswordTimeout();
    void malformedInputIsLoggedAndTheConnectionLives();
    void plainRepliesAreNotPaced();
    void clientThatOverrunsItsQueueIsClosed();

private:
    // Tests that need other settings call this again, and the server made by init is replaced.
    void startServer(const ServerSettings &settings);
    std::unique_ptr<RawClient> validatedClient();

    std::unique_ptr<RobotServer> m_server;
    QStringList m_log;
};

void tst_SimulatorServer::init()
{
    startServer(testSettings());
}

// The log is cleared so it holds only lines from the server now running.
void tst_SimulatorServer::startServer(const ServerSettings &settings)
{
    m_log.clear();
    m_server = std::make_unique<RobotServer>(settings);
    // Lines are gathered in the order the server emits them, so tests can check m_log.last() after
    // each manager command.
    connect(m_server.get(), &RobotServer::logLine, this, [this](const QString &line) { m_log.append(line); });
    QString why;
    QVERIFY2(m_server->start(&why), qPrintable(why));
    // Port 0 was asked for; a non-zero port shows the listener is bound.
    QVERIFY(m_server->robotPort() != 0);
}

void tst_SimulatorServer::cleanup()
{
    // The server is destroyed before the scan, so lines logged while it shuts down are checked
    // too.
    m_server.reset();
    // No line of any test may carry a password.
    for (const QString &line : std::as_const(m_log))
        QVERIFY2(!line.contains(QLatin1String("Zq-")), qPrintable(line));
}

// Goes through the greeting and the robot password. Any other reply gives nullptr, which callers
// check with QVERIFY.
std::unique_ptr<RawClient> tst_SimulatorServer::validatedClient()
{
    auto client = std::make_unique<RawClient>(m_server->robotPort());
    // take waits for the greeting, so the password is sent only after the server has spoken.
    if (client->take() != "Established sendchkpass")
        return nullptr;
    client->send("Zq-robot-secret");
    if (client->take() != "readytogo")
        return nullptr;
    return client;
}

void tst_SimulatorServer::greetingThenPassword_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("verdict");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("right") << QByteArray("Zq-robot-secret") << QByteArray("readytogo") << true;
    // Differs from the right password only in the case of its last letter.
    QTest::newRow("wrong") << QByteArray("Zq-robot-secreT") << QByteArray("Failed Validation") << false;
}

void tst_SimulatorServer::greetingThenPassword()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, staysOpen);
    RawClient client(m_server->robotPort());
    // The greeting must arrive alone, as one message, before anything is sent.
    QCOMPARE(client.take(), QByteArray("Established sendchkpass")); // one message
    client.send(password);
    QTEST(client.take(), "verdict");
    if (staysOpen) {
        // Gives the server 100 ms in which a wrong close would show.
        QTest::qWait(100);
        QVERIFY(client.connected());
        QVERIFY(m_log.contains(QStringLiteral("robot #1: password accepted")));
    } else {
        QTRY_VERIFY(!client.connected());
        QVERIFY(m_log.contains(QStringLiteral("robot #1: password refused: closing")));
        // After refusing the client, the server also forgets it.
        QTRY_COMPARE(m_server->robotClientCount(), 0);
    }
}

void tst_SimulatorServer::clientsKeepTheirOwnStateWhenIndexesMove_data()
{
    QTest::addColumn<bool>("firstValidated");
    QTest::newRow("the validated client stays validated") << false;
    QTest::newRow("the unvalidated client stays unvalidated") << true;
}

// The client count shows both clients are registered before the first is dropped.
void tst_SimulatorServer::clientsKeepTheirOwnStateWhenIndexesMove()
{
    // The first client (index 1) leaves; the second moves to index 1 and must
    // keep its own validation state, not inherit the first one's.
    QFETCH(bool, firstValidated);
    // The row decides which of the two clients goes through the password; the other stays at the
    // greeting.
    auto first = firstValidated ? validatedClient() : std::make_unique<RawClient>(m_server->robotPort());
    QVERIFY(first);
    // validatedClient has already read the greeting, so only the raw client still has to take it.
    if (!firstValidated)
        QCOMPARE(first->take(), QByteArray("Established sendchkpass"));
    auto second = firstValidated ? std::make_unique<RawClient>(m_server->robotPort()) : validatedClient();
    QVERIFY(second);
    if (firstValidated)
        QCOMPARE(second->take(), QByteArray("Established sendchkpass"));
    QTRY_COMPARE(m_server->robotClientCount(), 2);

    // abort drops the connection at once, without a graceful close.
    first->socket.abort();
    QTRY_COMPARE(m_server->robotClientCount(), 1);

    // Command 3 with operation 2 asks for servo 3's position. A validated client gets 128, the
    // centre; an unvalidated one is refused.
    second->send("rr1-3--0--2-ss1");
    QCOMPARE(second->take(), firstValidated ? QByteArray("Failed Validation") : QByteArray("cr1-3--128--"));

    // A newcomer at the freed index starts from the beginning.
    RawClient third(m_server->robotPort());
    QCOMPARE(third.take(), QByteArray("Established sendchkpass"));
    // A command in place of the password is refused like a wrong password.
    third.send("rr1-3--0--2-ss1");
    QCOMPARE(third.take(), QByteArray("Failed Validation"));
}

void tst_SimulatorServer::controlClientSession_data()
{
    QTest::addColumn<bool>("secured");
    QTest::newRow("plain") << false;
    QTest::newRow("secured") << true;
}

// Runs the client control against the server, over plain TCP and over TLS. The signal spies record
// each reply it parses.
void tst_SimulatorServer::controlClientSession()
{
    QFETCH(bool, secured);
    ServerSettings settings = testSettings();
    settings.robotSecured = secured;
    // Replaces the server from init with one whose robot channel uses TLS or not, as the row says.
    startServer(settings);

    Tarvex client;
    client.setRemoteIP(QStringLiteral("127.0.0.1"));
    client.setRemotePort(m_server->robotPort());
    client.setTCPSecure(secured);
    client.setPassword(QStringLiteral("Zq-robot-secret"));
    QSignalSpy verified(&client, &Tarvex::PasswordVerified);
    QSignalSpy disconnected(&client, &Tarvex::Disconnected);
    QSignalSpy rejected(&client, &Tarvex::Rejected);
    QSignalSpy devices(&client, &Tarvex::MaxDevArrived);
    QSignalSpy portData(&client, &Tarvex::PortDataArrived);
    QSignalSpy extra(&client, &Tarvex::ExtraCommandImageSend);
    client.TCPConnect();
    // The longer timeout leaves time for the TLS handshake.
    QTRY_COMPARE_WITH_TIMEOUT(verified.size(), 1, 5000);

    client.SettingsRequest();
    QTRY_COMPARE(devices.size(), 1);
    // The default table has 8 devices.
    QCOMPARE(devices.at(0).at(0).value<qint16>(), qint16(8));

    // Speed 0 moves a servo at once, so the position asked for next is already 40.
    client.ServoSpeed(3, 0);
    // The waits let each command reach the server before the next is sent.
    QTest::qWait(50);
    client.ServoMove(3, 40);
    QTest::qWait(50);
    client.ServoPosRequest(3);
    QTRY_COMPARE(portData.size(), 1);
    QCOMPARE(portData.at(0).at(0).value<qint16>(), qint16(40));

    client.SensorRequest(7);
    QTRY_COMPARE(portData.size(), 2);
    const qint16 sensor = portData.at(1).at(0).value<qint16>();
    // Sensor values stay between 112 and 912, the same range the model itself is checked against.
    QVERIFY2(sensor >= 112 && sensor <= 912, qPrintable(QString::number(sensor)));

    // Extra image data arrives in three chunks, each its own message.
    client.Extra_Command_Image_Send();
    QTRY_COMPARE(extra.size(), 3);
    // After the third chunk the control no longer waits for a reply.
    QCOMPARE(client.pendingReply(), qint16(Tarvex::NoReply));
    QByteArray joined;
    for (const QList<QVariant> &args : std::as_const(extra))
        joined += args.at(0).toByteArray();
    QCOMPARE(joined, CommandExecutor::extraImage());

    // Nothing during the whole session made the control disconnect or reject.
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(rejected.size(), 0);
}

// Drives each manager command over its own channel and checks its effect on the robot channel and
// the log.
void tst_SimulatorServer::managerCommandsActOnTheServer()
{
    RawClient manager(m_server->managerPort());
    manager.send("Zq-manager-secret");
    // A correct manager password is answered with "Validated".
    QCOMPARE(manager.take(), QByteArray("Validated"));

    // New Port: the robot listener moves.
    const quint16 oldPort = m_server->robotPort();
    // "New Port0" lets the system choose, so the new port differs from the old one and is
    // non-zero.
    manager.send("New Port0");
    QTRY_VERIFY(m_server->robotPort() != oldPort && m_server->robotPort() != 0);
    // Nothing listens on the old port any more, so this connection never completes.
    RawClient atOldPort(oldPort);
    QTRY_COMPARE(atOldPort.socket.state(), QAbstractSocket::UnconnectedState);

    // Shutdown and Startup.
    manager.send("Shutdown");
    // Shutdown stops the robot listener and Startup brings it back.
    QTRY_VERIFY(!m_server->robotListening());
    manager.send("Startup");
    QTRY_VERIFY(m_server->robotListening());

    // New Password: the old one is refused, the new one accepted.
    manager.send("New PasswordZq-changed");
    // The log line confirms the change without holding the new password.
    QTRY_VERIFY(m_log.last().endsWith(QLatin1String("the robot password was changed")));
    {
        RawClient old(m_server->robotPort());
        QCOMPARE(old.take(), QByteArray("Established sendchkpass"));
        old.send("Zq-robot-secret");
        // The old password, though correct before, is now refused.
        QCOMPARE(old.take(), QByteArray("Failed Validation"));
    }
    RawClient robot(m_server->robotPort());
    QCOMPARE(robot.take(), QByteArray("Established sendchkpass"));
    robot.send("Zq-changed");
    QCOMPARE(robot.take(), QByteArray("readytogo"));

    // New Limit: the next client beyond it is refused.
    manager.send("New Limit1");
    QTRY_VERIFY(m_log.last().contains(QLatin1String("at most 1 robot clients")));
    // With the limit at 1 and robot already connected, the newcomer is closed before any greeting.
    RawClient tooMany(m_server->robotPort());
    QTRY_COMPARE(tooMany.socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(tooMany.received.isEmpty());

    // New Script1, then the robot client runs it with command 270.
    manager.send("New Script1rr1-1--30--0-ss1rr1-2--60--0-ss1");
    // Each of the two commands is 16 bytes long, giving 32.
    QTRY_VERIFY(m_log.last().contains(QLatin1String("New Script1: 32 bytes")));
    // Command 270 runs the script stored in slot 1.
    robot.send("rr1-0--0--270-ss1");
    // The script runs one command per step, so this waits for the second command to set servo 2.
    QTRY_COMPARE(m_server->model().servoTarget(2), 60);
    QCOMPARE(m_server->model().servoTarget(1), 30);

    // Serial-port commands are only noted.
    manager.send("Open ComPort");
    // Serial-port commands only add a log line.
    QTRY_VERIFY(m_log.last().contains(QLatin1String("no serial port")));
    manager.send("Zq-not-a-command");
    // The unknown command is logged by length only, so its "Zq-" text stays out of the log.
    QTRY_VERIFY(m_log.last().contains(QLatin1String("unknown manager command of 16 bytes")));
    // An unknown command does not close the manager channel.
    QVERIFY(manager.connected());
}

// Told to move to a port another listener holds, the robot channel keeps its
// port and its clients, and the log says why and where it stayed.
void tst_SimulatorServer::moveToAPortInUseStaysPut()
{
    // occupant holds a loopback port so that the move has to fail.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    const quint16 port = m_server->robotPort();
    const std::unique_ptr<RawClient> robot = validatedClient();
    QVERIFY(robot);
    RawClient manager(m_server->managerPort());
    manager.send("Zq-manager-secret");
    QCOMPARE(manager.take(), QByteArray("Validated"));

    // The manager asks the robot channel to move onto the occupied port.
    manager.send("New Port" + QByteArray::number(occupant.serverPort()));
    QTRY_VERIFY(m_log.last().contains(QLatin1String("cannot listen")));
    // The message names the refused port and the one kept.
    QCOMPARE(m_log.last(), QStringLiteral("the robot channel cannot listen on 127.0.0.1 port %1: Address already in use; "
                                          "staying on port %2").arg(occupant.serverPort()).arg(port));
    QCOMPARE(m_server->robotPort(), port);
    // The client of the old port is still served, and new ones are welcome.
    robot->send("rr1-1--0--2-ss1");
    // The validated client keeps being served on the port the channel stayed on.
    QCOMPARE(robot->take(), QByteArray("cr1-1--128--"));
    RawClient next(port);
    QCOMPARE(next.take(), QByteArray("Established sendchkpass"));
}

// Here there is no earlier port to fall back on, so start fails and why carries the reason without
// "staying on".
void tst_SimulatorServer::listenerThatCannotStartSaysWhy()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    ServerSettings settings = testSettings();
    settings.robotPort = occupant.serverPort();
    RobotServer server(settings);
    QString why;
    // start reports the failure through its return value and fills in why.
    QVERIFY(!server.start(&why));
    QCOMPARE(why, QStringLiteral("the robot channel cannot listen on 127.0.0.1 port %1: Address already in use")
                      .arg(occupant.serverPort()));
}

// Unlike the robot channel, a wrong manager password is answered with nothing before the close.
void tst_SimulatorServer::wrongManagerPasswordCloses()
{
    RawClient manager(m_server->managerPort());
    manager.send("Zq-wrong");
    QTRY_COMPARE(manager.socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(manager.received.isEmpty());
    QVERIFY(m_log.contains(QStringLiteral("manager #1: password refused: closing")));
}

void tst_SimulatorServer::silentClientIsClosedAfterThePasswordTimeout()
{
    ServerSettings settings = testSettings();
    // Shortens the password timeout so the close comes well within the 3 s wait.
    settings.passwordTimeoutMs = 200;
    startServer(settings);
    RawClient silent(m_server->robotPort());
    QCOMPARE(silent.take(), QByteArray("Established sendchkpass"));
    // The client sends nothing after the greeting, so only the timeout can close it.
    QTRY_COMPARE_WITH_TIMEOUT(silent.socket.state(), QAbstractSocket::UnconnectedState, 3000);
    QVERIFY(m_log.contains(QStringLiteral("robot #1: no password within 200 ms: closing")));
}

// Three kinds of bad input are logged and skipped, and the same connection still gets answers
// afterwards.
void tst_SimulatorServer::malformedInputIsLoggedAndTheConnectionLives()
{
    auto client = validatedClient();
    QVERIFY(client);
    // "abc" is not a number, so this command is logged as malformed.
    client->send("rr1-abc--0--0-ss1");
    // A start marker followed by 70 KB with no end exceeds the 65536-byte limit, and the held
    // bytes are dropped.
    client->send("rr1-1--" + QByteArray(70 * 1024, '5'));
    // The explicit length of 10 keeps the NUL byte and all that follow it.
    client->send(QByteArray("\x00\xff garbage", 10));
    QTRY_VERIFY(m_log.join('\n').contains(QLatin1String("dropped (limit 65536 bytes)")));
    QVERIFY(m_log.join('\n').contains(QLatin1String("malformed command \"abc--0--0\" ignored")));
    // After all three, a plain command is still answered on the same connection.
    client->send("rr1-2--0--2-ss1");
    QCOMPARE(client->take(), QByteArray("cr1-2--128--"));
}

// Plain replies go out at once; only queued chunks are held apart by the pacing.
void tst_SimulatorServer::plainRepliesAreNotPaced()
{
    // A pause this long between replies would be plain to see.
    ServerSettings settings = testSettings();
    // With 5 s between paced messages, even a second paced reply would miss the 3 s deadline.
    settings.pacingMs = 5000;
    startServer(settings);
    auto client = validatedClient();
    QVERIFY(client);

    // Five position requests in one write must give five replies within 3 s.
    client->send(QByteArray("rr1-1--0--2-ss1").repeated(5));
    QTRY_COMPARE_WITH_TIMEOUT(client->received.count("cr1-1--"), 5, 3000);
}

// A client whose paced replies pile up beyond the limit is closed, and the server keeps running
// for others.
void tst_SimulatorServer::clientThatOverrunsItsQueueIsClosed()
{
    ServerSettings settings = testSettings();
    // With a limit of 20, the 120 chunks queued below are far more than allowed.
    settings.maxQueuedMessages = 20;
    startServer(settings);
    auto client = validatedClient();
    QVERIFY(client);

    // Each extra-image request queues chunks that go out a pause apart.
    client->send(QByteArray("rr1-32--0--0-ss1").repeated(40));
    // 40 requests of 3 chunks each queue 120 paced chunks.
    QTRY_VERIFY(m_log.join('\n').contains(QLatin1String("more than 20 replies waiting")));
    // The server closes the client whose queue is over the limit.
    QTRY_VERIFY(!client->connected());

    // The server goes on serving others.
    auto next = validatedClient();
    // A new client can still connect, validate and be answered after the overrun.
    QVERIFY(next);
    next->send("rr1-2--0--2-ss1");
    QCOMPARE(next->take(), QByteArray("cr1-2--128--"));
}

QTEST_GUILESS_MAIN(tst_SimulatorServer)
#include "tst_simulatorserver.moc"
