/*
 * Exercises the Kelvane control's TLS mode over loopback: fingerprint text checks, file errors
 * raised before any setting takes effect, whole sessions inside TLS, a large last message before
 * close, each reason a client refuses a server, a TLS listener turning away plain clients, and a
 * hundred TLS clients at once. Each test starts a listener with startServer on port 0, reads the
 * port it got from listeningPort, and connects a client through startClient. Events spies record
 * every signal so a test can check both what fired and what did not. Certificates, keys and
 * fingerprints come from TlsFixtures, built once in initTestCase, and every later test depends on
 * that step.
 */
#include "controlerrortest.h"
#include "kelvane.h"
#include "tlsfixtures.h"
#include "tlspolicy.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using robotlink::ControlError;
using robotlink::TlsPolicy;
using robotlink::test::errorCodeOf;

namespace {

// Every event of one control, for checking which fired and which did not.
struct Events {
    // Each spy records only emissions after it is built, so an Events must exist before the client
    // connects or the first signals are lost.
    explicit Events(Kelvane &k)
        : newConnection(&k, &Kelvane::sNewConnection)
        , data(&k, &Kelvane::sDataArrived)
        , disconnected(&k, &Kelvane::sJustDisconnected)
        , rejected(&k, &Kelvane::sRejectedConnection)
        , ipFailed(&k, &Kelvane::sConnectIPFailed)
        , portFailed(&k, &Kelvane::sConnectPortFailed)
    {
    }
    // Argument positions read later: newConnection holds the connection index at 2, disconnected
    // holds the reason text at 0 and the index at 1, rejected holds the reason at 0 and the peer
    // address at 1.
    QSignalSpy newConnection, data, disconnected, rejected, ipFailed, portFailed;
};

// TlsCa, TlsSelfSigned and TlsExpired turn TLS mode on, Plain turns on neither mode, and Secured
// uses the TCPUseSSL mode instead of TLS; data columns carry the value as int.
enum class Server { TlsCa, TlsSelfSigned, TlsExpired, Plain, Secured };

} // namespace

class TestKelvaneTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fingerprintText_data();
    void fingerprintText();
    void unusableFilesThrowBeforeAnythingChanges();
    void sessionInsideTls_data();
    void sessionInsideTls();
    void largeLastMessageBeforeClose();
    void clientRefusesServer_data();
    void clientRefusesServer();
    void listenerRefusesPlainClient_data();
    void listenerRefusesPlainClient();
    void hundredClientsAtOnce();

private:
    void startServer(Kelvane &server, Server kind);
    void startClient(Kelvane &client, quint16 port, const QString &ca, const QString &pin);

    robotlink::test::TlsFixtures m_files;
};

void TestKelvaneTls::initTestCase()
{
    // If the fixtures cannot be made, the whole test case stops here, because every path and
    // fingerprint used later comes from them.
    QVERIFY2(m_files.make(), qPrintable(m_files.why()));
}

void TestKelvaneTls::fingerprintText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // 64 hex digits make 32 bytes, and the upper-case tail shows that case does not matter.
    const QString hex = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
    QTest::newRow("plain hex") << hex << true;
    // The same 32 bytes written as colon-separated pairs, 95 characters in all.
    QTest::newRow("colons") << QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toHex(':')) << true;
    // An empty text clears the pin and counts as valid.
    QTest::newRow("empty: no pin") << QString() << true;
    QTest::newRow("one digit short") << hex.left(63) << false;
    QTest::newRow("one digit more") << hex + QLatin1Char('0') << false;
    QTest::newRow("not hex") << QString(hex).replace(0, 1, QLatin1Char('g')) << false;
    // 40 digits is the SHA-1 length, which is refused because only 32-byte fingerprints are
    // accepted.
    QTest::newRow("SHA-1 length") << hex.left(40) << false;
}

void TestKelvaneTls::fingerprintText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    Kelvane k;
    // A known valid pin is set first so the invalid rows can show that a refused text leaves the
    // old value in place.
    k.setS_TLSFingerprint(QStringLiteral("aa").repeated(32));
    if (valid) {
        k.setS_TLSFingerprint(text);
        // The getter returns the text as given, colons included, not a normalised form.
        QCOMPARE(k.s_TLSFingerprint(), text);
        QCOMPARE(TlsPolicy::parseFingerprint(text).size(), text.isEmpty() ? 0 : 32);
    } else {
        // The invalid text throws InvalidArgument, and the next line checks that the stored pin is
        // unchanged.
        QCOMPARE(errorCodeOf([&] { k.setS_TLSFingerprint(text); }), ControlError::Code::InvalidArgument);
        QCOMPARE(k.s_TLSFingerprint(), QStringLiteral("aa").repeated(32));
    }
}

void TestKelvaneTls::unusableFilesThrowBeforeAnythingChanges()
{
    Kelvane listener;
    listener.setS_TLSMode(true);
    listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
    listener.setS_TLSCertificateFile(m_files.path("missing.crt"));
    listener.setS_TLSKeyFile(m_files.path("server.key"));
    // A certificate path that does not exist fails as a file error.
    QCOMPARE(errorCodeOf([&] { listener.s_ListenerTCP(); }), ControlError::Code::FileError);
    // A certificate where the key should be is no key.
    listener.setS_TLSCertificateFile(m_files.path("server.crt"));
    listener.setS_TLSKeyFile(m_files.path("server.crt"));
    // A readable file of the wrong kind fails as an invalid argument rather than a file error.
    QCOMPARE(errorCodeOf([&] { listener.s_ListenerTCP(); }), ControlError::Code::InvalidArgument);
    // Neither failure left a listener behind, and the port stays 0.
    QVERIFY(!listener.listenerActive());
    QCOMPARE(listener.listeningPort(), quint16(0));

    Kelvane client;
    client.setS_TLSMode(true);
    client.setS_TLSCAFile(m_files.path("server.key")); // no certificate in it
    // A CA file holding no certificate is refused before any connection attempt, so the client
    // stays idle.
    QCOMPARE(errorCodeOf([&] { client.s_ConnectTCP(); }), ControlError::Code::InvalidArgument);
    QVERIFY(!client.clientConnectActive());
    QVERIFY(client.idle());

    // A device reports no size; its bytes are read with a bound all the same.
    client.setS_TLSCAFile(QStringLiteral("/dev/zero"));
    // The device is read with a bound, so its endless stream ends in a file error instead of a
    // hang.
    QCOMPARE(errorCodeOf([&] { client.s_ConnectTCP(); }), ControlError::Code::FileError);
    QVERIFY(client.idle());
}

void TestKelvaneTls::startServer(Kelvane &server, Server kind)
{
    server.setS_LocalIP(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system pick a free port, read back through listeningPort.
    server.setS_PortTCP(0);
    // The limit is raised to the maximum so that none of the hundred clients in
    // hundredClientsAtOnce is refused for the count.
    server.setS_Connection_Limit(Kelvane::MaxConnections);
    // Example: TlsSelfSigned takes self.crt, TlsExpired takes expired.crt, and every other kind,
    // Plain and Secured included, takes server.crt.
    const char *certificate = kind == Server::TlsSelfSigned ? "self.crt"
        : kind == Server::TlsExpired                       ? "expired.crt"
                                                            : "server.crt";
    // Plain and Secured leave TLS mode off, so their certificate files are set but not used for
    // TLS.
    server.setS_TLSMode(kind == Server::TlsCa || kind == Server::TlsSelfSigned || kind == Server::TlsExpired);
    server.setS_TLSCertificateFile(m_files.path(certificate));
    server.setS_TLSKeyFile(m_files.path(kind == Server::TlsSelfSigned ? "self.key" : "server.key"));
    server.setS_TCPUseSSL(kind == Server::Secured);
    server.s_ListenerTCP();
    // A failed QVERIFY returns only from this helper; the calling test carries on but is marked
    // failed.
    QVERIFY(server.listeningPort() != 0);
}

void TestKelvaneTls::startClient(Kelvane &client, quint16 port, const QString &ca, const QString &pin)
{
    client.setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client.setS_PortTCP(port);
    // TLS is always on for these clients, while an empty ca or pin leaves that check unused.
    client.setS_TLSMode(true);
    client.setS_TLSCAFile(ca);
    client.setS_TLSFingerprint(pin);
    // The connect call returns at once; success or refusal arrives later through the spied
    // signals.
    client.s_ConnectTCP();
}

void TestKelvaneTls::sessionInsideTls_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("pin");
    QTest::newRow("CA file") << int(Server::TlsCa) << m_files.path("ca.crt") << QString();
    QTest::newRow("CA file and pin") << int(Server::TlsCa) << m_files.path("ca.crt") << m_files.fingerprint("server.crt");
    // No CA file is given, so only the pin can make this self-signed server acceptable.
    QTest::newRow("self-signed, pinned") << int(Server::TlsSelfSigned) << QString() << m_files.fingerprint("self.crt");
    // The self-signed certificate serves as its own CA, with no pin.
    QTest::newRow("self-signed as CA file") << int(Server::TlsSelfSigned) << m_files.path("self.crt") << QString();
}

// Messages travel both ways unchanged and back to back, a large one too.
void TestKelvaneTls::sessionInsideTls()
{
    QFETCH(int, server);
    QFETCH(QString, ca);
    QFETCH(QString, pin);
    Kelvane listener;
    startServer(listener, Server(server));
    Events heard(listener);
    QByteArray received;
    // Data can arrive in pieces, so it is gathered first, and the reply goes out only once the
    // whole first message is in.
    connect(&listener, &Kelvane::sDataArrived, &listener, [&](const QByteArray &buff, qint16 idx, qint32) {
        received += buff;
        if (received == "sendchkpass?") // answer the first message, twice in a row
            listener.s_SendTCP("readytogo", idx), listener.s_SendTCP(QByteArray(300000, 'x'), idx);
    });

    Kelvane client;
    Events seen(client);
    QByteArray reply;
    connect(&client, &Kelvane::sDataArrived, &client, [&](const QByteArray &buff) { reply += buff; });
    startClient(client, listener.listeningPort(), ca, pin);
    QTRY_COMPARE(seen.newConnection.size(), 1);
    // The client's single connection has index 1.
    QCOMPARE(seen.newConnection.first().at(2).value<qint16>(), qint16(1));
    QTRY_COMPARE(heard.newConnection.size(), 1);
    client.s_SendTCP("sendchkpass?", 1);
    // 9 bytes of "readytogo" followed by 300000 bytes, 300009 in all, possibly split over many
    // chunks, so the test waits until every byte has arrived.
    QTRY_COMPARE(reply.size(), qsizetype(9 + 300000));
    QVERIFY(reply.startsWith("readytogo"));
    QCOMPARE(reply.mid(9), QByteArray(300000, 'x'));
    QCOMPARE(received, QByteArray("sendchkpass?"));
    // Nothing closed the session on either side.
    QCOMPARE(seen.disconnected.size(), 0);
    QCOMPARE(heard.rejected.size(), 0);
}

void TestKelvaneTls::largeLastMessageBeforeClose()
{
    // The server's last message is large and the connection closes right
    // after it: every byte still reaches the client, before the disconnect.
    Kelvane listener;
    startServer(listener, Server::TlsCa);
    connect(&listener, &Kelvane::sDataArrived, &listener, [&](const QByteArray &, qint16 idx, qint32) {
        // Sends 300000 bytes of 'y' as the final message and closes that connection right after.
        listener.s_DisconnectSpecificUserTCP(idx, QByteArray(300000, 'y'));
    });

    Kelvane client;
    Events seen(client);
    QByteArray reply;
    // -1 means the disconnect has not been seen yet.
    qsizetype beforeDisconnect = -1;
    connect(&client, &Kelvane::sDataArrived, &client, [&](const QByteArray &buff) { reply += buff; });
    // Records how many bytes had arrived at the moment of the disconnect signal.
    connect(&client, &Kelvane::sJustDisconnected, &client, [&] { beforeDisconnect = reply.size(); });
    startClient(client, listener.listeningPort(), m_files.path("ca.crt"), QString());
    QTRY_COMPARE(seen.newConnection.size(), 1);
    client.s_SendTCP("last words?", 1);
    QTRY_COMPARE(seen.disconnected.size(), 1);
    // All 300000 bytes had arrived before the disconnect was reported.
    QCOMPARE(beforeDisconnect, qsizetype(300000));
    QCOMPARE(reply, QByteArray(300000, 'y'));
}

void TestKelvaneTls::clientRefusesServer_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("reason");
    // Reasons are matched as case-insensitive substrings of the disconnect text.
    QTest::newRow("wrong CA") << int(Server::TlsCa) << m_files.path("other-ca.crt") << QString()
                              << QStringLiteral("certificate is refused: The issuer certificate");
    // The server presents server.crt while the client pins the self.crt fingerprint, and the
    // reason names the pinned value.
    QTest::newRow("wrong pin") << int(Server::TlsCa) << m_files.path("ca.crt") << m_files.fingerprint("self.crt")
                               << QStringLiteral("is not the pinned %1").arg(m_files.fingerprint("self.crt"));
    QTest::newRow("wrong pin, self-signed") << int(Server::TlsSelfSigned) << QString() << m_files.fingerprint("server.crt")
                                            << QStringLiteral("is not the pinned");
    QTest::newRow("self-signed without pin") << int(Server::TlsSelfSigned) << QString() << QString()
                                             << QStringLiteral("certificate is refused: The certificate is self-signed");
    QTest::newRow("expired") << int(Server::TlsExpired) << m_files.path("ca.crt") << QString()
                             << QStringLiteral("certificate is refused: The certificate has expired");
    // The pin matches, yet the expired certificate is still refused: a pin does not override
    // validity.
    QTest::newRow("expired, pinned") << int(Server::TlsExpired) << QString() << m_files.fingerprint("expired.crt")
                                     << QStringLiteral("matches the pin but is not valid: The certificate has expired");
    // Plain and Secured servers do not speak TLS, so the handshake fails without a certificate
    // reason.
    QTest::newRow("plain server") << int(Server::Plain) << m_files.path("ca.crt") << QString()
                                  << QStringLiteral("is it a TLS server?");
    QTest::newRow("secured server") << int(Server::Secured) << m_files.path("ca.crt") << QString()
                                    << QStringLiteral("is it a TLS server?");
}

// A refused server ends the attempt with the reason, before any data flows.
void TestKelvaneTls::clientRefusesServer()
{
    QFETCH(int, server);
    QFETCH(QString, ca);
    QFETCH(QString, pin);
    QFETCH(QString, reason);
    Kelvane listener;
    startServer(listener, Server(server));
    Events heard(listener);
    // Robot servers greet a new client first, as the password prompt does.
    connect(&listener, &Kelvane::sNewConnection, &listener,
            [&](const QString &, const QString &, qint16 idx) { listener.s_SendTCP("sendchkpass", idx); });

    Kelvane client;
    Events seen(client);
    startClient(client, listener.listeningPort(), ca, pin);
    // The refusal ends in a disconnect signal, awaited for up to 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(seen.disconnected.size(), 1, 15000);
    const QString text = seen.disconnected.first().at(0).toString();
    // Every refusal text starts with "TLS: ".
    QVERIFY2(text.startsWith(QLatin1String("TLS: ")) && text.contains(reason, Qt::CaseInsensitive), qPrintable(text));
    QCOMPARE(seen.disconnected.first().at(1).value<qint16>(), qint16(1));
    QCOMPARE(seen.newConnection.size(), 0);
    QCOMPARE(seen.data.size(), 0);
    // A refusal is reported only as a disconnect, never as an address or port failure.
    QCOMPARE(seen.ipFailed.size() + seen.portFailed.size(), 0);
    QVERIFY(!client.clientConnectActive());
    QVERIFY(client.idle());
    // The listener-side checks apply only to the three TLS servers.
    if (Server(server) != Server::Plain && Server(server) != Server::Secured) {
        // The TLS listener never had the client in its table.
        QTRY_COMPARE(heard.rejected.size(), 1);
        QCOMPARE(heard.newConnection.size(), 0);
        QCOMPARE(heard.data.size(), 0);
    }
}

void TestKelvaneTls::listenerRefusesPlainClient_data()
{
    QTest::addColumn<QByteArray>("firstMessage"); // empty: the client waits for the server
    QTest::addColumn<QString>("reason");
    // Plain bytes sent where a handshake is expected are identified as not TLS.
    QTest::newRow("client speaks first") << QByteArray("kiwi1") << QStringLiteral("is it a TLS client?");
    // A silent client is dropped when the 300 ms handshake time set below runs out.
    QTest::newRow("client waits") << QByteArray() << QStringLiteral("did not complete the handshake within 300 ms");
}

void TestKelvaneTls::listenerRefusesPlainClient()
{
    QFETCH(QByteArray, firstMessage);
    QFETCH(QString, reason);
    Kelvane listener;
    // Set before listening, and equal to the 300 ms named in the expected reason.
    listener.setS_TLSHandshakeTimeout(300);
    startServer(listener, Server::TlsCa);
    Events heard(listener);

    Kelvane client; // plain
    Events seen(client);
    client.setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client.setS_PortTCP(listener.listeningPort());
    client.s_ConnectTCP();
    // The plain client sees its TCP connection as new, although the listener never reports one.
    QTRY_COMPARE(seen.newConnection.size(), 1);
    if (!firstMessage.isEmpty())
        client.s_SendTCP(firstMessage, 1);
    QTRY_COMPARE(heard.rejected.size(), 1);
    const QString text = heard.rejected.first().at(0).toString();
    QVERIFY2(text.startsWith(QLatin1String("TLS: ")) && text.contains(reason), qPrintable(text));
    // The rejection carries the peer address as its second argument.
    QCOMPARE(heard.rejected.first().at(1).toString(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE(seen.disconnected.size(), 1);
    QCOMPARE(heard.newConnection.size(), 0);
    QCOMPARE(heard.data.size(), 0);
    // The refused client never counted as a listener connection.
    QCOMPARE(listener.s_TCPCurrentConnections(), qint16(0));
    QCOMPARE(seen.data.size(), 0);
}

// Each client verifies the listener, is validated by it (a password checked
// inside TLS) and gets its own answer.
void TestKelvaneTls::hundredClientsAtOnce()
{
    constexpr int Clients = 100;
    Kelvane listener;
    // A long handshake limit, so a hundred handshakes at once do not hit it.
    listener.setS_TLSHandshakeTimeout(30000);
    startServer(listener, Server::TlsCa);
    Events heard(listener);
    connect(&listener, &Kelvane::sDataArrived, &listener, [&](const QByteArray &buff, qint16 idx, qint32) {
        // Example: "password:42" gives mid(9) = "42" and the reply "Validated 42"; a message
        // without the prefix gets "Refused".
        const bool valid = buff.startsWith("password:") && buff.mid(9).toInt() >= 0;
        listener.s_SendTCP(valid ? "Validated " + buff.mid(9) : QByteArray("Refused"), idx);
    });

    // Each Kelvane is held through a unique_ptr so its address stays fixed as the vector grows,
    // since the lambdas capture that pointer.
    std::vector<std::unique_ptr<Kelvane>> clients;
    // Sized up front and never resized, so each lambda's reference and index stay valid.
    std::vector<QByteArray> replies(Clients);
    int up = 0;
    int refused = 0;
    for (int i = 0; i < Clients; ++i) {
        auto client = std::make_unique<Kelvane>();
        Kelvane *k = client.get();
        // Each client sends its own numbered password as soon as its connection is up.
        connect(k, &Kelvane::sNewConnection, k, [k, i, &up] {
            ++up;
            k->s_SendTCP("password:" + QByteArray::number(i), 1);
        });
        connect(k, &Kelvane::sDataArrived, k, [&replies, i](const QByteArray &buff) { replies[size_t(i)] += buff; });
        // Any disconnect counts as a refusal, and the test expects none.
        connect(k, &Kelvane::sJustDisconnected, k, [&refused] { ++refused; });
        startClient(*k, listener.listeningPort(), m_files.path("ca.crt"), QString());
        clients.push_back(std::move(client));
    }
    QTRY_COMPARE_WITH_TIMEOUT(heard.newConnection.size(), Clients, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(up, Clients, 60000);
    for (int i = 0; i < Clients; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(replies[size_t(i)], "Validated " + QByteArray::number(i), 30000);
    // All 100 clients are still connected after every answer.
    QCOMPARE(listener.s_TCPCurrentConnections(), qint16(Clients));
    QCOMPARE(heard.rejected.size(), 0);
    QCOMPARE(refused, 0);
}

// Sockets need an event loop but no GUI, so the main creates a core application.
QTEST_GUILESS_MAIN(TestKelvaneTls)
#include "tst_kelvane_tls.moc"
