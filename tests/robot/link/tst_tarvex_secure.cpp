// Tarvex over a secured robot channel: a secured Kelvane listener plays the
// robot server, and a forwarding tap in between records what really crosses
// the wire.

#include "tarvex.h"

#include "kelvane.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Accepts one client and forwards its bytes both ways to the real server,
// keeping a copy of everything that passes.
class WireTap : public QObject
{
public:
    explicit WireTap(quint16 serverPort) : m_serverPort(serverPort)
    {
        // Port 0 lets the system choose the tap's port; port() reads it back for the client.
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            // Each new connection replaces m_client and m_server, so only the latest client is
            // forwarded.
            m_client.reset(m_listener.nextPendingConnection());
            m_server = std::make_unique<QTcpSocket>();
            // Server-to-client bytes are written straight away, because by then the client socket
            // is already open.
            connect(m_server.get(), &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = m_server->readAll();
                seen += bytes;
                m_client->write(bytes);
            });
            // Client bytes can arrive before the outgoing socket has connected; pump() then leaves
            // them in the client's buffer.
            connect(m_client.get(), &QTcpSocket::readyRead, this, [this] { pump(); });
            // Once connected, pump() runs again and forwards whatever the client sent early, so no
            // opening bytes are lost.
            connect(m_server.get(), &QTcpSocket::connected, this, [this] { pump(); });
            m_server->connectToHost(QHostAddress::LocalHost, m_serverPort);
        });
    }

    quint16 port() const { return m_listener.serverPort(); }
    // Both directions are appended here in arrival order, with no marker between them.
    QByteArray seen;

private:
    void pump()
    {
        // Reading waits for the connection, so nothing is read from the client and then dropped.
        if (m_server->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = m_client->readAll();
        seen += bytes;
        m_server->write(bytes);
    }

    quint16 m_serverPort;
    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> m_client;
    std::unique_ptr<QTcpSocket> m_server;
};

} // namespace

class tst_TarvexSecure : public QObject
{
    Q_OBJECT

private slots:
    void passwordAndRepliesRunEncoded();
};

void tst_TarvexSecure::passwordAndRepliesRunEncoded()
{
    // The server listens on port 0 so the system picks a free port; listeningPort() later reports
    // that port to the tap. Connection limit 2 and SSL are set before s_ListenerTCP() starts
    // listening.
    Kelvane server;
    server.setS_LocalIP(QStringLiteral("127.0.0.1"));
    server.setS_PortTCP(0);
    server.setS_Connection_Limit(2);
    server.setS_TCPUseSSL(true);
    server.s_ListenerTCP();

    QByteArray commands;
    // Set by the "User Encryption Validated" report so that the next data arrival is handled as
    // the password, not as a command; it is cleared as soon as that one arrival is answered.
    bool awaitingPassword = false;
    QObject::connect(&server, &Kelvane::sNewConnection,
                     [&](const QString &what, const QString &, qint16 idx, qint32, qint16) {
                         if (what != QLatin1String("User Encryption Validated"))
                             return;
                         awaitingPassword = true;
                         // Asking for the password only after encryption is validated means the
                         // password and everything after it travel inside the secured session.
                         server.s_SendTCP("Established sendchkpass", idx);
                     });
    QObject::connect(&server, &Kelvane::sDataArrived, [&](const QByteArray &data, qint16 idx, qint32) {
        if (awaitingPassword) {
            awaitingPassword = false;
            // Only the exact bytes "s3cret" pass; the test expects "readytogo" and one
            // PasswordVerified, so any other reply would make the QTRY_COMPARE below time out.
            server.s_SendTCP(data == "s3cret" ? "readytogo" : "Failed Validation", idx);
            return;
        }
        // Every arrival after the password is appended, so commands shows the whole command
        // stream, checked byte for byte below.
        commands += data;
        // Only this exact request is answered; the reply "cr1-3--90--" is what makes
        // PortDataArrived carry 90 below.
        if (data == "rr1-3--0--2-ss1")
            server.s_SendTCP("cr1-3--90--", idx);
    });
    QSignalSpy passwords(&server, &Kelvane::sValidatePassword);

    // Tarvex connects to the tap's port, not the server's, so every byte in either direction
    // passes through tap.seen.
    WireTap tap(server.listeningPort());
    Tarvex tarvex;
    tarvex.setRemoteIP(QStringLiteral("127.0.0.1"));
    tarvex.setRemotePort(tap.port());
    tarvex.setTCPSecure(true);
    QVERIFY(tarvex.TCPAckClient());
    tarvex.setPassword(QStringLiteral("s3cret"));
    QSignalSpy connected(&tarvex, &Tarvex::Connected);
    QSignalSpy secured(&tarvex, &Tarvex::SecurityValidated);
    QSignalSpy verified(&tarvex, &Tarvex::PasswordVerified);
    QSignalSpy portData(&tarvex, &Tarvex::PortDataArrived);
    QSignalSpy disconnected(&tarvex, &Tarvex::Disconnected);
    QSignalSpy rejected(&tarvex, &Tarvex::Rejected);

    // One TCPConnect drives the whole exchange: connection, encryption, the server's password
    // request and the "readytogo" verdict, each checked once the password is verified.
    tarvex.TCPConnect();
    QTRY_COMPARE(verified.size(), 1);
    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected.at(0).at(0).toString(), QStringLiteral("Valid Encryption"));
    QCOMPARE(secured.size(), 1);
    QCOMPARE(secured.at(0).at(0).toString(), QStringLiteral("Secure Connection Established"));
    QCOMPARE(passwords.size(), 1);
    QCOMPARE(passwords.at(0).at(0).toByteArray(), QByteArray("s3cret"));

    // Servo 3 produces the command "rr1-3--0--2-ss1", as the commands check below confirms.
    tarvex.ServoPosRequest(3);
    QTRY_COMPARE(portData.size(), 1);
    QCOMPARE(portData.at(0).at(0).value<qint16>(), qint16(90));
    QCOMPARE(commands, QByteArray("rr1-3--0--2-ss1"));
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(rejected.size(), 0);

    // Nothing of the conversation crossed the wire as plain text.
    for (const char *plain : {"sendchkpass", "Established", "s3cret", "readytogo", "rr1-", "cr1-"})
        QVERIFY2(!tap.seen.contains(plain), plain);
    // The wire must carry more than 2 * 64 + 2 * 296 = 720 bytes, while none of the plain texts
    // above may appear in it.
    QVERIFY(tap.seen.size() > 2 * 64 + 2 * 296);
}

QTEST_GUILESS_MAIN(tst_TarvexSecure)
#include "tst_tarvex_secure.moc"
