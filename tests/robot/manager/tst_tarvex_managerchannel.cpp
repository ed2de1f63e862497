// The management channel of the robot control: its properties, the command
// texts byte for byte over a plain connection, the password on connection,
// the "Validated" verdict, and a secured session against the simulated
// robot server, whose state and log show what the commands did.

#include "controlerrortest.h"
#include "kelvane.h"
#include "memorybag.h"
#include "inprocesssimulator.h"
#include "scriptedrobotserver.h"
#include "signalspies.h"
#include "tarvex.h"

#include <QTest>

#include <functional>
#include <memory>

using robotlink::ControlError;
using robotlink::test::failureOf;
using robotlink::test::InProcessSimulator;
using robotlink::test::MemoryBag;

using Call = std::function<void(Tarvex &)>;
// Lets a std::function be a QTest data column, so each commandTexts row carries the call it tests.
Q_DECLARE_METATYPE(Call)

namespace {

// A control whose management channel is connected, in plain mode, to a
// server that records every byte it receives.
class ManagerLink
{
public:
    ManagerLink()
    {
        // With no greeting and no scripted password, the server sends nothing by itself; the test
        // reads what arrives and answers where needed.
        server.setGreeting({});
        server.setPassword({}); // the test answers by itself
    }

    // Security is switched off before the port and the connect, because the security in effect at
    // connect time decides the mode. Returns false if "kiwi", the default password, has not fully
    // arrived within qWaitFor's default timeout.
    [[nodiscard]] bool connectPlain()
    {
        tarvex->setTCP_Manager_Secure(false);
        tarvex->setTCP_Manager_Port(server.port());
        tarvex->TCP_Manager_Connect();
        // The password is the first thing the server gets.
        return QTest::qWaitFor([this] { return server.received() == "kiwi"; });
    }

    // Received bytes and events are cleared, so a test sees only what its own call causes and not
    // the password or the ManagerConnecting event.
    [[nodiscard]] bool connectAndReset()
    {
        if (!connectPlain())
            return false;
        server.clearReceived();
        events.clear();
        return true;
    }

    ScriptedRobotServer server;
    // Members are built in declaration order: server exists before tarvex, and events must follow
    // tarvex because it spies on tarvex.get().
    std::unique_ptr<Tarvex> tarvex = std::make_unique<Tarvex>();
    SignalSpies events{tarvex.get()};
};

// The simulator in this process with its management channel secured or plain.
robotsim::ServerSettings managerSettings(bool managerSecured)
{
    // Starts from the common simulator settings and changes only the manager's security and the
    // robot password.
    robotsim::ServerSettings settings = robotlink::test::simulatorSettings();
    settings.managerSecured = managerSecured;
    settings.robotPassword = robotsim::ServerSettings::DefaultRobotPassword;
    return settings;
}

} // namespace

class tst_TarvexManagerChannel : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void propertyPuts_data();
    void propertyPuts();
    void passwordMustBeLatin1();
    void tcpDelayReachesRobotChannelOnly();
    void commandTexts_data();
    void commandTexts();
    void commandsWithoutConnectionFailAsTheSocketSays();
    void passwordAddressedBySecurityAtConnection();
    void validatedMustBeExact_data();
    void validatedMustBeExact();
    void securedSessionAgainstSimulator();
    void wrongPasswordIsNeverValidated();
    void connectUsesLoadedAddressAndPort();
};

void tst_TarvexManagerChannel::defaults()
{
    Tarvex tarvex;
    QCOMPARE(tarvex.TCP_Manager_IP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(tarvex.TCP_Manager_Port(), 4456);
    QCOMPARE(tarvex.TCP_Manager_Password(), QStringLiteral("kiwi"));
    QCOMPARE(tarvex.TCP_Manager_Limit(), qint16(1));
    QCOMPARE(tarvex.TCP_Manager_Secure(), true);
    // Nothing reaches the socket control before a put or a connect.
    QCOMPARE(tarvex.Kelvane1()->s_PortTCP(), 0);
    QCOMPARE(tarvex.Kelvane1()->s_TCPUseSSL(), false);
}

void tst_TarvexManagerChannel::propertyPuts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("forwardedTo"); // property of Kelvane1, empty when none

    QTest::newRow("IP") << QByteArray("TCP_Manager_IP") << QVariant("10.4.5.6") << QByteArray("s_TCPRemoteIP");
    QTest::newRow("Port") << QByteArray("TCP_Manager_Port") << QVariant(4460) << QByteArray("s_PortTCP");
    // -1 is stored and forwarded as it is: the row expects the same value back.
    QTest::newRow("Port -1, not checked") << QByteArray("TCP_Manager_Port") << QVariant(-1) << QByteArray("s_PortTCP");
    QTest::newRow("Password") << QByteArray("TCP_Manager_Password") << QVariant("other") << QByteArray();
    QTest::newRow("Limit") << QByteArray("TCP_Manager_Limit") << QVariant::fromValue<qint16>(7) << QByteArray();
    QTest::newRow("Secure off") << QByteArray("TCP_Manager_Secure") << QVariant(false) << QByteArray();
}

void tst_TarvexManagerChannel::propertyPuts()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, forwardedTo);

    Tarvex tarvex;
    SignalSpies events(&tarvex);
    // Spies on both socket controls: the manager one may change only for the rows that forward,
    // and the robot one never.
    QSignalSpy managerChanges(tarvex.Kelvane1(), &Kelvane::propertyChanged);
    QSignalSpy robotChanges(tarvex.Kelvane11(), &Kelvane::propertyChanged);

    QVERIFY(tarvex.setProperty(name.constData(), value));

    // Compared as text, so a qint16 Limit and an int Port both match their row values.
    QCOMPARE(tarvex.property(name.constData()).toString(), value.toString());
    // Exactly one event per put, naming the property.
    QCOMPARE(events.log(), QStringList{QStringLiteral("propertyChanged(\"%1\")").arg(QString::fromLatin1(name))});
    // Rows with no forwarding must leave Kelvane1 silent; the rows that forward are checked by
    // value instead.
    if (forwardedTo.isEmpty())
        QCOMPARE(managerChanges.count(), 0);
    else
        QCOMPARE(tarvex.Kelvane1()->property(forwardedTo.constData()).toString(), value.toString());
    // The security reaches the socket control only when connecting.
    QCOMPARE(tarvex.Kelvane1()->s_TCPUseSSL(), false);
    QCOMPARE(robotChanges.count(), 0);
}

void tst_TarvexManagerChannel::passwordMustBeLatin1()
{
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    // The euro sign has no Latin-1 form, so the put fails with InvalidArgument and keeps "kiwi"
    // with no event, as the next lines check.
    QCOMPARE(failureOf([&] { tarvex.setTCP_Manager_Password(QStringLiteral("x\u20ac")); }),
             std::optional(ControlError::Code::InvalidArgument));
    QCOMPARE(tarvex.TCP_Manager_Password(), QStringLiteral("kiwi"));
    QVERIFY(events.log().isEmpty());
}

void tst_TarvexManagerChannel::tcpDelayReachesRobotChannelOnly()
{
    Tarvex tarvex;
    tarvex.setTCP_Delay(250);
    // The delay reaches only Kelvane11; Kelvane1 keeps 50.
    QCOMPARE(tarvex.Kelvane11()->s_TCP_ProcessDelay(), 250);
    QCOMPARE(tarvex.Kelvane1()->s_TCP_ProcessDelay(), 50);
}

void tst_TarvexManagerChannel::commandTexts_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("expected");

    // Adds one row named by name, holding the call and the exact bytes it must send.
    const auto row = [](const char *name, Call call, const QByteArray &expected) {
        QTest::newRow(name) << call << expected;
    };
    // The number follows the prefix directly, in decimal with no separator: 4460 gives "New
    // Port4460", and -1, 0 and 2147483647 are written the same way.
    row("Change_Port", [](Tarvex &t) { t.TCP_Manager_Change_Port(4460); }, "New Port4460");
    row("Change_Port -1", [](Tarvex &t) { t.TCP_Manager_Change_Port(-1); }, "New Port-1");
    row("Change_Port 0", [](Tarvex &t) { t.TCP_Manager_Change_Port(0); }, "New Port0");
    row("Change_Port max", [](Tarvex &t) { t.TCP_Manager_Change_Port(2147483647); }, "New Port2147483647");
    row("Change_Password", [](Tarvex &t) { t.TCP_Manager_Change_Password("s3cret"); }, "New Passwords3cret");
    // An empty argument leaves the bare prefix "New Password".
    row("Change_Password empty", [](Tarvex &t) { t.TCP_Manager_Change_Password(""); }, "New Password");
    row("Stop_Server", [](Tarvex &t) { t.TCP_Manager_Stop_Server(); }, "Shutdown");
    row("Start_Server", [](Tarvex &t) { t.TCP_Manager_Start_Server(); }, "Startup");
    row("Change_Limit", [](Tarvex &t) { t.TCP_Manager_Change_Limit(5); }, "New Limit5");
    // The lowest qint16 value keeps its sign in the text.
    row("Change_Limit -32768", [](Tarvex &t) { t.TCP_Manager_Change_Limit(-32768); }, "New Limit-32768");
    row("Change_Com_Port", [](Tarvex &t) { t.TCP_Manager_Change_Com_Port(3); }, "New ComPort3");
    row("Open_Com_Port", [](Tarvex &t) { t.TCP_Manager_Open_Com_Port(); }, "Open ComPort");
    row("Close_Com_Port", [](Tarvex &t) { t.TCP_Manager_Close_Com_Port(); }, "Close ComPort");
    row("Change_Script1", [](Tarvex &t) { t.TCP_Manager_Change_Script1("a1"); }, "New Script1a1");
    row("Change_Script2", [](Tarvex &t) { t.TCP_Manager_Change_Script2("b2"); }, "New Script2b2");
    row("Change_Script3 empty", [](Tarvex &t) { t.TCP_Manager_Change_Script3(""); }, "New Script3");
    // Blanks at both ends of the script are sent unchanged.
    row("Change_Script3 blanks", [](Tarvex &t) { t.TCP_Manager_Change_Script3(" move 1 200 "); },
        "New Script3 move 1 200 ");
    row("Change_Script4", [](Tarvex &t) { t.TCP_Manager_Change_Script4("d"); }, "New Script4d");
    row("Change_Script5", [](Tarvex &t) { t.TCP_Manager_Change_Script5("e"); }, "New Script5e");
    row("Change_Script6", [](Tarvex &t) { t.TCP_Manager_Change_Script6("f"); }, "New Script6f");
}

void tst_TarvexManagerChannel::commandTexts()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, expected);

    ManagerLink link;
    QVERIFY(link.connectAndReset());
    // Sent before any "Validated": the commands do not wait for it.
    call(*link.tarvex);
    // Waits until the whole expected text has arrived and nothing else.
    QTRY_COMPARE(link.server.received(), expected);
    // Sending a command raises no event of Tarvex.
    QVERIFY(link.events.log().isEmpty());
    // Nothing follows the text: no terminator comes after a pause either.
    QTest::qWait(50);
    // After 50 ms the received bytes are still exactly the expected text.
    QCOMPARE(link.server.received(), expected);
}

void tst_TarvexManagerChannel::commandsWithoutConnectionFailAsTheSocketSays()
{
    Tarvex tarvex;
    // With no connection, the command fails with NotConnected.
    QCOMPARE(failureOf([&] { tarvex.TCP_Manager_Stop_Server(); }), std::optional(ControlError::Code::NotConnected));
}

void tst_TarvexManagerChannel::passwordAddressedBySecurityAtConnection()
{
    ManagerLink link;
    QVERIFY(link.connectPlain());
    // The initial connect produced exactly one ManagerConnecting.
    QCOMPARE(link.events.count("ManagerConnecting"), 1);
    link.server.clearReceived();
    link.events.clear();
    Kelvane *manager = link.tarvex->Kelvane1();

    // The security read when a connection is reported decides the index: a
    // secured channel answers at the reported index (2 has no connection
    // here, so the answer fails and nothing is announced)...
    link.tarvex->setTCP_Manager_Secure(true);
    // The connection report is emitted by hand, at index 2, where the server has no connection.
    emit manager->sNewConnection(QStringLiteral("Valid Encryption"), QStringLiteral("127.0.0.1"), 2, 0, 0);
    QTest::qWait(50);
    // After 50 ms nothing has reached the server.
    QCOMPARE(link.server.received(), QByteArray());
    // The only event is the property change; ManagerConnecting is not raised when the answer
    // fails.
    QCOMPARE(link.events.log(), QStringList{"propertyChanged(\"TCP_Manager_Secure\")"});
    // ...which did not change the security of the open connection.
    QCOMPARE(manager->s_TCPUseSSL(), false);

    // ...and a plain channel always answers at index 1.
    link.events.clear();
    link.tarvex->setTCP_Manager_Secure(false);
    // The password is read when the connection is reported, not when connecting, so the new
    // "Other-pw" is what arrives.
    link.tarvex->setTCP_Manager_Password(QStringLiteral("Other-pw"));
    emit manager->sNewConnection(QStringLiteral("again"), QStringLiteral("127.0.0.1"), 2, 0, 0);
    QTRY_COMPARE(link.server.received(), QByteArray("Other-pw"));
    // ManagerConnecting carries the first argument of the report, here "again".
    QCOMPARE(link.events.log(), (QStringList{"propertyChanged(\"TCP_Manager_Secure\")",
                                             "propertyChanged(\"TCP_Manager_Password\")",
                                             "ManagerConnecting(\"again\")"}));
}

void tst_TarvexManagerChannel::validatedMustBeExact_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("validated");

    // Only these exact nine bytes count; case, blanks, line ends or surrounding text all fail.
    QTest::newRow("exact") << QByteArray("Validated") << true;
    QTest::newRow("lower case") << QByteArray("validated") << false;
    QTest::newRow("upper case") << QByteArray("VALIDATED") << false;
    QTest::newRow("blank before") << QByteArray(" Validated") << false;
    QTest::newRow("blank after") << QByteArray("Validated ") << false;
    QTest::newRow("line end") << QByteArray("Validated\r\n") << false;
    QTest::newRow("inside a text") << QByteArray("User Validated") << false;
    QTest::newRow("other text") << QByteArray("Refused") << false;
}

void tst_TarvexManagerChannel::validatedMustBeExact()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, validated);

    ManagerLink link;
    QVERIFY(link.connectAndReset());
    // Waiting for the raw chunk on Kelvane1 shows the text has arrived in one piece, so an empty
    // event log means it was rejected, not that it came late.
    QSignalSpy chunks(link.tarvex->Kelvane1(), &Kelvane::sDataArrived);
    link.server.send(text);
    QTRY_COMPARE(chunks.count(), 1);
    QCOMPARE(chunks.first().first().toByteArray(), text);
    // An exact "Validated" turns into ManagerConnected with "Manager Validated".
    QCOMPARE(link.events.log(), validated ? QStringList{"ManagerConnected(\"Manager Validated\")"} : QStringList{});
    // Nothing is ever answered.
    QCOMPARE(link.server.received(), QByteArray());
}

void tst_TarvexManagerChannel::securedSessionAgainstSimulator()
{
    // The simulator's manager channel runs secured, with the default robot password.
    InProcessSimulator sim(managerSettings(true));
    QVERIFY2(sim.started(), qPrintable(sim.why()));

    Tarvex tarvex;
    SignalSpies events(&tarvex);
    tarvex.setTCP_Manager_Port(sim.managerPort());
    tarvex.setTCP_Manager_Password(QStringLiteral("Mgr-pass-9"));
    // Security is on by default, so this session needs no put for it.
    QVERIFY(tarvex.TCP_Manager_Secure());
    tarvex.TCP_Manager_Connect();
    // The security reaches Kelvane1 at connect time, unlike the puts in propertyPuts.
    QVERIFY(tarvex.Kelvane1()->s_TCPUseSSL());

    // A longer timeout than QTRY's default of 5 s, since the secured connection must be set up
    // before validation.
    QTRY_VERIFY_WITH_TIMEOUT(events.count("ManagerConnected") == 1, 10000);
    // The events come in this order: the two puts, encryption accepted, then the server's
    // "Validated".
    QCOMPARE(events.log(), (QStringList{"propertyChanged(\"TCP_Manager_Port\")",
                                        "propertyChanged(\"TCP_Manager_Password\")",
                                        "ManagerConnecting(\"Valid Encryption\")",
                                        "ManagerConnected(\"Manager Validated\")"}));
    QVERIFY(sim.logged(QStringLiteral("manager #1: password accepted")));

    // Each command waits for the server's word on the one before: secured
    // messages must reach the server one by one.
    tarvex.TCP_Manager_Change_Limit(3);
    // The limit reaches the simulator's robot channel, which then reports 3.
    QTRY_VERIFY(sim.logged(QStringLiteral("New Limit: at most 3 robot clients")));
    QCOMPARE(sim.server()->robotChannel()->s_Connection_Limit(), qint16(3));

    tarvex.TCP_Manager_Change_Script2("move 1 100");
    // "move 1 100" is 10 bytes, the size the simulator logs.
    QTRY_VERIFY(sim.logged(QStringLiteral("New Script2: 10 bytes")));

    tarvex.TCP_Manager_Stop_Server();
    // Shutdown stops the robot listener and Startup brings it back; each is awaited before the
    // next command.
    QTRY_VERIFY(!sim.server()->robotListening());
    tarvex.TCP_Manager_Start_Server();
    QTRY_VERIFY(sim.server()->robotListening());

    tarvex.TCP_Manager_Disconnect();
    // The simulator logs the disconnect of manager #1.
    QTRY_VERIFY(sim.logged(QStringLiteral("manager #1: disconnected")));
}

void tst_TarvexManagerChannel::wrongPasswordIsNeverValidated()
{
    // Plain manager channel, so the refusal comes without any encryption step.
    InProcessSimulator sim(managerSettings(false));
    QVERIFY2(sim.started(), qPrintable(sim.why()));

    Tarvex tarvex;
    SignalSpies events(&tarvex);
    tarvex.setTCP_Manager_Secure(false);
    // The password stays "kiwi", which the simulator refuses.
    tarvex.setTCP_Manager_Port(sim.managerPort()); // the password stays "kiwi"
    tarvex.TCP_Manager_Connect();
    QTRY_VERIFY(sim.logged(QStringLiteral("password refused")));
    // The 100 ms wait after the refusal leaves time for a late ManagerConnected to be counted.
    QTest::qWait(100);
    // Connecting is still reported once, but validation never follows.
    QCOMPARE(events.count("ManagerConnecting"), 1);
    QCOMPARE(events.count("ManagerConnected"), 0);
}

void tst_TarvexManagerChannel::connectUsesLoadedAddressAndPort()
{
    // Settings loaded from a bag fill the members only; connecting hands the
    // address and port that the properties show to the socket controls.
    ScriptedRobotServer robotServer;
    ManagerLink link;
    MemoryBag bag;
    bag.entries.insert(QStringLiteral("RemoteIP"), QStringLiteral("127.0.0.1"));
    bag.entries.insert(QStringLiteral("RemotePort"), qint32(robotServer.port()));
    bag.entries.insert(QStringLiteral("TCP_Manager_Port"), qint32(link.server.port()));
    bag.entries.insert(QStringLiteral("TCP_Manager_Secure"), false);
    bag.entries.insert(QStringLiteral("TCP_Manager_Password"), QStringLiteral("Saved-pw"));

    Tarvex &tarvex = *link.tarvex;
    tarvex.loadProperties(bag);
    // Loading fills only Tarvex's members: neither socket control has a port yet, and no events
    // fire.
    QCOMPARE(tarvex.Kelvane11()->s_PortTCP(), 0);
    QCOMPARE(tarvex.Kelvane1()->s_PortTCP(), 0);
    QVERIFY(link.events.log().isEmpty());

    tarvex.TCP_Manager_Connect();
    // The loaded manager password is sent on connect.
    QTRY_COMPARE(link.server.received(), QByteArray("Saved-pw"));
    // The loaded port reaches Kelvane1 only at connect.
    QCOMPARE(tarvex.Kelvane1()->s_PortTCP(), qint32(link.server.port()));

    // The robot channel uses the loaded RemoteIP and RemotePort.
    tarvex.TCPConnect();
    QTRY_VERIFY(tarvex.linkState() == 2);
    // The robot server gets "KIWI", not the loaded manager password "Saved-pw".
    QCOMPARE(robotServer.received(), QByteArray("KIWI"));
}

QTEST_MAIN(tst_TarvexManagerChannel)
#include "tst_tarvex_managerchannel.moc"
