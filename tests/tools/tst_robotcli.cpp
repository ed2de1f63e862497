// The two programs as a user runs them: robot-simulator as a process on free
// loopback ports, robot-cli against it, and their output, exit status and
// messages. The request parser of robot-cli is checked in-process.

#include "request.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString SimulatorPath = QStringLiteral(ROBOT_SIMULATOR_PATH);
const QString CliPath = QStringLiteral(ROBOT_CLI_PATH);
const QByteArray RobotPassword = "Zq-robot-pass";

QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ROBOT_PASSWORD"));
    env.remove(QStringLiteral("ROBOT_SIM_PASSWORD"));
    env.remove(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD"));
    return env;
}

// A robot-simulator process; killed when the object goes, whatever happened.
class Simulator
{
public:
    ~Simulator()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    bool start(const QStringList &extra = {}, bool setPasswords = true)
    {
        QProcessEnvironment env = baseEnvironment();
        if (setPasswords) {
            env.insert(QStringLiteral("ROBOT_SIM_PASSWORD"), QString::fromLatin1(RobotPassword));
            env.insert(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD"), QStringLiteral("Zq-manager-pass"));
        }
        process.setProcessEnvironment(env);
        process.start(SimulatorPath, QStringList{"--robot-port", "0", "--manager-port", "0"} + extra);
        const QRegularExpression listening(QStringLiteral("listening on robot port (\\d+), manager port (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
            const QRegularExpressionMatch m = listening.match(QString::fromLocal8Bit(output));
            if (m.hasMatch()) {
                robotPort = m.captured(1).toUShort();
                return robotPort != 0;
            }
        }
        return false;
    }

    // Everything logged so far.
    QString log()
    {
        output += process.readAllStandardOutput();
        return QString::fromLocal8Bit(output);
    }

    QProcess process;
    QByteArray output;
    quint16 robotPort = 0;
};

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

CliResult runCli(const QStringList &args, const QByteArray &password = RobotPassword)
{
    QProcess cli;
    QProcessEnvironment env = baseEnvironment();
    if (!password.isEmpty())
        env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(password));
    cli.setProcessEnvironment(env);
    cli.start(CliPath, args);
    cli.closeWriteChannel();
    if (!cli.waitForFinished(20000)) {
        cli.kill();
        cli.waitForFinished(3000);
        return {-1, {}, QStringLiteral("robot-cli did not finish")};
    }
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromLocal8Bit(cli.readAllStandardOutput()), QString::fromLocal8Bit(cli.readAllStandardError())};
}

QStringList portArgs(const Simulator &sim)
{
    return {QStringLiteral("--port"), QString::number(sim.robotPort)};
}

// A port where nothing listens: listen on a free one, then stop.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class TestRobotCli : public QObject
{
    Q_OBJECT

private slots:
    void requestParser_data();
    void requestParser();

    void requests_data();
    void requests();
    void jsonOutput();
    void securedSession();
    void passwordFromFile();
    void failures_data();
    void failures();
    void timeOutWhenTheServerStaysSilent();
    void watchPrintsEventsUntilSignalled();

    void simulatorStopsCleanlyOnSignals_data();
    void simulatorStopsCleanlyOnSignals();
    void simulatorWarnsAboutBuiltInPasswords();
    void helpTexts();

    void fetchesImages_data();
    void fetchesImages();
    void imageFailures_data();
    void imageFailures();
};

// ---------------------------------------------------------------------------
// Request parser

void TestRobotCli::requestParser_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("error"); // empty: valid
    QTest::addColumn<QList<int>>("numbers");

    QTest::newRow("settings") << "settings" << "" << QList<int>{};
    QTest::newRow("servo position") << "servo-pos:3" << "" << QList<int>{3};
    QTest::newRow("negative port") << "sensor:-1" << "" << QList<int>{-1};
    QTest::newRow("move") << "move:3:-20" << "" << QList<int>{3, -20};
    QTest::newRow("multi-move") << "multi-move:1:0:10,20,30" << "" << QList<int>{1, 0, 10, 20, 30};
    QTest::newRow("update-settings by type name")
        << "update-settings:1/1/servo,9/2/SENSOR" << "" << QList<int>{1, 1, 0, 9, 2, 2};
    QTest::newRow("extra-update keeps colons") << "extra-update:2:a:b" << "" << QList<int>{2};
    QTest::newRow("unknown") << "dance" << "unknown request" << QList<int>{};
    QTest::newRow("missing argument") << "servo-pos" << "takes the form servo-pos:PORT" << QList<int>{};
    QTest::newRow("argument too many") << "settings:1" << "takes the form settings" << QList<int>{};
    QTest::newRow("not a number") << "move:3:x" << "POSITION must be a whole number" << QList<int>{};
    QTest::newRow("port beyond 16 bits") << "servo-pos:40000" << "from -32768 to 32767" << QList<int>{};
    QTest::newRow("switch beyond 128") << "switch-on:129" << "from 0 to 128" << QList<int>{};
    QTest::newRow("internal script out of range") << "run-script:267" << "from 11 to 266" << QList<int>{};
    QTest::newRow("external script out of range") << "run-ext-script:269" << "from 270 to 275" << QList<int>{};
    QTest::newRow("thirteen positions") << "multi-move:1:0:1,2,3,4,5,6,7,8,9,10,11,12,13" << "at most 12" << QList<int>{};
    QTest::newRow("device without type") << "update-settings:1/1" << "is not PORT/BOARD/TYPE" << QList<int>{};
    QTest::newRow("board beyond a byte") << "update-settings:1/256/0" << "BOARD must be" << QList<int>{};
    QTest::newRow("extra-update without text") << "extra-update:2" << "takes the form" << QList<int>{};
    QTest::newRow("image with defaults") << "image:7" << "" << QList<int>{7, 2048, 0, 1};
    QTest::newRow("image with everything") << "detect-image:17:-1:9:6" << "" << QList<int>{17, -1, 9, 6};
    QTest::newRow("image without resolution") << "image" << "takes the form image:RES" << QList<int>{};
    QTest::newRow("image with five arguments") << "image:1:2:3:4:5" << "takes the form" << QList<int>{};
    QTest::newRow("image compression beyond 9") << "image:1:2048:10" << "COMPRESSION must be" << QList<int>{};
    QTest::newRow("image colour 0") << "image:1:2048:0:0" << "COLOUR must be" << QList<int>{};
}

void TestRobotCli::requestParser()
{
    QFETCH(QString, argument);
    QFETCH(QString, error);
    const auto parsed = robotcli::parseRequest(argument);
    if (error.isEmpty()) {
        const QString *problem = std::get_if<QString>(&parsed);
        QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        QTEST(std::get<robotcli::Request>(parsed).numbers, "numbers");
    } else {
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY2(std::get<QString>(parsed).contains(error), qPrintable(std::get<QString>(parsed)));
    }
}

// ---------------------------------------------------------------------------
// Sessions against the simulator

void TestRobotCli::requests_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("expected"); // one pattern per output line after the connection line
    QTest::addColumn<QString>("simulatorLog"); // a pattern the simulator's log must hold

    QTest::newRow("settings") << QStringList{"settings"}
                              << QStringList{"settings: 8 devices", "  device 1: Servo on port 1, board 1",
                                             "  device 2: Servo on port 2, board 1", "  device 3: Servo on port 3, board 1",
                                             "  device 4: Servo on port 4, board 1", "  device 5: Switch on port 5, board 1",
                                             "  device 6: Switch on port 6, board 1", "  device 7: Sensor on port 7, board 1",
                                             "  device 8: Sensor on port 8, board 1"}
                              << "settings requested: 8 devices";
    QTest::newRow("servo moves over time")
        << QStringList{"servo-pos:3", "move:3:228", "wait:300", "servo-pos:3", "speed:3:0", "move:3:10", "servo-pos:3"}
        << QStringList{"servo 3 position: 128", "servo 3: move to 228", "servo 3 position: (1[5-9]\\d|2[01]\\d)",
                       "servo 3: speed 0", "servo 3: move to 10", "servo 3 position: 10"}
        << "servo 3: move to 10 at 0 per second";
    QTest::newRow("sensor") << QStringList{"sensor:7"} << QStringList{"sensor 7: \\d{3}"} << "sensor 7: \\d{3}";
    QTest::newRow("switches") << QStringList{"switch-on:5", "switch-off:5"}
                              << QStringList{"switch 5: on", "switch 5: off"} << "switch 5: off";
    QTest::newRow("multi-move") << QStringList{"multi-move:1:1:10,20", "speed:2:0", "servo-pos:2"}
                                << QStringList{"board 1: 2 servos from servo 1 moved", "servo 2: speed 0",
                                               "servo 2 position: (1[0-2]\\d|\\d\\d)"}
                                << "multi-servo move on board 1: 2->10 3->20";
    QTest::newRow("scripts") << QStringList{"run-script:20", "stop-script", "run-ext-script:271", "stop-ext-script"}
                             << QStringList{"internal script 20: started", "internal script: stopped",
                                            "external script 271: started", "external script: stopped"}
                             << "internal script 20: every servo to position 9";
    QTest::newRow("settings update, then read back")
        << QStringList{"update-settings:9/2/sensor,1/1/servo", "settings", "sensor:9"}
        << QStringList{"settings update: 2 devices", "settings: 2 devices", "  device 1: Sensor on port 9, board 2",
                       "  device 2: Servo on port 1, board 1", "sensor 9: \\d{3}"}
        << "settings updated: 2 devices";
    QTest::newRow("extra commands")
        << QStringList{"extra-output:1:77", "extra-update:2:hello there", "extra-image"}
        << QStringList{"extra output 1: 77", "extra update 2: hello there",
                       "extra image: 96 bytes in 3 chunks: " + QString::fromLatin1("07E5C3A18F6D4B29") + "[0-9A-F]{80}"}
        << "extra update 2: \"hello there\"";
}

void TestRobotCli::requests()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, expected);
    QFETCH(QString, simulatorLog);
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli(portArgs(sim) + requests);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString());
    QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("connected to 127.0.0.1:%1 (plain), password accepted").arg(sim.robotPort));
    lines.removeFirst();
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected[i]));
        QVERIFY2(pattern.match(lines[i]).hasMatch(), qPrintable(lines[i] + " / " + expected[i]));
    }
    QTRY_VERIFY(QRegularExpression(simulatorLog).match(sim.log()).hasMatch());
}

void TestRobotCli::jsonOutput()
{
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli(portArgs(sim) + QStringList{"--json", "servo-pos:2", "sensor:8", "move:2:130", "settings", "extra-image"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QList<QJsonObject> objects;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(doc.isObject(), qPrintable(line));
        objects.append(doc.object());
    }
    QCOMPARE(objects.size(), 6);
    QCOMPARE(objects[0].value("event").toString(), QStringLiteral("connected"));
    QCOMPARE(objects[0].value("port").toInt(), int(sim.robotPort));
    QCOMPARE(objects[0].value("mode").toString(), QStringLiteral("plain"));
    QCOMPARE(objects[1].value("request").toString(), QStringLiteral("servo-pos"));
    QCOMPARE(objects[1].value("value").toInt(), 128);
    QCOMPARE(objects[2].value("request").toString(), QStringLiteral("sensor"));
    QVERIFY(objects[2].value("value").toInt() >= 112 && objects[2].value("value").toInt() <= 912);
    QCOMPARE(objects[3].value("sent").toBool(), true);
    QCOMPARE(objects[3].value("position").toInt(), 130);
    QCOMPARE(objects[4].value("count").toInt(), 8);
    QCOMPARE(objects[4].value("devices").toArray().at(6).toObject().value("type").toString(), QStringLiteral("Sensor"));
    QVERIFY(objects[4].value("raw_hex").toString().startsWith(QLatin1String("7372312d08"))); // "sr1-", 8
    QCOMPARE(objects[5].value("bytes").toInt(), 96);
    QCOMPARE(objects[5].value("chunks").toInt(), 3);
    QCOMPARE(QByteArray::fromBase64(objects[5].value("data_base64").toString().toLatin1()).size(), 96);
}

void TestRobotCli::securedSession()
{
    Simulator sim;
    QVERIFY(sim.start({"--robot-mode", "secured"}));
    const CliResult r = runCli(portArgs(sim) + QStringList{"--mode", "secured", "settings", "move:1:20", "speed:1:0",
                                                           "move:1:20", "servo-pos:1", "extra-image"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    QVERIFY(r.out.startsWith(QStringLiteral("connected to 127.0.0.1:%1 (secured), password accepted").arg(sim.robotPort)));
    QVERIFY(r.out.contains(QLatin1String("settings: 8 devices")));
    QVERIFY(r.out.contains(QLatin1String("servo 1 position: 20")));
    QVERIFY(r.out.contains(QLatin1String("extra image: 96 bytes in 3 chunks")));
    QTRY_VERIFY(sim.log().contains(QLatin1String("robot #1: secured connection from 127.0.0.1")));
}

void TestRobotCli::passwordFromFile()
{
    Simulator sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pw")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(RobotPassword + "\n");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
    const CliResult r = runCli(portArgs(sim) + QStringList{"--password-file", file.fileName(), "sensor:7"}, QByteArray());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString()); // no warning for a file only its owner reads
    QVERIFY(!r.out.contains(QString::fromLatin1(RobotPassword)));
    QVERIFY(!sim.log().contains(QString::fromLatin1(RobotPassword)));
}

void TestRobotCli::failures_data()
{
    QTest::addColumn<QStringList>("args"); // "PORT" stands for the simulator's port
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong password") << QStringList{"--port", "PORT", "settings"} << QByteArray("Zq-wrong") << 3
                                    << "robot-cli: 127.0.0.1:PORT refused the password";
    QTest::newRow("refused connection") << QStringList{"--port", "CLOSED", "settings"} << RobotPassword << 1
                                        << "robot-cli: connection refused by 127.0.0.1:CLOSED (is the robot server running?)";
    QTest::newRow("no reply") << QStringList{"--port", "PORT", "--timeout", "300", "sensor:9"} << RobotPassword << 4
                              << "robot-cli: no reply to sensor:9 from 127.0.0.1:PORT within 300 ms";
    QTest::newRow("secured client, plain server") << QStringList{"--port", "PORT", "--mode", "secured", "settings"}
                                                  << RobotPassword << 1 << "(is it a robot server, and is its robot channel secured? see --mode)";
    QTest::newRow("unknown request") << QStringList{"--port", "PORT", "dance"} << RobotPassword << 2
                                     << "robot-cli: unknown request \"dance\" (see robot-cli --help)";
    QTest::newRow("bad value") << QStringList{"--port", "PORT", "move:1:x"} << RobotPassword << 2
                               << "POSITION must be a whole number";
    QTest::newRow("unknown option") << QStringList{"--port", "PORT", "--colour", "settings"} << RobotPassword << 2
                                    << "Unknown option 'colour'";
    QTest::newRow("bad mode") << QStringList{"--port", "PORT", "--mode", "tls", "settings"} << RobotPassword << 2
                              << "--mode is plain, ack or secured";
    QTest::newRow("no request") << QStringList{"--port", "PORT"} << RobotPassword << 2 << "no request given";
    QTest::newRow("no password") << QStringList{"--port", "PORT", "settings"} << QByteArray() << 2
                                 << "no password: set ROBOT_PASSWORD";
}

void TestRobotCli::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, password);
    QFETCH(QString, message);
    Simulator sim;
    QVERIFY(sim.start());
    const QString closed = QString::number(closedPort());
    const QString port = QString::number(sim.robotPort);
    args.replaceInStrings(QStringLiteral("CLOSED"), closed).replaceInStrings(QStringLiteral("PORT"), port);
    message.replace(QStringLiteral("CLOSED"), closed).replace(QStringLiteral("PORT"), port);

    QElapsedTimer timer;
    timer.start();
    const CliResult r = runCli(args, password);
    QTEST(r.exitCode, "exitCode");
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1); // one clear message
    QVERIFY(!r.out.contains(QLatin1String("Zq-")) && !r.err.contains(QLatin1String("Zq-")));
    QVERIFY(timer.elapsed() < 8000);
}

void TestRobotCli::timeOutWhenTheServerStaysSilent()
{
    // The kernel completes the connection; nobody ever answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer timer;
    timer.start();
    const CliResult r = runCli({"--port", QString::number(silent.serverPort()), "--timeout", "400", "settings"});
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains(QLatin1String("did not ask for a password within 400 ms")), qPrintable(r.err));
    QVERIFY(timer.elapsed() < 5000);
}

void TestRobotCli::watchPrintsEventsUntilSignalled()
{
    Simulator sim;
    QVERIFY(sim.start());
    QProcess cli;
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(RobotPassword));
    cli.setProcessEnvironment(env);
    cli.start(CliPath, portArgs(sim) + QStringList{"--watch", "servo-pos:4"});
    const auto killer = qScopeGuard([&] {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(3000);
        }
    });
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("event PortDataArrived: 128"), 5000);
    QVERIFY(out.contains("event PasswordVerified: Password Verified"));
    QVERIFY(out.contains("event DataArrived: cr1-4--128--"));
    QVERIFY(out.contains("servo 4 position: 128"));
    QTest::qWait(200);
    QCOMPARE(cli.state(), QProcess::Running); // stays connected after its requests
    cli.terminate();
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
}

// ---------------------------------------------------------------------------
// The simulator as a program

void TestRobotCli::simulatorStopsCleanlyOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestRobotCli::simulatorStopsCleanlyOnSignals()
{
    QFETCH(int, signalNumber);
    Simulator sim;
    QVERIFY(sim.start());
    QCOMPARE(runCli(portArgs(sim) + QStringList{"sensor:7"}).exitCode, 0);
    QCOMPARE(::kill(pid_t(sim.process.processId()), signalNumber), 0);
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    const QString log = sim.log();
    QVERIFY2(log.contains(QStringLiteral("signal %1 received: stopping\n").arg(signalNumber)), qPrintable(log));
    QVERIFY2(log.endsWith(QLatin1String("\nstopped\n")), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("robot #1: password accepted")));
    QVERIFY(log.contains(QLatin1String("robot #1: sensor 7: ")));
}

void TestRobotCli::simulatorWarnsAboutBuiltInPasswords()
{
    Simulator sim;
    QVERIFY(sim.start({}, false));
    // The built-in password works, and is printed nowhere.
    const CliResult r = runCli(portArgs(sim) + QStringList{"settings"}, "kiwi1");
    QCOMPARE(r.exitCode, 0);
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    const QString err = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY(err.contains(QLatin1String("warning: the robot password is the built-in default")));
    QVERIFY(err.contains(QLatin1String("warning: the management password is the built-in default")));
    QVERIFY(!err.contains(QLatin1String("kiwi")) && !sim.log().contains(QLatin1String("kiwi")));

    Simulator quiet;
    QVERIFY(quiet.start());
    quiet.process.terminate();
    QVERIFY(quiet.process.waitForFinished(5000));
    QCOMPARE(quiet.process.readAllStandardError(), QByteArray());
}

void TestRobotCli::helpTexts()
{
    const CliResult cli = runCli({"--help"});
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(cli.out.contains(QLatin1String("Examples:")));
    QVERIFY(cli.out.contains(QLatin1String("ROBOT_PASSWORD")));
    for (const char *request : {"settings", "servo-pos:PORT", "multi-move:BOARD:FIRST", "update-settings:PORT/BOARD/TYPE",
                                "extra-image", "wait:MS"})
        QVERIFY2(cli.out.contains(QLatin1String(request)), request);

    QProcess sim;
    sim.start(SimulatorPath, {"--help"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray text = sim.readAllStandardOutput();
    QVERIFY(text.contains("--robot-port") && text.contains("ROBOT_SIM_PASSWORD") && text.contains("Examples:"));
}

// ---------------------------------------------------------------------------
// Camera images

void TestRobotCli::fetchesImages_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");

    QTest::newRow("80x60 bitmap in 2048-byte frames") << "image:1:2048:0" << "bitmap" << "image.bmp" << QSize(80, 60);
    QTest::newRow("80x60 JPEG") << "image:1:512:5" << "JPEG" << "image.jpg" << QSize(80, 60);
    QTest::newRow("800x600 bitmap") << "image:8:65536:0" << "bitmap" << "image.bmp" << QSize(800, 600);
    QTest::newRow("800x600 JPEG, detection") << "detect-image:8:4096:3" << "JPEG" << "image.jpg" << QSize(800, 600);
    QTest::newRow("1600x1200 bitmap in one frame") << "image:17:0:0" << "bitmap" << "image.bmp" << QSize(1600, 1200);
    QTest::newRow("1600x1200 JPEG") << "image:17:65536:2" << "JPEG" << "image.jpg" << QSize(1600, 1200);
}

void TestRobotCli::fetchesImages()
{
    QFETCH(QString, request);
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QSize, size);

    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli(portArgs(sim) + QStringList{"--json", "--image-dir", dir.path(), request});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString()); // no progress bar when standard error is no terminal
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QJsonObject object = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    const QString path = dir.path() + u'/' + file;
    QCOMPARE(object.value("file").toString(), path);
    QCOMPARE(object.value("kind").toString(), kind);
    QCOMPARE(qint64(object.value("bytes").toDouble()), QFileInfo(path).size());
    QVERIFY(object.value("ms").toDouble() >= 0);
    QVERIFY(object.value("frames").toInt() >= 1);
    if (request.startsWith(u"detect"))
        QVERIFY(object.contains("detected"));
    QImage image;
    QVERIFY(image.load(path));
    QCOMPARE(image.size(), size);
}

void TestRobotCli::imageFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("image folder missing")
        << QStringList{"--image-dir", "/nonexistent/images", "image:1"} << 2 << "is not a folder this user can write to";
    QTest::newRow("camera folder without pictures")
        << QStringList{"image:1"} << 5 << "no image from";
}

void TestRobotCli::imageFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir cameraDir;
    QFile picture(cameraDir.filePath("only.bmp"));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write("BM holds -iss1, so it cannot be sent");
    picture.close();
    QTemporaryDir imageDir;
    Simulator sim;
    QVERIFY(sim.start({"--camera-dir", cameraDir.path()}));
    const QStringList base = arguments.contains(u"--image-dir") ? QStringList() : QStringList{"--image-dir", imageDir.path()};
    const CliResult r = runCli(portArgs(sim) + base + arguments);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestRobotCli)
#include "tst_robotcli.moc"
