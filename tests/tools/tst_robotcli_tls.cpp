// robot-simulator and robot-cli in their tls modes, as processes on loopback:
// a whole session inside TLS, and each server that the client must refuse.

#include "clitestsupport.h"
#include "tlsfixtures.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace clitest;

// Makes certificate and key files once through TlsFixtures, then starts robot-simulator with its
// robot and manager channels in tls mode and runs robot-cli against it. serverTls builds the
// simulator's arguments from a certificate and key name. The data functions pair each server with
// the client's trust options: a CA file or a pinned fingerprint. Checks read robot-cli's exit
// status and standard error, and the simulator's log, for what each side accepted or refused.
// Argument errors are checked against a closed port, so they must be caught before any connection.
class TestRobotCliTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionInsideTls_data();
    void sessionInsideTls();
    void clientRefusesServer_data();
    void clientRefusesServer();
    void plainClientGetsNoPasswordPrompt();
    void badTlsArguments_data();
    void badTlsArguments();
    void simulatorNeedsUsableFiles();

private:
    // Both channels get the same certificate and key, and the names resolve through m_files, so
    // this works only once initTestCase has made the files.
    QStringList serverTls(const char *certificate, const char *key) const
    {
        return {"--robot-mode", "tls", "--manager-mode", "tls", "--tls-cert", m_files.path(certificate),
                "--tls-key", m_files.path(key)};
    }

    // Holds the generated files for the whole test object. The data functions call path and
    // fingerprint on it, and the runner calls them after initTestCase.
    robotlink::test::TlsFixtures m_files;
};

void TestRobotCliTls::initTestCase()
{
    // Every data row depends on these files, so a failure here stops the run with the fixture's
    // own reason.
    QVERIFY2(m_files.make(), qPrintable(m_files.why()));
}

void TestRobotCliTls::sessionInsideTls_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QStringList>("trust");
    QTest::newRow("CA") << serverTls("server.crt", "server.key") << QStringList{"--tls-ca", m_files.path("ca.crt")};
    // A self-signed certificate is trusted here only through its fingerprint, as no CA file
    // vouches for it.
    QTest::newRow("pinned self-signed") << serverTls("self.crt", "self.key")
                                        << QStringList{"--tls-fingerprint", m_files.fingerprint("self.crt")};
}

// Password, commands, a 640x480 bitmap and a management command, all in TLS.
void TestRobotCliTls::sessionInsideTls()
{
    QFETCH(QStringList, server);
    QFETCH(QStringList, trust);
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start(server));
    // The manager channel's port and mode are given apart from portArgs, which covers only the
    // robot channel.
    const QStringList manager{"--manager-port", QString::number(sim.managerPort), "--manager-mode", "tls"};
    // The two trailing arguments are the robot and manager passwords. The output checks below show
    // each accepted over its tls channel.
    const CliResult r = runCli(portArgs(sim) + manager + trust
                                   + QStringList{"--mode", "tls", "--image-dir", dir.path(), "settings", "move:1:20",
                                                 "speed:1:0", "move:1:20", "servo-pos:1", "image:7:4096:0",
                                                 "manager-limit:3"},
                               RobotPassword, ManagerPassword);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    QVERIFY2(r.out.contains(QStringLiteral("management channel 127.0.0.1:%1 (tls): password accepted").arg(sim.managerPort)),
             qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("connected to 127.0.0.1:%1 (tls), password accepted").arg(sim.robotPort)));
    QVERIFY(r.out.contains(QLatin1String("settings: 8 devices")));
    QVERIFY(r.out.contains(QLatin1String("servo 1 position: 20")));
    QImage image;
    QVERIFY(image.load(dir.filePath(QStringLiteral("image.bmp"))));
    QCOMPARE(image.size(), QSize(640, 480));
    // QTRY retries while the simulator's log catches up with the client's exit.
    QTRY_VERIFY(sim.log().contains(QLatin1String("robot #1: tls connection from 127.0.0.1")));
    QVERIFY(sim.log().contains(QLatin1String("manager #1: tls connection from 127.0.0.1")));
}

void TestRobotCliTls::clientRefusesServer_data()
{
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QStringList>("client");
    QTest::addColumn<QString>("reason");
    // CA trust for rows whose failure comes from the server itself, such as an expired certificate
    // or no TLS at all.
    const QStringList tlsCa{"--mode", "tls", "--tls-ca", m_files.path("ca.crt")};
    QTest::newRow("wrong CA") << serverTls("server.crt", "server.key")
                              << QStringList{"--mode", "tls", "--tls-ca", m_files.path("other-ca.crt")}
                              << "certificate is refused: The issuer certificate";
    QTest::newRow("wrong pin") << serverTls("server.crt", "server.key")
                               << QStringList{"--mode", "tls", "--tls-fingerprint", m_files.fingerprint("self.crt")}
                               << "is not the pinned";
    QTest::newRow("self-signed without pin") << serverTls("self.crt", "self.key") << QStringList{"--mode", "tls"}
                                             << "The certificate is self-signed";
    QTest::newRow("expired") << serverTls("expired.crt", "server.key") << tlsCa << "The certificate has expired";
    // Without tls arguments, and in secured mode, the server never completes a handshake, and the
    // client words that as a question.
    QTest::newRow("plain server") << QStringList{} << tlsCa << "is it a TLS server?";
    QTest::newRow("secured server") << QStringList{"--robot-mode", "secured"} << tlsCa << "is it a TLS server?";
}

void TestRobotCliTls::clientRefusesServer()
{
    QFETCH(QStringList, server);
    QFETCH(QStringList, client);
    QFETCH(QString, reason);
    Simulator sim;
    QVERIFY(sim.start(server));
    // --timeout 8000 bounds the wait before the client gives up on the server.
    const CliResult r = runCli(portArgs(sim) + client + QStringList{"--timeout", "8000", "settings"});
    // Every refusal ends with status 1 and a message naming the address, TLS, and the reason from
    // the data row.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("127.0.0.1:%1 refused: TLS: ").arg(sim.robotPort)) && r.err.contains(reason),
             qPrintable(r.err));
    // No row may reach the password step on the simulator.
    QVERIFY(!sim.log().contains(QLatin1String("password accepted")));
}

// The plain client waits for a prompt that a TLS server never sends in clear.
void TestRobotCliTls::plainClientGetsNoPasswordPrompt()
{
    Simulator sim;
    QVERIFY(sim.start(serverTls("server.crt", "server.key")));
    // With a 1000 ms timeout, the client stops waiting for the prompt and exits with status 4.
    const CliResult r = runCli(portArgs(sim) + QStringList{"--timeout", "1000", "settings"});
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains(QLatin1String("did not ask for a password")), qPrintable(r.err));
    // The simulator logs the broken handshake only after the client has gone, so its log is
    // polled.
    QTRY_VERIFY2(sim.log().contains(QLatin1String("TLS: the client closed the connection during the handshake")),
                 qPrintable(sim.log()));
}

void TestRobotCliTls::badTlsArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("CA without tls") << QStringList{"--tls-ca", m_files.path("ca.crt"), "settings"}
                                    << "need --mode tls or --manager-mode tls";
    QTest::newRow("unreadable CA") << QStringList{"--mode", "tls", "--tls-ca", m_files.path("none.crt"), "settings"}
                                   << "--tls-ca: TLS: cannot read the CA file";
    // path("") yields the fixture folder itself, which cannot be read as a CA file.
    QTest::newRow("CA is a folder") << QStringList{"--mode", "tls", "--tls-ca", m_files.path(""), "settings"}
                                    << "--tls-ca: TLS: cannot read the CA file";
    // A key file holds PEM text but no certificate. This row also shows that --manager-mode tls
    // alone is enough to accept --tls-ca.
    QTest::newRow("CA file without a certificate")
        << QStringList{"--manager-mode", "tls", "--tls-ca", m_files.path("server.key"), "settings"}
        << "holds no PEM certificate";
    // ab:cd is far short of the 64 hex digits a fingerprint needs.
    QTest::newRow("short fingerprint") << QStringList{"--mode", "tls", "--tls-fingerprint", "ab:cd", "settings"}
                                       << "--tls-fingerprint: TLS: a certificate fingerprint is 64 hex digits";
}

// Refused before a password is asked for: none is given here.
void TestRobotCliTls::badTlsArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The empty QByteArray gives no password, and nothing listens on closedPort, so status 2 shows
    // the arguments were rejected before any prompt or connection.
    const CliResult r = runCli(QStringList{"--port", QString::number(closedPort())} + args, QByteArray());
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

// The simulator's tls mode needs both files, and files it can use.
void TestRobotCliTls::simulatorNeedsUsableFiles()
{
    Simulator sim;
    // With tls mode but neither file, start fails, and the process must exit with status 2 naming
    // the missing options.
    QVERIFY(!sim.start({"--robot-mode", "tls"}));
    // The process may still be running when start returns, so its state is polled before the exit
    // code and standard error are read.
    QTRY_COMPARE(sim.process.state(), QProcess::NotRunning);
    QCOMPARE(sim.process.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(sim.process.readAllStandardError()).contains(QLatin1String("needs --tls-cert and --tls-key")));
    Simulator wrongKey;
    // ca.crt is given as the key, and a certificate in place of a key must be refused as holding
    // no unencrypted private key.
    QVERIFY(!wrongKey.start({"--robot-mode", "tls", "--tls-cert", m_files.path("server.crt"), "--tls-key",
                             m_files.path("ca.crt")}));
    QTRY_COMPARE(wrongKey.process.state(), QProcess::NotRunning);
    QVERIFY(QString::fromLocal8Bit(wrongKey.process.readAllStandardError()).contains(QLatin1String("holds no unencrypted PEM private key")));
}

QTEST_GUILESS_MAIN(TestRobotCliTls)
#include "tst_robotcli_tls.moc"
