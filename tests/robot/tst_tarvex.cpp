// The robot client control over real loopback connections to a scripted
// robot server: creation, properties, the password exchange, connecting and
// disconnecting at awkward moments, calls by name or through the event loop
// that fail, and destruction.

#include "bytetext.h"
#include "controlerrortest.h"
#include "kelvane.h"
#include "robotlink.h"
#include "tarvex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMetaProperty>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

using robotlink::ControlError;

using Call = std::function<void(Tarvex &)>;
// These declarations let the types travel in QVariant, which QTest data columns and QSignalSpy
// arguments need. randomBytes_data, for one, has a column of std::optional<ControlError::Code>.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)

using robotlink::test::bytes;
using robotlink::test::failureOf;
using robotlink::test::Outcome;

// QTest runs each private slot in turn. A slot ending in _data supplies the rows for the slot of
// the same name, which is then run once per row with fresh locals.
class tst_Tarvex : public QObject
{
    Q_OBJECT

private slots:
    // Creation, interface and properties.
    void creation();
    void eventsInDeclaredOrder();
    void propertyPuts_data();
    void propertyPuts();
    void secureAndAckClientCoupling();
    void passwordMustBeLatin1();
    void slotPropertiesByName();
    void waitnowBlocks();
    void randomBytes_data();
    void randomBytes();

    // Connection and password exchange.
    void passwordExchange_data();
    void passwordExchange();
    void establishedAnnouncesWhilePending_data();
    void establishedAnnouncesWhilePending();
    void wrongPasswordDisconnects();
    void serverClosingReportsReason();
    void tcpDisconnectIsSilent();

    // Reply dispatcher.
    void destroyedDuringConnectDoesNotWait();
    void destroyedFromInsideEvent_data();
    void destroyedFromInsideEvent();
    void destructionIsSilent();

    // Connecting and disconnecting at awkward moments.
    void disconnectEndsPendingConnectAtOnce();
    void failedConnectIsReported_data();
    void failedConnectIsReported();

    // Calls by name and through the event loop.
    void callsByNameAreChecked_data();
    void callsByNameAreChecked();
    void queuedFailureIsReportedNotFatal();
    void controlSizeAndSurfaces();
};

// Checks what the constructor alone leaves behind: no event loop runs and no call is made before
// the reads.
void tst_Tarvex::creation()
{
    Tarvex tarvex;

    Kelvane *robot = tarvex.Kelvane11();
    Kelvane *manager = tarvex.Kelvane1();
    // Both getters must return distinct non-null objects, so the control holds two separate
    // channels and not one shared object.
    QVERIFY(robot && manager && robot != manager);
    // With the control as their parent, Qt deletes both channels together with it.
    QCOMPARE(robot->parent(), &tarvex);
    QCOMPARE(manager->parent(), &tarvex);
    // Both channels read 50 while TCP_Delay below reads 100, and TCP_Delay is forwarded by a put
    // (see propertyPuts). So the control's defaults are not pushed into Kelvane11 at construction.
    QCOMPARE(robot->s_TCP_ProcessDelay(), 50);
    QCOMPARE(manager->s_TCP_ProcessDelay(), 50);
    QCOMPARE(robot->s_KeyLen(), qint16(64));
    QCOMPARE(manager->s_KeyLen(), qint16(64));
    // Properties only fill members: the socket controls keep their own values.
    QCOMPARE(robot->s_PortTCP(), 0);

    // Timer1 is set to 50 ms and Timer2 to 100 ms, but neither is started by construction.
    QCOMPARE(tarvex.Timer1()->interval(), 50);
    QCOMPARE(tarvex.Timer2()->interval(), 100);
    QVERIFY(!tarvex.Timer1()->isActive());
    QVERIFY(!tarvex.Timer2()->isActive());

    // A new control starts with linkState 0 and a pending announcement. The exchange tests show
    // linkState 2 once the password is verified.
    QCOMPARE(tarvex.linkState(), qint16(0));
    QCOMPARE(tarvex.pendingReply(), qint16(0));
    QVERIFY(tarvex.announcePending());
    QVERIFY(!tarvex.dispatchBusy());

    // ImageFilePath defaults to the working directory at construction, so it is compared with
    // QDir::currentPath taken at the same moment.
    QCOMPARE(tarvex.RemoteIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(tarvex.RemotePort(), 4455);
    QCOMPARE(tarvex.TCPSecure(), false);
    QCOMPARE(tarvex.TCPAckClient(), false);
    QCOMPARE(tarvex.Password(), QStringLiteral("KIWI"));
    QCOMPARE(tarvex.ImageFilePath(), QDir::currentPath());
    QCOMPARE(tarvex.TCP_Delay(), 100);
    // New_Dev13 defaults to 12, unlike New_Port1 and New_Type24, which start at 0.
    QCOMPARE(tarvex.New_Port1(), qint16(0));
    QCOMPARE(tarvex.New_Dev13(), qint16(12));
    QCOMPARE(tarvex.New_Type24(), qint16(0));
}

void tst_Tarvex::eventsInDeclaredOrder()
{
    // Hosts bind to the events by position as well as by name. The types are
    // written as moc records them: qint16 as short, qint32 as int.
    const QStringList expected = {
        "RotateImageEvent(QString)",
        "ImageFileNotReceived()",
        "DigitalZoomStatus(short,QString)",
        "DigitalZoomCompleted(QString)",
        "ImageDetectionArrived(short,short,int,int)",
        "ExtraCommandImageSend(QByteArray)",
        "ExtraCommandOutput(QByteArray)",
        "ExtraCommandUpdate(QByteArray)",
        "JoystickTriggered(int,int,int,short)",
        "ImageFileIncomming(QByteArray,int,int)",
        "ManagerConnecting(QString)",
        "ManagerConnected(QString)",
        "DataArrived(QByteArray)",
        "SecurityValidated(QString)",
        "PasswordVerified(QString)",
        "Rejected(QString)",
        "Disconnected(QString)",
        "PortDataArrived(short)",
        "ConfigurationArrived(QByteArray)",
        "MaxDevArrived(short)",
        "ImageFileReceived(QString,QByteArray)",
        "ImageFileReceivedwithError(QString,QByteArray)",
        "Connected(QString,QString)",
        "propertyChanged(QString)",
        "callFailed(QString,QString)",
        "Reconnecting(int,int)",
        "ReplyTimedOut(short)",
    };
    QStringList declared;
    const QMetaObject &meta = Tarvex::staticMetaObject;
    // Starting at methodOffset skips QObject's own methods such as destroyed. The methodType check
    // drops slots and invokables, leaving only Tarvex's signals.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            declared << QString::fromLatin1(meta.method(i).methodSignature());
    }
    // The QStringList comparison fails on any rename, insertion or reordering. A signal added
    // anywhere but the end shifts every later position hosts bind to.
    QCOMPARE(declared, expected);
}

// Each row is a property name, the value put, and the Kelvane11 property expected to mirror it.
void tst_Tarvex::propertyPuts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("forwardedTo"); // property of Kelvane11, empty when none

    // Only RemoteIP, RemotePort and TCP_Delay are forwarded. The other rows stay inside the
    // control.
    QTest::newRow("RemoteIP") << QByteArray("RemoteIP") << QVariant("10.1.2.3") << QByteArray("s_TCPRemoteIP");
    QTest::newRow("RemotePort") << QByteArray("RemotePort") << QVariant(5000) << QByteArray("s_PortTCP");
    QTest::newRow("TCP_Delay") << QByteArray("TCP_Delay") << QVariant(250) << QByteArray("s_TCP_ProcessDelay");
    QTest::newRow("Password") << QByteArray("Password") << QVariant("s3cret") << QByteArray();
    QTest::newRow("ImageFilePath") << QByteArray("ImageFilePath") << QVariant("/tmp/images/") << QByteArray();
    QTest::newRow("New_Port1") << QByteArray("New_Port1") << QVariant(5) << QByteArray();
    // The slot rows cover zero, a negative value and 32767, the largest qint16.
    QTest::newRow("New_Dev7 to zero") << QByteArray("New_Dev7") << QVariant(0) << QByteArray();
    QTest::newRow("New_Type24 negative") << QByteArray("New_Type24") << QVariant(-1) << QByteArray();
    QTest::newRow("New_Dev24 max") << QByteArray("New_Dev24") << QVariant(32767) << QByteArray();
}

void tst_Tarvex::propertyPuts()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, forwardedTo);

    Tarvex tarvex;
    // events records each signal of the control as a text line, in the format the expected strings
    // show, e.g. propertyChanged("RemoteIP").
    SignalSpies events(&tarvex);
    // Both channels are spied so the test can show a put reaches only Kelvane11, and only for
    // forwarded rows.
    QSignalSpy robotChanges(tarvex.Kelvane11(), &Kelvane::propertyChanged);
    QSignalSpy managerChanges(tarvex.Kelvane1(), &Kelvane::propertyChanged);

    // setProperty returns false for a name that is not a declared property, so a misspelt row
    // fails here instead of silently creating a dynamic property.
    QVERIFY(tarvex.setProperty(name.constData(), value));

    // Values are compared as strings so integer and text rows share one check; 5000 reads back as
    // "5000".
    QCOMPARE(tarvex.property(name.constData()).toString(), value.toString());
    // Each put raises exactly one propertyChanged, carrying the property's own name.
    QCOMPARE(events.log(), QStringList{QStringLiteral("propertyChanged(\"%1\")").arg(QString::fromLatin1(name))});
    // Non-forwarded rows must leave Kelvane11 silent. Forwarded rows instead check that the value
    // landed on the named channel property.
    if (forwardedTo.isEmpty()) {
        QCOMPARE(robotChanges.count(), 0);
    } else {
        QCOMPARE(tarvex.Kelvane11()->property(forwardedTo.constData()).toString(), value.toString());
    }
    // The management channel is never touched by these properties.
    QCOMPARE(managerChanges.count(), 0);
    // The TCP_Delay row sets Kelvane11's delay to 250, while Kelvane1 keeps the constructor's 50.
    QCOMPARE(tarvex.Kelvane1()->s_TCP_ProcessDelay(), 50);
}

void tst_Tarvex::secureAndAckClientCoupling()
{
    Tarvex tarvex;
    Kelvane *robot = tarvex.Kelvane11();
    SignalSpies events(&tarvex);

    // Turning TCPSecure on also turns TCPAckClient on, on the control and on Kelvane11. The
    // coupled change raises no propertyChanged of its own, as the five-entry log at the end shows.
    tarvex.setTCPSecure(true);
    QVERIFY(tarvex.TCPSecure() && tarvex.TCPAckClient());
    QVERIFY(robot->s_TCPUseSSL() && robot->s_ClientAckRequired());

    tarvex.setTCPAckClient(true); // leaves secured mode as it is
    QVERIFY(tarvex.TCPSecure() && tarvex.TCPAckClient());

    // Turning acknowledgement off also turns secured mode off, so no state reached here has
    // TCPSecure on with TCPAckClient off.
    tarvex.setTCPAckClient(false);
    QVERIFY(!tarvex.TCPSecure() && !tarvex.TCPAckClient());
    QVERIFY(!robot->s_TCPUseSSL() && !robot->s_ClientAckRequired());

    // Acknowledgement is set first, so the following secure-off put must leave it on.
    tarvex.setTCPAckClient(true);
    tarvex.setTCPSecure(false); // leaves acknowledgement on
    QVERIFY(!tarvex.TCPSecure() && tarvex.TCPAckClient());
    QVERIFY(!robot->s_TCPUseSSL() && robot->s_ClientAckRequired());

    // One change signal per put, under the name that was put.
    QCOMPARE(events.log(), (QStringList{
                               "propertyChanged(\"TCPSecure\")",
                               "propertyChanged(\"TCPAckClient\")",
                               "propertyChanged(\"TCPAckClient\")",
                               "propertyChanged(\"TCPAckClient\")",
                               "propertyChanged(\"TCPSecure\")",
                           }));
}

void tst_Tarvex::passwordMustBeLatin1()
{
    Tarvex tarvex;
    SignalSpies events(&tarvex);

    // U+0100 is the first code point outside Latin-1. failureOf runs the lambda and returns the
    // ControlError code it throws, or an empty optional when nothing is thrown.
    QCOMPARE(failureOf([&] { tarvex.setPassword(QStringLiteral("ab\u0100")); }),
             std::optional(ControlError::Code::InvalidArgument));
    // A refused password leaves the old value and raises no propertyChanged.
    QCOMPARE(tarvex.Password(), QStringLiteral("KIWI"));
    QVERIFY(events.log().isEmpty());

    // U+00E4 lies inside Latin-1, so it is accepted and read back unchanged.
    tarvex.setPassword(QStringLiteral("p\u00e4ss"));
    QCOMPARE(tarvex.Password(), QStringLiteral("p\u00e4ss"));
}

void tst_Tarvex::slotPropertiesByName()
{
    // Every generated property reaches its own field of its own slot.
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    // Each prefix is paired with the SlotField that slotValue reads, so a property wired to the
    // wrong field fails the check.
    const struct {
        const char *prefix;
        Tarvex::SlotField field;
    } families[] = {{"New_Port", Tarvex::SlotField::Port},
                    {"New_Dev", Tarvex::SlotField::Dev},
                    {"New_Type", Tarvex::SlotField::Type}};

    QStringList expectedLog;
    // value is raised before each put, giving every property a distinct number (101, 102, …). A
    // put that lands on another slot or field then shows as a mismatch.
    qint16 value = 100;
    for (const auto &family : families) {
        // Slots are numbered from 1 to SlotCount inclusive; index 0 is refused below.
        for (int slot = 1; slot <= Tarvex::SlotCount; ++slot) {
            const QByteArray name = family.prefix + QByteArray::number(slot);
            // The lookup goes through the metaobject, so a missing property fails with its name
            // via QVERIFY2 instead of a bare false.
            const int index = Tarvex::staticMetaObject.indexOfProperty(name.constData());
            QVERIFY2(index >= 0, name.constData());
            const QMetaProperty property = Tarvex::staticMetaObject.property(index);
            // Every slot property must be declared as qint16 and be writable; a property of
            // another type would convert values silently.
            QCOMPARE(property.metaType(), QMetaType::fromType<qint16>());
            QVERIFY(property.isWritable());

            ++value;
            QVERIFY(tarvex.setProperty(name.constData(), QVariant::fromValue(value)));
            QCOMPARE(tarvex.slotValue(family.field, slot), value);
            expectedLog << QStringLiteral("propertyChanged(\"%1\")").arg(QString::fromLatin1(name));
        }
    }
    QCOMPARE(events.log(), expectedLog);

    // An out-of-range slot throws Subscript on read (25) and on write (0) alike.
    QCOMPARE(failureOf([&] { tarvex.slotValue(Tarvex::SlotField::Dev, 25); }),
             std::optional(ControlError::Code::Subscript));
    QCOMPARE(failureOf([&] { tarvex.setSlotValue(Tarvex::SlotField::Dev, 0, 1); }),
             std::optional(ControlError::Code::Subscript));
    // The refused subscripts add nothing to the log.
    QCOMPARE(events.log().size(), expectedLog.size());
}

void tst_Tarvex::waitnowBlocks()
{
    Tarvex tarvex;
    QElapsedTimer clock;
    clock.start();
    // waitnow returns at once for negative and zero arguments; the 20 ms bound leaves slack for a
    // slow machine.
    tarvex.waitnow(-1);
    tarvex.waitnow(0);
    QVERIFY(clock.elapsed() < 20);

    clock.restart();
    tarvex.waitnow(40);
    // Only a lower bound is checked, since the scheduler may overrun the wait.
    QVERIFY(clock.elapsed() >= 40);
}

// Accepted lengths run from 0 to 32767, the largest qint16. 32768 throws Overflow, and any
// negative length, down to INT_MIN, throws InvalidArgument.
void tst_Tarvex::randomBytes_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<std::optional<ControlError::Code>>("failure");

    QTest::newRow("zero") << 0 << std::optional<ControlError::Code>();
    QTest::newRow("key length") << 64 << std::optional<ControlError::Code>();
    QTest::newRow("largest") << 32767 << std::optional<ControlError::Code>();
    QTest::newRow("one too many") << 32768 << std::optional(ControlError::Code::Overflow);
    QTest::newRow("negative") << -1 << std::optional(ControlError::Code::InvalidArgument);
    QTest::newRow("very negative") << std::numeric_limits<qint32>::min()
                                   << std::optional(ControlError::Code::InvalidArgument);
}

void tst_Tarvex::randomBytes()
{
    QFETCH(int, length);
    QFETCH(std::optional<ControlError::Code>, failure);

    Tarvex tarvex;
    QByteArray first;
    QCOMPARE(failureOf([&] { first = tarvex.GenerateRandomBytes2(length); }), failure);
    // A failed call leaves first empty, so there is nothing more to check.
    if (failure)
        return;
    QCOMPARE(first.size(), length);
    // The zero row skips the randomness checks, since an empty draw has nothing to compare.
    if (length >= 64) {
        // Two draws of 512 bits or more never agree unless the source is broken.
        QVERIFY(first != tarvex.GenerateRandomBytes2(length));
        // Fewer copies of the first byte than the length rules out a buffer filled with one
        // repeated byte.
        QVERIFY(first.count(first.at(0)) < length);
    }
}

// greeting is what the server sends on connecting and verdict its answer to the password. expected
// is the full event log after the exchange.
void tst_Tarvex::passwordExchange_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("verdict");
    QTest::addColumn<bool>("ackClient");
    QTest::addColumn<QStringList>("expected");

    // immediate is raised by TCPConnect itself in plain mode; fromSocket is raised when the socket
    // reports the connection.
    const QString immediate = QStringLiteral("Connected(\"Connected to\",\"127.0.0.1\")");
    const QString fromSocket = QStringLiteral("Connected(\"Connected\",\"127.0.0.1\")");
    const QString verified = QStringLiteral("PasswordVerified(\"Password Verified\")");

    // Unacknowledged: Connected at once, and again when the socket reports
    // the connection, which also ends the announcement.
    QTest::newRow("sendchkpass, then readytogo")
        << QByteArray("sendchkpass") << QByteArray("readytogo") << false
        << QStringList{immediate, fromSocket, verified};
    // Both texts arriving in one chunk, in either order, still give a single password send and the
    // same log. The text is found inside surrounding words, as "please sendchkpass now." shows.
    QTest::newRow("Established before sendchkpass in one chunk")
        << QByteArray("Established sendchkpass") << QByteArray("readytogo") << false
        << QStringList{immediate, fromSocket, verified};
    QTest::newRow("sendchkpass before Established in one chunk")
        << QByteArray("please sendchkpass now. Established") << QByteArray("readytogo") << false
        << QStringList{immediate, fromSocket, verified};
    // A verdict holding both "Failed Validation" and "readytogo" counts as verified.
    QTest::newRow("verdict with both texts validates")
        << QByteArray("sendchkpass") << QByteArray("Failed Validation readytogo") << false
        << QStringList{immediate, fromSocket, verified};
    // "Established" in the verdict announces nothing more, because the socket's event already
    // ended the announcement.
    QTest::newRow("Established with the verdict")
        << QByteArray("sendchkpass") << QByteArray("Established; readytogo") << false
        << QStringList{immediate, fromSocket, verified};
    // With acknowledgement on, TCPConnect raises no immediate Connected.
    QTest::newRow("acknowledged client is announced by the socket only")
        << QByteArray("sendchkpass") << QByteArray("readytogo") << true << QStringList{fromSocket, verified};
}

void tst_Tarvex::passwordExchange()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, verdict);
    QFETCH(bool, ackClient);
    QFETCH(QStringList, expected);

    // link pairs a ScriptedRobotServer on loopback with a control (link.tarvex) and a log of its
    // events (link.events).
    RobotLink link;
    link.server.setGreeting({greeting});
    // The server expects "KIWI", the control's default password, and answers with the row's
    // verdict.
    link.server.setPassword("KIWI", verdict);
    link.tarvex->setTCPAckClient(ackClient);
    link.tarvex->setRemotePort(link.server.port());
    // The acknowledgement and port puts each logged a propertyChanged; clearing the log leaves
    // only the exchange.
    link.events.clear();

    link.tarvex->TCPConnect();
    // The immediate Connected is emitted synchronously inside TCPConnect, so it is counted before
    // any event loop runs.
    if (!ackClient)
        QCOMPARE(link.events.count("Connected"), 1); // raised by the call itself

    // QTRY_COMPARE spins the event loop until the state matches or it times out, which lets the
    // socket connect and the exchange run.
    QTRY_COMPARE(link.tarvex->linkState(), qint16(2));
    // The server got exactly the password bytes, with no terminator or echoed greeting.
    QCOMPARE(link.server.received(), QByteArray("KIWI"));
    QVERIFY(!link.tarvex->announcePending());
    QVERIFY(!link.tarvex->dispatchBusy());
    // The texts of the exchange are not data for the host.
    QCOMPARE(link.events.log(), expected);
}

void tst_Tarvex::establishedAnnouncesWhilePending_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::newRow("Established first") << QByteArray("Established sendchkpass");
    QTest::newRow("sendchkpass first") << QByteArray("sendchkpass Established");
}

void tst_Tarvex::establishedAnnouncesWhilePending()
{
    // On a plain connection the socket's connection event always comes before
    // any text and ends the announcement, so "Established" can only announce
    // when the text reaches a control whose announcement is still pending.
    // The chunk is therefore raised on the robot channel directly.
    QFETCH(QByteArray, chunk);

    // No connection is made. Emitting sDataArrived on Kelvane11 feeds the chunk synchronously, so
    // all handling finishes before the next line.
    Tarvex tarvex;
    tarvex.Kelvane11()->setS_TCPRemoteIP(QStringLiteral("10.9.8.7"));
    SignalSpies events(&tarvex);
    qint16 stateWhenAnnounced = -1;
    // Records linkState at the moment Connected fires, to show the announcement comes before the
    // password step.
    connect(&tarvex, &Tarvex::Connected, this, [&] { stateWhenAnnounced = tarvex.linkState(); });

    emit tarvex.Kelvane11()->sDataArrived(chunk, 1, 0);

    // Announced first, then the password: its send fails without a connection,
    // which ends the handling but leaves the dispatcher idle.
    QCOMPARE(events.log(), QStringList{"Connected(\"Connected to\",\"10.9.8.7\")"});
    // The state is 0 during the announcement and 1 after it, in both chunk orders.
    QCOMPARE(stateWhenAnnounced, qint16(0));
    QCOMPARE(tarvex.linkState(), qint16(1));
    // Announcing from the text leaves announcePending set; in passwordExchange only the socket's
    // connection event clears it.
    QVERIFY(tarvex.announcePending());
    QVERIFY(!tarvex.dispatchBusy());
}

void tst_Tarvex::wrongPasswordDisconnects()
{
    RobotLink link;
    // The server expects a password other than the control's default KIWI, so validation fails.
    link.server.setPassword("SECRET");
    QSignalSpy gone(&link.server, &ScriptedRobotServer::clientGone);
    // Spied to show the socket reports nothing when the control closes the channel itself.
    QSignalSpy socketDisconnects(link.tarvex->Kelvane11(), &Kelvane::sJustDisconnected);
    // The RemotePort put in the log below shows this helper sets the port before connecting.
    link.connectToServer();

    QTRY_COMPARE(link.events.count("Disconnected"), 1);
    QCOMPARE(link.server.received(), QByteArray("KIWI"));
    // A failed password returns the state to 0 and re-arms the announcement, so the next
    // connection is announced again.
    QCOMPARE(link.tarvex->linkState(), qint16(0));
    QVERIFY(link.tarvex->announcePending());
    QTRY_COMPARE(gone.count(), 1); // the control shut the channel down

    // Closed by the control itself: no second report from the socket.
    QTest::qWait(50);
    QCOMPARE(socketDisconnects.count(), 0);
    QCOMPARE(link.events.log(), (QStringList{
                                    "propertyChanged(\"RemotePort\")",
                                    "Connected(\"Connected to\",\"127.0.0.1\")",
                                    "Connected(\"Connected\",\"127.0.0.1\")",
                                    "Disconnected(\"Password Failed\")",
                                }));

    // Nothing is sent on a link that is not validated; the request is still noted.
    link.tarvex->ServoPosRequest(3);
    // The request is noted in pendingReply even though the link is not validated.
    QCOMPARE(link.tarvex->pendingReply(), qint16(2));
}

void tst_Tarvex::serverClosingReportsReason()
{
    RobotLink link;
    // Leaves a validated link and an empty log, which the single-entry log below relies on.
    QVERIFY(link.validateAndReset());
    QSignalSpy socketDisconnects(link.tarvex->Kelvane11(), &Kelvane::sJustDisconnected);

    // The server closes its end, so the control learns of it only through its socket.
    link.server.closeClient();
    QTRY_COMPARE(link.events.count("Disconnected"), 1);
    QCOMPARE(socketDisconnects.count(), 1);
    // The socket's own reason, unchanged.
    const QString reason = socketDisconnects.at(0).at(0).toString();
    // The wording is not fixed here, only that it is non-empty and passed through as it came.
    QVERIFY(!reason.isEmpty());
    QCOMPARE(link.events.log(), QStringList{QStringLiteral("Disconnected(\"%1\")").arg(reason)});
    QCOMPARE(link.tarvex->linkState(), qint16(0));
    // Not a host disconnection: the next connection is not announced again.
    QVERIFY(!link.tarvex->announcePending());

    link.tarvex->SwitchOn(1);
    // The wait gives any bytes time to reach the server before checking that SwitchOn sent none.
    QTest::qWait(50);
    QVERIFY(link.server.received().isEmpty());
}

void tst_Tarvex::tcpDisconnectIsSilent()
{
    RobotLink link;
    QVERIFY(link.validateAndReset());
    QSignalSpy gone(&link.server, &ScriptedRobotServer::clientGone);

    // The host's own disconnect drops the state to 0 and re-arms the announcement at once, without
    // waiting for the socket.
    link.tarvex->TCPDisconnect();
    QCOMPARE(link.tarvex->linkState(), qint16(0));
    QVERIFY(link.tarvex->announcePending());
    QTRY_COMPARE(gone.count(), 1);
    QTest::qWait(50);
    // Even after the server has seen the close, the control has raised no event.
    QVERIFY(link.events.log().isEmpty());

    // A new connection is announced and validated again.
    QVERIFY(link.validate());
    // A count of 2 shows validate made a new TCP connection instead of reusing the closed one.
    QCOMPARE(link.server.connectionCount(), 2);
    QCOMPARE(link.events.count("PasswordVerified"), 1);
}

void tst_Tarvex::destroyedDuringConnectDoesNotWait()
{
    // A plain QTcpServer that is only listening. No event loop runs between TCPConnect and the
    // reset below, so the attempt is still in progress when the control is destroyed.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    auto tarvex = std::make_unique<Tarvex>();
    tarvex->setRemoteIP(QStringLiteral("127.0.0.1"));
    tarvex->setRemotePort(server.serverPort());
    tarvex->TCPConnect();
    QVERIFY(!tarvex->Kelvane11()->idle()); // the attempt is pending

    QElapsedTimer clock;
    clock.start();
    tarvex.reset();
    // The destructor must not block on the pending attempt; 500 ms is the bound.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
}

void tst_Tarvex::destroyedFromInsideEvent_data()
{
    // Each row names the event whose handler deletes the control.
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<bool>("ackClient");
    QTest::addColumn<QByteArray>("reply"); // sent after validation; empty: none

    // Acknowledgement is on for this row, because in plain mode the immediate Connected would
    // delete the control inside TCPConnect, before any socket event.
    QTest::newRow("Connected from the socket") << QByteArray("Connected") << true << QByteArray();
    QTest::newRow("PasswordVerified") << QByteArray("PasswordVerified") << false << QByteArray();
    // Bytes the server sends after validation, for the events that only a reply can raise. The
    // ConfigurationArrived reply embeds the raw byte 1.
    QTest::newRow("DataArrived") << QByteArray("DataArrived") << false << QByteArray("cr1-1--1--");
    QTest::newRow("ConfigurationArrived") << QByteArray("ConfigurationArrived") << false
                                          << QByteArray("sr1-" + bytes({1}) + "0ab");
    // This row reuses the DataArrived reply, but with ServoPosRequest(1) issued at verification;
    // the test relies on that request for the reply to raise PortDataArrived.
    QTest::newRow("PortDataArrived") << QByteArray("PortDataArrived") << false << QByteArray("cr1-1--1--");
}

void tst_Tarvex::destroyedFromInsideEvent()
{
    QFETCH(QByteArray, event);
    QFETCH(bool, ackClient);
    QFETCH(QByteArray, reply);

    RobotLink link;
    QSignalSpy gone(&link.server, &ScriptedRobotServer::clientGone);
    // A raw pointer is kept because link.tarvex is released inside the handler; after that only
    // the spies are read.
    Tarvex *raw = link.tarvex.get();
    QSignalSpy destroyed(raw, &QObject::destroyed);
    raw->setTCPAckClient(ackClient);
    if (event == "PortDataArrived")
        QObject::connect(raw, &Tarvex::PasswordVerified, raw, [raw] { raw->ServoPosRequest(1); });

    // The host deletes the control from its handler; nothing may touch it after.
    auto destroy = [&link] { delete link.tarvex.release(); };
    // These connections come after the link's own, and Qt calls slots in connection order. The
    // event is therefore logged before the deletion, which log.last() checks.
    if (event == "Connected")
        QObject::connect(raw, &Tarvex::Connected, destroy);
    else if (event == "PasswordVerified")
        QObject::connect(raw, &Tarvex::PasswordVerified, destroy);
    else if (event == "DataArrived")
        QObject::connect(raw, &Tarvex::DataArrived, destroy);
    else if (event == "ConfigurationArrived")
        QObject::connect(raw, &Tarvex::ConfigurationArrived, destroy);
    else
        QObject::connect(raw, &Tarvex::PortDataArrived, destroy);

    raw->setRemotePort(link.server.port());
    raw->TCPConnect();
    if (!reply.isEmpty()) {
        // For reply rows the test waits for validation first, so the reply is not taken as part of
        // the exchange.
        QTRY_COMPARE(raw->linkState(), qint16(2));
        link.server.send(reply);
    }
    QTRY_COMPARE(destroyed.count(), 1);
    const QStringList log = link.events.log();
    QVERIFY(!log.isEmpty());
    // The deleting event must be the last one logged: nothing is raised after the control is gone.
    QVERIFY2(log.last().startsWith(QString::fromLatin1(event + '(')), qPrintable(log.join(u' ')));
    // Destruction inside the handler still closed the connection.
    QTRY_COMPARE(gone.count(), 1); // the channel was shut down on the way out
    QTest::qWait(20);              // let deferred deletions of the channels run
}

void tst_Tarvex::destructionIsSilent()
{
    RobotLink link;
    // Starts from a validated link with an empty log.
    QVERIFY(link.validateAndReset());
    QSignalSpy gone(&link.server, &ScriptedRobotServer::clientGone);

    link.tarvex.reset();
    QTRY_COMPARE(gone.count(), 1);
    // Destroying a connected control closes the channel but raises no Disconnected or any other
    // event.
    QVERIFY(link.events.log().isEmpty());
}

void tst_Tarvex::disconnectEndsPendingConnectAtOnce()
{
    RobotLink link;
    link.tarvex->setTCPAckClient(true); // no early "Connected to"
    link.connectToServer();
    // connectToServer returns with the attempt still in progress.
    QVERIFY(!link.tarvex->Kelvane11()->idle()); // the attempt is pending
    // Clearing drops the RemotePort put, so the final log must be empty.
    link.events.clear();

    QElapsedTimer clock;
    clock.start();
    link.tarvex->TCPDisconnect();
    // TCPDisconnect must end a pending attempt without blocking; 500 ms is the bound.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));

    // The attempt is over: nothing connects, no password goes out, nothing validates.
    QTest::qWait(400);
    QCOMPARE(link.tarvex->linkState(), qint16(0));
    QVERIFY(link.server.received().isEmpty());
    QCOMPARE(link.events.log(), QStringList());
    QCOMPARE(link.tarvex->Kelvane11()->s_TCPCurrentConnections(), qint16(0));

    // The control connects and validates as usual afterwards.
    QVERIFY(link.validate());
    QCOMPARE(link.events.count("PasswordVerified"), 1);
}

void tst_Tarvex::failedConnectIsReported_data()
{
    QTest::addColumn<QString>("address");
    // refusedPort picks which of the two reason texts the row expects.
    QTest::addColumn<bool>("refusedPort");

    QTest::newRow("refused port") << QStringLiteral("127.0.0.1") << true;
    // Text with spaces is not a valid address, so the attempt fails before reaching any port.
    QTest::newRow("malformed address") << QStringLiteral("no such host") << false;
}

void tst_Tarvex::failedConnectIsReported()
{
    QFETCH(QString, address);
    QFETCH(bool, refusedPort);

    // Listening on port 0 lets the system pick a free port. Closing the probe at the end of the
    // block leaves that port most likely unbound, so connecting to it is refused.
    quint16 port = 0;
    {
        QTcpServer probe; // a port that was free a moment ago
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    tarvex.setRemoteIP(address);
    tarvex.setRemotePort(port);
    // Clearing drops the RemoteIP and RemotePort puts.
    events.clear();
    tarvex.TCPConnect();

    QTRY_COMPARE(events.count("Disconnected"), 1);
    // For example, port 50123 gives "Connection refused on port 50123", and "no such host" gives
    // "Cannot reach no such host".
    const QString reason = refusedPort ? QStringLiteral("Connection refused on port %1").arg(port)
                                       : QStringLiteral("Cannot reach %1").arg(address);
    // The immediate announcement of plain mode stays; the failure follows it.
    QCOMPARE(events.log(), (QStringList{QStringLiteral("Connected(\"Connected to\",\"%1\")").arg(address),
                                        QStringLiteral("Disconnected(\"%1\")").arg(reason)}));
    QCOMPARE(tarvex.linkState(), qint16(0));
}

void tst_Tarvex::callsByNameAreChecked_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<Outcome>("failure");

    // A default Outcome means the call must succeed.
    const Outcome ok;
    // 5000000000 exceeds the qint32 maximum of 2147483647, so it is refused as Overflow; 5000
    // fits.
    QTest::newRow("32-bit property beyond range")
        << QStringLiteral("RemotePort") << QVariantList{qlonglong(5000000000)} << Outcome(ControlError::Code::Overflow);
    QTest::newRow("32-bit property in range") << QStringLiteral("RemotePort") << QVariantList{qlonglong(5000)} << ok;
    // 40000 is above the qint16 maximum of 32767, and -40000 below its minimum of -32768.
    QTest::newRow("16-bit argument beyond range")
        << QStringLiteral("ServoPosRequest") << QVariantList{40000} << Outcome(ControlError::Code::Overflow);
    QTest::newRow("16-bit slot property beyond range")
        << QStringLiteral("New_Port3") << QVariantList{-40000} << Outcome(ControlError::Code::Overflow);
    // A double too large for the parameter is refused as Overflow instead of being cut down.
    QTest::newRow("real number beyond range")
        << QStringLiteral("waitnow") << QVariantList{1e12} << Outcome(ControlError::Code::Overflow);
    // Text where a number is expected is InvalidArgument, not Overflow.
    QTest::newRow("not a number")
        << QStringLiteral("SwitchOn") << QVariantList{QStringLiteral("one")} << Outcome(ControlError::Code::InvalidArgument);
    // U+20AC lies outside Latin-1 and is refused; U+00E9 lies inside and is accepted.
    QTest::newRow("byte string from non-Latin-1 text")
        << QStringLiteral("Extra_Command_Update") << QVariantList{1, QStringLiteral("\u20ac")}
        << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("byte string from Latin-1 text")
        << QStringLiteral("Extra_Command_Update") << QVariantList{1, QStringLiteral("\u00e9")} << ok;
    // All fifteen arguments are passed through to ServoMultiMove.
    QTest::newRow("fifteen arguments") << QStringLiteral("ServoMultiMove")
                                       << QVariantList{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} << ok;
    // The argument count must match the member; ServoMove with one argument is refused.
    QTest::newRow("wrong number of arguments")
        << QStringLiteral("ServoMove") << QVariantList{1} << Outcome(ControlError::Code::InvalidArgument);
    QTest::newRow("no such member")
        << QStringLiteral("NoSuchMember") << QVariantList{} << Outcome(ControlError::Code::InvalidArgument);
    // A signal with that name exists, yet calling it by name is refused.
    QTest::newRow("signals are not callable")
        << QStringLiteral("Disconnected") << QVariantList{QStringLiteral("x")}
        << Outcome(ControlError::Code::InvalidArgument);
    // An exception thrown inside the member comes out with the same code a direct call gives.
    QTest::newRow("failure inside the member")
        << QStringLiteral("GenerateRandomBytes2") << QVariantList{-1} << Outcome(ControlError::Code::InvalidArgument);
}

void tst_Tarvex::callsByNameAreChecked()
{
    QFETCH(QString, member);
    QFETCH(QVariantList, args);
    QFETCH(Outcome, failure);

    Tarvex tarvex;
    QSignalSpy puts(&tarvex, &Tarvex::propertyChanged);
    // Recorded first, so a refused RemotePort can be shown not to have reached Kelvane11.
    const qint32 portBefore = tarvex.Kelvane11()->s_PortTCP();
    QCOMPARE(failureOf([&] { tarvex.invokeMember(member, args); }), failure);
    if (failure) {
        // A refused argument changes nothing and forwards nothing.
        QCOMPARE(puts.count(), 0);
        // DefaultRemotePort is read from the class so the check follows the constructor's default
        // (4455 in creation).
        QCOMPARE(tarvex.RemotePort(), Tarvex::DefaultRemotePort);
        QCOMPARE(tarvex.Kelvane11()->s_PortTCP(), portBefore);
    }
}

void tst_Tarvex::queuedFailureIsReportedNotFatal()
{
    Tarvex tarvex;
    QSignalSpy failed(&tarvex, &Tarvex::callFailed);

    // A member that throws, reached through Qt's own queued call.
    QVERIFY(QMetaObject::invokeMethod(&tarvex, "GenerateRandomBytes2", Qt::QueuedConnection, Q_ARG(qint32, 40000)));
    QTRY_COMPARE(failed.count(), 1);
    // On Qt's own path no member name is known, so the first argument is empty.
    QCOMPARE(failed.at(0).at(0).toString(), QString());
    QVERIFY(failed.at(0).at(1).toString().contains(QLatin1String("overflows")));

    // Through the checked path, the member is named and the value is not wrapped.
    tarvex.invokeMemberQueued(QStringLiteral("RemotePort"), {qlonglong(5000000000)});
    // invokeMemberQueued checks the arguments when the call runs and names the member in the
    // report.
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("RemotePort"));
    // The refused queued put leaves the property at its default.
    QCOMPARE(tarvex.RemotePort(), Tarvex::DefaultRemotePort);

    // A queued call that works raises nothing and takes effect.
    tarvex.invokeMemberQueued(QStringLiteral("RemotePort"), {7000});
    // QTRY is needed because the queued put takes effect only once the event loop runs.
    QTRY_COMPARE(tarvex.RemotePort(), 7000);
    QCOMPARE(failed.count(), 2);
}

void tst_Tarvex::controlSizeAndSurfaces()
{
    Tarvex tarvex;
    QCOMPARE(tarvex.property("controlSize").toSize(), QSize(36, 36));
    // setProperty reports success, yet the size stays 36×36: the write is accepted and ignored.
    QVERIFY(tarvex.setProperty("controlSize", QSize(200, 100)));
    QCOMPARE(tarvex.controlSize(), QSize(36, 36));

    // Three separate surfaces, empty until an image operation fills them.
    QVERIFY(tarvex.Picture1().isNull() && tarvex.Picture2().isNull() && tarvex.Image1().isNull());
    // Picture1() and Image1() return references, so these assignments store into the control.
    // std::as_const selects the const getters to read them back.
    tarvex.Picture1() = QImage(4, 3, QImage::Format_RGB32);
    tarvex.Image1() = QImage(2, 2, QImage::Format_RGB32);
    QCOMPARE(std::as_const(tarvex).Picture1().size(), QSize(4, 3));
    // Picture2 stays null, so each getter reaches its own surface.
    QVERIFY(tarvex.Picture2().isNull());
    QCOMPARE(std::as_const(tarvex).Image1().size(), QSize(2, 2));
}

// Gives the tests a QCoreApplication event loop without a GUI, which QTRY and qWait need. The moc
// include is required because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_Tarvex)
#include "tst_tarvex.moc"
