// The two programs as a user runs them: robot-simulator as a process on free
// loopback ports, robot-cli against it, and their output, exit status and
// messages. The request parser of robot-cli is checked in-process.

#include "clitestsupport.h"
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

#include <linux/joystick.h>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

// Each slot is one QtTest case, and each _data slot feeds rows to the case of the same name
// through QFETCH. Cases start their own simulator on fresh ports, so no simulator process is
// shared between them.
class tst_RobotCli : public QObject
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
    void serverAtItsLimitIsNamed();
    void deviceCheckMovesNothing();
    void watchPrintsEventsUntilSignalled();
    void statsSayWhenNoRoundTripWasMeasured();
    void watchReconnectsAfterADrop();
    void simulatorStallsAfterItsCommands();
    void reconnectNeedsWatch();
    void watchKeepsTryingWhileTheServerIsDown();

    void managerRequests_data();
    void managerRequests();
    void managerWithWrongPassword();
    void joystickPrintsChangesUntilSignalled();
    void joystickMissing();
    void settingsFileKeepsTheClient();
    void unusableSettingsFile();

    void simulatorStopsCleanlyOnSignals_data();
    void simulatorStopsCleanlyOnSignals();
    void simulatorWarnsAboutBuiltInPasswords();
    void simulatorOutlivesItsLogReader();
    void simulatorRefusesOverlongPasswordTimeout();
    void helpTexts();
};

// ---------------------------------------------------------------------------
// Request parser

void tst_RobotCli::requestParser_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("error"); // empty: valid
    // numbers is what parseRequest yields for a valid request; rows that expect an error leave it
    // empty and it is not compared.
    QTest::addColumn<QList<int>>("numbers");

    QTest::newRow("settings") << "settings" << "" << QList<int>{};
    QTest::newRow("servo position") << "servo-pos:3" << "" << QList<int>{3};
    QTest::newRow("negative port") << "sensor:-1" << "" << QList<int>{-1};
    QTest::newRow("move") << "move:3:20" << "" << QList<int>{3, 20};
    // POSITION is 0 to 255, while PORT is signed, as the sensor:-1 row shows.
    QTest::newRow("position below 0") << "move:3:-20" << "POSITION must be a whole number from 0 to 255" << QList<int>{};
    QTest::newRow("position beyond 255") << "move:1:300" << "POSITION must be a whole number from 0 to 255" << QList<int>{};
    QTest::newRow("multi-move position beyond 255") << "multi-move:1:0:10,256" << "from 0 to 255" << QList<int>{};
    QTest::newRow("multi-move") << "multi-move:1:0:10,20,30" << "" << QList<int>{1, 0, 10, 20, 30};
    // Type names are accepted in either case: servo becomes 0 and SENSOR becomes 2, so the two
    // devices flatten to 1,1,0 and 9,2,2.
    QTest::newRow("update-settings by type name")
        << "update-settings:1/1/servo,9/2/SENSOR" << "" << QList<int>{1, 1, 0, 9, 2, 2};
    // Only the first field is a number; the rest, colons included, stays text, so numbers holds
    // just 2.
    QTest::newRow("extra-update keeps colons") << "extra-update:2:a:b" << "" << QList<int>{2};
    QTest::newRow("unknown") << "dance" << "unknown request" << QList<int>{};
    QTest::newRow("missing argument") << "servo-pos" << "takes the form servo-pos:PORT" << QList<int>{};
    QTest::newRow("argument too many") << "settings:1" << "takes the form settings" << QList<int>{};
    QTest::newRow("not a number") << "move:3:x" << "POSITION must be a whole number" << QList<int>{};
    // PORT is a signed 16-bit value, so 40000 is refused.
    QTest::newRow("port beyond 16 bits") << "servo-pos:40000" << "from -32768 to 32767" << QList<int>{};
    QTest::newRow("switch beyond 128") << "switch-on:129" << "from 0 to 128" << QList<int>{};
    // Internal scripts run 11 to 266 and external scripts 270 to 275; the values 267 and 269 sit
    // just outside each range.
    QTest::newRow("internal script out of range") << "run-script:267" << "from 11 to 266" << QList<int>{};
    QTest::newRow("external script out of range") << "run-ext-script:269" << "from 270 to 275" << QList<int>{};
    QTest::newRow("thirteen positions") << "multi-move:1:0:1,2,3,4,5,6,7,8,9,10,11,12,13" << "at most 12" << QList<int>{};
    QTest::newRow("device without type") << "update-settings:1/1" << "is not PORT/BOARD/TYPE" << QList<int>{};
    QTest::newRow("board beyond a byte") << "update-settings:1/256/0" << "BOARD must be" << QList<int>{};
    QTest::newRow("extra-update without text") << "extra-update:2" << "takes the form" << QList<int>{};
    QTest::newRow("manager-port") << "manager-port:4460" << "" << QList<int>{4460};
    QTest::newRow("manager-port beyond 65535") << "manager-port:65536" << "from 0 to 65535" << QList<int>{};
    QTest::newRow("manager-limit") << "manager-limit:0" << "" << QList<int>{0};
    QTest::newRow("manager-limit beyond 500") << "manager-limit:501" << "from 0 to 500" << QList<int>{};
    QTest::newRow("manager-script keeps colons") << "manager-script:6:a:b" << "" << QList<int>{6};
    QTest::newRow("manager-script 7") << "manager-script:7:x" << "from 1 to 6" << QList<int>{};
    QTest::newRow("manager-script without text") << "manager-script:2" << "takes the form" << QList<int>{};
    QTest::newRow("manager-password without file") << "manager-password" << "takes the form" << QList<int>{};
    QTest::newRow("manager-stop takes nothing") << "manager-stop:1" << "takes the form manager-stop" << QList<int>{};
    // A bare joystick request means joystick 0.
    QTest::newRow("joystick") << "joystick" << "" << QList<int>{0};
    QTest::newRow("joystick 2") << "joystick:2" << "" << QList<int>{2};
    QTest::newRow("joystick not a number") << "joystick:x" << "N must be a whole number" << QList<int>{};
    QTest::newRow("joystick two numbers") << "joystick:1:2" << "takes the form" << QList<int>{};
    // With only RES given, PACKET, COMPRESSION and COLOUR default to 2048, 0 and 1, in the order
    // the help text lists them.
    QTest::newRow("image with defaults") << "image:7" << "" << QList<int>{7, 2048, 0, 1};
    QTest::newRow("image with everything") << "image:17:-1:9:6" << "" << QList<int>{17, -1, 9, 6};
    QTest::newRow("image without resolution") << "image" << "takes the form image:RES" << QList<int>{};
    QTest::newRow("resolution code not in the list")
        << "image:2" << "RES 2 is not a resolution code; the codes are 1 80x60, 3 160x120, 5 320x240, 7 640x480"
        << QList<int>{};
    QTest::newRow("image with five arguments") << "image:1:2:3:4:5" << "takes the form" << QList<int>{};
    QTest::newRow("image compression beyond 9") << "image:1:2048:10" << "COMPRESSION must be" << QList<int>{};
    QTest::newRow("image colour 0") << "image:1:2048:0:0" << "COLOUR must be" << QList<int>{};
    QTest::newRow("JPEG detection beyond 640x480")
        << "detect-image:8:4096:3" << "a JPEG is turned into the bitmap that detection needs only up to 640x480"
        << QList<int>{};
    // zoom takes X, Y and an optional ZOOM; 4 is accepted as Y and 16 as ZOOM, while 5 as X and 17
    // as ZOOM are refused.
    QTest::newRow("zoom by 4") << "zoom:2:3" << "" << QList<int>{2, 3};
    QTest::newRow("zoom by a factor") << "zoom:1:4:16" << "" << QList<int>{1, 4, 16};
    QTest::newRow("zoom region 5") << "zoom:5:1" << "X must be" << QList<int>{};
    QTest::newRow("zoom factor 17") << "zoom:1:1:17" << "ZOOM must be" << QList<int>{};
    QTest::newRow("zoom without region") << "zoom:1" << "takes the form zoom:X:Y[:ZOOM]" << QList<int>{};
    QTest::newRow("rotate") << "rotate:90" << "" << QList<int>{90};
    QTest::newRow("rotate beyond 360") << "rotate:361" << "DEGREES must be" << QList<int>{};
}

void tst_RobotCli::requestParser()
{
    QFETCH(QString, argument);
    QFETCH(QString, error);
    // The result is a variant holding either a Request or a QString message.
    const auto parsed = robotcli::parseRequest(argument);
    if (error.isEmpty()) {
        const QString *problem = std::get_if<QString>(&parsed);
        // get_if gives null for a valid parse; otherwise the message becomes the failure text.
        QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        QTEST(std::get<robotcli::Request>(parsed).numbers, "numbers");
    } else {
        QVERIFY(std::holds_alternative<QString>(parsed));
        // Error rows match by substring, so a row quotes only the telling part of the message.
        QVERIFY2(std::get<QString>(parsed).contains(error), qPrintable(std::get<QString>(parsed)));
    }
}

// ---------------------------------------------------------------------------
// Sessions against the simulator

void tst_RobotCli::requests_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("expected"); // one pattern per output line after the connection line
    QTest::addColumn<QString>("simulatorLog"); // a pattern the simulator's log must hold

    // These are the eight devices of the simulator's default table, listed in order.
    QTest::newRow("settings") << QStringList{"settings"}
                              << QStringList{"settings: 8 devices", "  device 1: Servo on port 1, board 1",
                                             "  device 2: Servo on port 2, board 1", "  device 3: Servo on port 3, board 1",
                                             "  device 4: Servo on port 4, board 1", "  device 5: Switch on port 5, board 1",
                                             "  device 6: Switch on port 6, board 1", "  device 7: Sensor on port 7, board 1",
                                             "  device 8: Sensor on port 8, board 1"}
                              << "settings requested: 8 devices";
    // A fresh servo reads 128. A read 300 ms after the move to 228 must fall between 150 and 219,
    // so the servo is still travelling. After speed:3:0 the read right after move:3:10 expects
    // exactly 10.
    QTest::newRow("servo moves over time")
        << QStringList{"servo-pos:3", "move:3:228", "wait:300", "servo-pos:3", "speed:3:0", "move:3:10", "servo-pos:3"}
        << QStringList{"servo 3 position: 128", "servo 3: move to 228", "servo 3 position: (1[5-9]\\d|2[01]\\d)",
                       "servo 3: speed 0", "servo 3: move to 10", "servo 3 position: 10"}
        << "servo 3: move to 10 at 0 per second";
    QTest::newRow("sensor") << QStringList{"sensor:7"} << QStringList{"sensor 7: \\d{3}"} << "sensor 7: \\d{3}";
    QTest::newRow("switches") << QStringList{"switch-on:5", "switch-off:5"}
                              << QStringList{"switch 5: on", "switch 5: off"} << "switch 5: off";
    // With FIRST 1 the simulator logs servos 2 and 3 getting 10 and 20. Servo 2 may still be
    // moving when it is read, so any value up to 129 passes.
    QTest::newRow("multi-move") << QStringList{"multi-move:1:1:10,20", "speed:2:0", "servo-pos:2"}
                                << QStringList{"board 1: 2 servos from servo 1 moved", "servo 2: speed 0",
                                               "servo 2 position: (1[0-2]\\d|\\d\\d)"}
                                << "multi-servo move on board 1: 2->10 3->20";
    QTest::newRow("scripts") << QStringList{"run-script:20", "stop-script", "run-ext-script:271", "stop-ext-script"}
                             << QStringList{"internal script 20: started", "internal script: stopped",
                                            "external script 271: started", "external script: stopped"}
                             << "internal script 20: every servo to position 9";
    // The update replaces the whole table: the read-back lists only the two new devices, in the
    // order they were given.
    QTest::newRow("settings update, then read back")
        << QStringList{"update-settings:9/2/sensor,1/1/servo", "settings", "sensor:9"}
        << QStringList{"settings update: 2 devices", "settings: 2 devices", "  device 1: Sensor on port 9, board 2",
                       "  device 2: Servo on port 1, board 1", "sensor 9: \\d{3}"}
        << "settings updated: 2 devices";
    // The simulator log quotes the extra-update text, which keeps the space inside it visible.
    QTest::newRow("extra commands")
        << QStringList{"extra-output:1:77", "extra-update:2:hello there", "extra-image"}
        << QStringList{"extra output 1: 77", "extra update 2: hello there",
                       "extra image: 96 bytes in 3 chunks: " + QString::fromLatin1("07E5C3A18F6D4B29") + "[0-9A-F]{80}"}
        << "extra update 2: \"hello there\"";
}

void tst_RobotCli::requests()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, expected);
    QFETCH(QString, simulatorLog);
    Simulator sim;
    QVERIFY(sim.start());
    // All of a row's requests run in one robot-cli invocation, so a speed set by one request still
    // holds for the next.
    const CliResult r = runCli(portArgs(sim) + requests);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString());
    QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line always reports the connection, and the remaining lines are compared one for
    // one with the row.
    QCOMPARE(lines.value(0), QStringLiteral("connected to 127.0.0.1:%1 (plain), password accepted").arg(sim.robotPort));
    lines.removeFirst();
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // anchoredPattern makes each pattern match the whole line rather than any part of it.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected[i]));
        QVERIFY2(pattern.match(lines[i]).hasMatch(), qPrintable(lines[i] + " / " + expected[i]));
    }
    // The simulator log arrives through its stdout pipe some time after robot-cli exits, so the
    // check retries.
    QTRY_VERIFY(QRegularExpression(simulatorLog).match(sim.log()).hasMatch());
}

void tst_RobotCli::jsonOutput()
{
    Simulator sim;
    QVERIFY(sim.start());
    // Five requests give six JSON lines: a connection event first, then one object per request.
    const CliResult r = runCli(portArgs(sim) + QStringList{"--json", "servo-pos:2", "sensor:8", "move:2:130", "settings", "extra-image"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QList<QJsonObject> objects;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        // Each line must parse on its own as a complete JSON object.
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
    // Index 6 is the seventh device, the one on port 7, which the default table lists as a sensor.
    QCOMPARE(objects[4].value("devices").toArray().at(6).toObject().value("type").toString(), QStringLiteral("sensor"));
    QVERIFY(objects[4].value("raw_hex").toString().startsWith(QLatin1String("7372312d08"))); // "sr1-", 8
    QCOMPARE(objects[5].value("bytes").toInt(), 96);
    QCOMPARE(objects[5].value("chunks").toInt(), 3);
    // The base64 payload must decode to the same 96 bytes that the bytes field reports.
    QCOMPARE(QByteArray::fromBase64(objects[5].value("data_base64").toString().toLatin1()).size(), 96);
}

void tst_RobotCli::securedSession()
{
    Simulator sim;
    // Both sides must use secured mode; the failures table shows that a secured client meeting a
    // plain server ends with exit code 1.
    QVERIFY(sim.start({"--robot-mode", "secured"}));
    // The first move to 20 runs at the default speed. After speed 0 the repeated move lets
    // servo-pos read exactly 20.
    const CliResult r = runCli(portArgs(sim) + QStringList{"--mode", "secured", "settings", "move:1:20", "speed:1:0",
                                                           "move:1:20", "servo-pos:1", "extra-image"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    QVERIFY(r.out.startsWith(QStringLiteral("connected to 127.0.0.1:%1 (secured), password accepted").arg(sim.robotPort)));
    QVERIFY(r.out.contains(QLatin1String("settings: 8 devices")));
    QVERIFY(r.out.contains(QLatin1String("servo 1 position: 20")));
    QVERIFY(r.out.contains(QLatin1String("extra image: 96 bytes in 3 chunks")));
    QTRY_VERIFY(sim.log().contains(QLatin1String("robot #1: secured connection from 127.0.0.1")));
}

void tst_RobotCli::passwordFromFile()
{
    Simulator sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("pw")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The trailing newline must not become part of the password, since the run is expected to
    // succeed.
    file.write(RobotPassword + "\n");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
    // The empty password argument leaves ROBOT_PASSWORD unset, so the file is the only source.
    const CliResult r = runCli(portArgs(sim) + QStringList{"--password-file", file.fileName(), "sensor:7"}, QByteArray());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString()); // no warning for a file only its owner reads
    // The password must appear in neither the client's output nor the server's log.
    QVERIFY(!r.out.contains(QString::fromLatin1(RobotPassword)));
    QVERIFY(!sim.log().contains(QString::fromLatin1(RobotPassword)));
}

void tst_RobotCli::failures_data()
{
    QTest::addColumn<QStringList>("args"); // "PORT" stands for the simulator's port
    QTest::addColumn<QByteArray>("password");
    // Exit codes in this table: 1 for connection problems, 2 for bad arguments or a refused
    // request, 3 for a refused password, 4 for a time-out, and 5 for a reply without a value.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong password") << QStringList{"--port", "PORT", "settings"} << QByteArray("Zq-wrong") << 3
                                    << "robot-cli: 127.0.0.1:PORT refused the password";
    // CLOSED stands for a port where nothing listens.
    QTest::newRow("refused connection") << QStringList{"--port", "CLOSED", "settings"} << RobotPassword << 1
                                        << "robot-cli: connection refused by 127.0.0.1:CLOSED (is the robot server running?)";
    // --no-device-check lets sensor:9 reach the simulator even though its table holds no sensor
    // there; with --timeout 300 the run ends with exit code 4.
    QTest::newRow("no reply") << QStringList{"--port", "PORT", "--no-device-check", "--timeout", "300", "sensor:9"}
                              << RobotPassword << 4
                              << "robot-cli: no reply to sensor:9 from 127.0.0.1:PORT within 300 ms";
    QTest::newRow("secured client, plain server") << QStringList{"--port", "PORT", "--mode", "secured", "settings"}
                                                  << RobotPassword << 1 << "(is it a robot server, and is its robot channel secured? see --mode)";
    QTest::newRow("unknown request") << QStringList{"--port", "PORT", "dance"} << RobotPassword << 2
                                     << "robot-cli: unknown request \"dance\" (see robot-cli --help)";
    QTest::newRow("bad value") << QStringList{"--port", "PORT", "move:1:x"} << RobotPassword << 2
                               << "POSITION must be a whole number";
    QTest::newRow("unknown option") << QStringList{"--port", "PORT", "--colour", "settings"} << RobotPassword << 2
                                    << "Unknown option 'colour'";
    QTest::newRow("bad mode") << QStringList{"--port", "PORT", "--mode", "ssl", "settings"} << RobotPassword << 2
                              << "--mode is plain, ack, secured or tls, not \"ssl\"";
    QTest::newRow("no request") << QStringList{"--port", "PORT"} << RobotPassword << 2 << "no request given";
    QTest::newRow("no password") << QStringList{"--port", "PORT", "settings"} << QByteArray() << 2
                                 << "no password: set ROBOT_PASSWORD";
    // A sensor read on a servo's port would move that servo to 0.
    QTest::newRow("sensor read on a servo port") << QStringList{"--port", "PORT", "sensor:1"} << RobotPassword << 2
                                                 << "robot-cli: sensor:1: port 1 holds a servo, not a sensor";
    QTest::newRow("servo read on a sensor port") << QStringList{"--port", "PORT", "servo-pos:7"} << RobotPassword << 2
                                                 << "robot-cli: servo-pos:7: port 7 holds a sensor, not a servo";
    // With the device check on, a read on a port that holds no device is refused before anything
    // is sent.
    QTest::newRow("read on an empty port") << QStringList{"--port", "PORT", "sensor:9"} << RobotPassword << 2
                                           << "the robot's device table has no sensor on port 9";
    // The raw reply text is quoted so the user can see what came back.
    QTest::newRow("reply without a value")
        << QStringList{"--port", "PORT", "--no-device-check", "servo-pos:9"} << RobotPassword << 5
        << "robot-cli: the reply of 127.0.0.1:PORT to servo-pos:9 carried no value: \"cr1-9---1--\"";
    // An IPv6 host is shown in brackets before the port, as in [::1]:CLOSED.
    QTest::newRow("IPv6 endpoint in brackets")
        << QStringList{"--host", "::1", "--port", "CLOSED", "settings"} << RobotPassword << 1 << "[::1]:CLOSED";
}

void tst_RobotCli::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, password);
    QFETCH(QString, message);
    Simulator sim;
    QVERIFY(sim.start());
    const QString closed = QString::number(closedPort());
    const QString port = QString::number(sim.robotPort);
    // The placeholders are replaced in both the arguments and the expected message, so the message
    // can name the real ports.
    args.replaceInStrings(QStringLiteral("CLOSED"), closed).replaceInStrings(QStringLiteral("PORT"), port);
    message.replace(QStringLiteral("CLOSED"), closed).replace(QStringLiteral("PORT"), port);

    QElapsedTimer timer;
    timer.start();
    const CliResult r = runCli(args, password);
    QTEST(r.exitCode, "exitCode");
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1); // one clear message
    // Every password in this suite, the wrong one included, starts with Zq-, so neither stream may
    // echo any of them.
    QVERIFY(!r.out.contains(QLatin1String("Zq-")) && !r.err.contains(QLatin1String("Zq-")));
    // Every failure must end within 8 s, well inside runCli's 20 s limit, so a slow failure path
    // shows up here.
    QVERIFY(timer.elapsed() < 8000);
}

void tst_RobotCli::timeOutWhenTheServerStaysSilent()
{
    // The kernel completes the connection; nobody ever answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer timer;
    timer.start();
    // The client waits for the server to ask for the password, and that request is what times out
    // after 400 ms, with exit code 4.
    const CliResult r = runCli({"--port", QString::number(silent.serverPort()), "--timeout", "400", "settings"});
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.err.contains(QLatin1String("did not ask for a password within 400 ms")), qPrintable(r.err));
    QVERIFY(timer.elapsed() < 5000);
}

void tst_RobotCli::serverAtItsLimitIsNamed()
{
    Simulator sim;
    // With a limit of 0 the client sees the connection closed before any greeting. The message
    // must blame the limit and must not suggest the mode.
    QVERIFY(sim.start({"--limit", "0"}));
    const CliResult r = runCli(portArgs(sim) + QStringList{"settings"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QLatin1String("closed the connection before sending anything")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("connection limit")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("see --mode")), qPrintable(r.err));
}

void tst_RobotCli::deviceCheckMovesNothing()
{
    Simulator sim;
    QVERIFY(sim.start());
    // sensor:1 names a servo port, so the device check refuses the whole run with exit code 2
    // before move:1:200 is sent.
    QCOMPARE(runCli(portArgs(sim) + QStringList{"move:1:200", "sensor:1"}).exitCode, 2);
    // The refused run sent nothing; the table is read once per run.
    const CliResult r = runCli(portArgs(sim) + QStringList{"speed:1:0", "move:1:200", "servo-pos:1", "servo-pos:1", "sensor:7"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // After speed 0 both reads give 200.
    QCOMPARE(r.out.count(QLatin1String("servo 1 position: 200")), 2);
    // One settings request per run, two runs in total, even though the second run makes five
    // requests.
    QTRY_COMPARE(sim.log().count(QLatin1String("settings requested")), 2);
    // No move to 0 in the log, which confirms that the refused sensor read on the servo port never
    // went out.
    QVERIFY(!sim.log().contains(QLatin1String("move to 0")));
}

void tst_RobotCli::watchPrintsEventsUntilSignalled()
{
    Simulator sim;
    QVERIFY(sim.start());
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(RobotPassword));
    // RunningCli takes its environment as given, so the password is inserted here.
    RunningCli cli(portArgs(sim) + QStringList{"--watch", "servo-pos:4"}, env);
    QByteArray out;
    // Output accumulates across retries, because the whole condition runs again on every poll.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("event PortDataArrived: 128"), 5000);
    QVERIFY(out.contains("event PasswordVerified: Password Verified"));
    QVERIFY(out.contains("event DataArrived: cr1-4--128--"));
    QVERIFY(out.contains("servo 4 position: 128"));
    // The 200 ms wait shows that --watch keeps the process alive after its last request.
    QTest::qWait(200);
    QCOMPARE(cli.state(), QProcess::Running); // stays connected after its requests
    // terminate sends SIGTERM, which the client must treat as a normal stop with exit code 0.
    cli.terminate();
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
}

void tst_RobotCli::statsSayWhenNoRoundTripWasMeasured()
{
    Simulator sim;
    QVERIFY(sim.start());
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(RobotPassword));
    // No request and no device check: nothing is sent after the password, so no round trip can be
    // measured.
    RunningCli cli(portArgs(sim) + QStringList{"--watch", "--stats", "--no-device-check"}, env);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("event PasswordVerified"), 5000);
    cli.terminate();
    QVERIFY(cli.waitForFinished(5000));
    // A final read after exit picks up the stats line printed on shutdown.
    out += cli.readAllStandardOutput();
    QVERIFY2(out.trimmed().endsWith("0 replies, 0 time-outs, 0 reconnects, no round trip measured"), out.constData());
}

// ---------------------------------------------------------------------------
// Management channel, joystick and settings files

void tst_RobotCli::watchReconnectsAfterADrop()
{
    Simulator sim;
    // --drop-after 1 makes the simulator close the connection after one command.
    QVERIFY(sim.start({"--drop-after", "1"}));
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(RobotPassword));
    RunningCli cli(portArgs(sim) + QStringList{"--watch", "--reconnect", "--stats", "--json", "--no-device-check", "servo-pos:4"},
                   env);
    QByteArray out;
    // The simulator closes after the servo read; the client says so, waits
    // its first back-off and passes the password exchange again.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count("\"name\":\"PasswordVerified\"") == 2, 10000);
    QVERIFY(out.contains("\"attempt\":1"));
    QVERIFY(out.contains("\"event\":\"reconnecting\""));
    QTRY_VERIFY(sim.log().contains(QLatin1String("closing after 1 commands")));
    cli.terminate();
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitCode(), 0);
    out += cli.readAllStandardOutput();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // The stats object is the last line of output, written after terminate.
    const QJsonObject stats = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(stats.value("event").toString(), QStringLiteral("stats"));
    // One reconnect, matching the two PasswordVerified events counted above.
    QCOMPARE(stats.value("reconnects").toInt(), 1);
    QCOMPARE(stats.value("repliesReceived").toInt(), 1);
    QVERIFY(stats.value("lastRoundTripMs").toInt() >= 0);
}

void tst_RobotCli::watchKeepsTryingWhileTheServerIsDown()
{
    // The simulator is held in a unique_ptr so that reset() can kill it partway through the test
    // through its destructor.
    auto sim = std::make_unique<Simulator>();
    QVERIFY(sim->start());
    // The second simulator must come up on these same ports, because the client keeps dialling the
    // one it was given.
    const QStringList ports{"--robot-port", QString::number(sim->robotPort), "--manager-port",
                            QString::number(sim->managerPort)};
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(RobotPassword));
    RunningCli cli(portArgs(*sim) + QStringList{"--watch", "--reconnect", "--json", "--no-device-check", "servo-pos:4"},
                   env);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"name\":\"PasswordVerified\""), 10000);

    // Attempts refused while nothing listens keep the client waiting for the next one.
    sim.reset();
    // attempt 3 shows that refused tries go on while nothing listens.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("\"attempt\":3"), 10000);
    QCOMPARE(cli.state(), QProcess::Running);

    Simulator again;
    // These ports follow start's own port-0 options on the command line, and the test expects the
    // simulator to listen on the given ports.
    QVERIFY(again.start(ports));
    // 15 s allows for the client's back-off between attempts.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count("\"name\":\"PasswordVerified\"") == 2, 15000);
    cli.terminate();
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitCode(), 0);
}

void tst_RobotCli::simulatorStallsAfterItsCommands()
{
    Simulator sim;
    // --stall-after 1 answers the first command and leaves later ones unanswered.
    QVERIFY(sim.start({"--stall-after", "1"}));
    const CliResult r = runCli(portArgs(sim) + QStringList{"--timeout", "500", "--no-device-check", "--stats",
                                                           "sensor:7", "sensor:8"});
    // The second sensor read times out after 500 ms, so the exit code is 4, but the stats are
    // still printed.
    QCOMPARE(r.exitCode, 4);
    QVERIFY2(r.out.contains(QLatin1String("sensor 7")), qPrintable(r.out));
    QVERIFY(r.out.contains(QLatin1String("1 replies, 0 time-outs, 0 reconnects")));
    QTRY_VERIFY(sim.log().contains(QLatin1String("command 2 left unanswered (stall after 1)")));
}

void tst_RobotCli::reconnectNeedsWatch()
{
    // There is no simulator here: the option check fails before any connection is tried.
    const CliResult r = runCli({"--reconnect", "settings"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.contains(QLatin1String("--reconnect needs --watch")));
}

void tst_RobotCli::managerRequests_data()
{
    QTest::addColumn<QString>("mode");
    // The same request sequence runs over a plain and a secured management channel.
    QTest::newRow("plain") << "plain";
    QTest::newRow("secured") << "secured";
}

void tst_RobotCli::managerRequests()
{
    QFETCH(QString, mode);
    Simulator sim;
    QVERIFY(sim.start({"--manager-mode", mode}));
    QTemporaryDir dir;
    QFile newPassword(dir.filePath(QStringLiteral("new.pw")));
    QVERIFY(newPassword.open(QIODevice::WriteOnly));
    // The newline after the new password is not kept, as the later login with the bare text shows.
    newPassword.write("Zq-changed\n");
    newPassword.close();

    const QStringList manager{"--manager-port", QString::number(sim.managerPort), "--manager-mode", mode};
    // The empty robot password leaves ROBOT_PASSWORD unset; only the management channel is used,
    // so only ManagerPassword is passed.
    const CliResult r = runCli(manager + QStringList{"manager-limit:3", "manager-script:1:go:now",
                                                     "manager-password:" + newPassword.fileName(), "manager-stop",
                                                     "manager-start"},
                               {}, ManagerPassword);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // "6 bytes" is the length of go:now, which shows that the colons after the script number stay
    // in the script text.
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("management channel 127.0.0.1:%1 (%2): password accepted").arg(sim.managerPort).arg(mode),
                          "manager: at most 3 robot clients", "manager: script 1 replaced (6 bytes)",
                          "manager: robot password changed", "manager: robot channel stopped",
                          "manager: robot channel started"}));

    // The server's log shows each change, and the changed password is the robot's now.
    QTRY_VERIFY(sim.log().contains(QLatin1String("manager #1: Startup: robot listener")));
    const QString log = sim.log();
    QVERIFY2(log.contains(QStringLiteral("manager #1: %1 connection").arg(mode)), qPrintable(log));
    for (const char *line : {"manager #1: password accepted", "manager #1: New Limit: at most 3 robot clients",
                             "manager #1: New Script1: 6 bytes", "manager #1: New Password: the robot password was changed",
                             "manager #1: Shutdown: robot listener stopped"})
        QVERIFY2(log.contains(QLatin1String(line)), line);
    // No Zq- text: neither the management password nor the new robot password reaches the log.
    QVERIFY(!log.contains(QLatin1String("Zq-")));
    // The robot port is taken from the Startup log line written after manager-start, not from
    // sim.robotPort.
    const quint16 robotPort = QRegularExpression(QStringLiteral("Startup: robot listener on port (\\d+)"))
                                  .match(log).captured(1).toUShort();
    // The old robot password now gives exit code 3, and the changed one gives 0.
    QCOMPARE(runCli({"--port", QString::number(robotPort), "sensor:7"}).exitCode, 3);
    QCOMPARE(runCli({"--port", QString::number(robotPort), "sensor:7"}, "Zq-changed").exitCode, 0);
}

void tst_RobotCli::managerWithWrongPassword()
{
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli({"--manager-port", QString::number(sim.managerPort), "manager-limit:2"}, {}, "wrong");
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QLatin1String("refused the password")), qPrintable(r.err));
    QTRY_VERIFY(sim.log().contains(QLatin1String("manager #1: password refused")));
    // After the refused password, the limit request must never have reached the server.
    QVERIFY(!sim.log().contains(QLatin1String("New Limit")));

    // No password at all: refused before anything is sent.
    const CliResult none = runCli({"--manager-port", QString::number(sim.managerPort), "manager-limit:2"}, {}, {});
    // With no management password at all, the client stops with exit code 2 and names the variable
    // to set.
    QCOMPARE(none.exitCode, 2);
    QVERIFY2(none.err.contains(QLatin1String("ROBOT_MANAGER_PASSWORD")), qPrintable(none.err));
}

void tst_RobotCli::joystickPrintsChangesUntilSignalled()
{
    // A FIFO fed with joystick event records is joystick 1 of this folder.
    QTemporaryDir dir;
    const QByteArray device = QFile::encodeName(dir.filePath(QStringLiteral("js1")));
    // mkfifo creates a named pipe, which robot-cli opens as js1 through --joystick-folder.
    QCOMPARE(::mkfifo(device.constData(), 0600), 0);
    // O_RDWR with O_NONBLOCK lets the test open the FIFO before robot-cli has it open, and the
    // writes below do not block.
    const int fd = ::open(device.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closer = qScopeGuard([&] { ::close(fd); });
    // Writes one js_event record of the Linux joystick interface; it returns true only when the
    // whole record went in with one write.
    const auto event = [&](quint8 type, quint8 number, qint16 value) {
        js_event e{};
        e.type = type;
        e.number = number;
        e.value = value;
        return ::write(fd, &e, sizeof e) == ssize_t(sizeof e);
    };

    // No password needed: nothing is connected.
    RunningCli cli({"--joystick-folder", dir.path(), "joystick:1"}, baseEnvironment());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("joystick 1: watching"), 5000);
    // Button 0 is pressed. The idle axes print as 32768, which is a raw value of 0 shifted by
    // 32768.
    QVERIFY(event(JS_EVENT_BUTTON, 0, 1));
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("joystick 1: x 32768, y 32768, z 32768, button 1\n"), 5000);
    // Axis 0 at -32768 prints as x 0, because -32768 + 32768 = 0.
    QVERIFY(event(JS_EVENT_AXIS, 0, -32768));
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("joystick 1: x 0, y 32768, z 32768, button 1\n"), 5000);
    // SIGINT, as Ctrl+C sends it, must also end the watch with exit code 0.
    QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0);
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
}

void tst_RobotCli::joystickMissing()
{
    QTemporaryDir dir;
    // The folder is empty, so js0 cannot be read and the exit code is 1.
    const CliResult r = runCli({"--joystick-folder", dir.path(), "joystick"}, {});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no joystick 0: cannot read %1/js0").arg(dir.path())), qPrintable(r.err));
    QCOMPARE(runCli({"joystick", "settings"}, {}).exitCode, 2); // it must come last
}

void tst_RobotCli::settingsFileKeepsTheClient()
{
    Simulator sim;
    QVERIFY(sim.start({"--manager-mode", "plain"}));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("client.ini"));
    const CliResult saved = runCli({"--port", QString::number(sim.robotPort), "--manager-port", QString::number(sim.managerPort),
                                    "--manager-mode", "plain", "--save-settings", file, "manager-limit:4", "sensor:7"},
                                   RobotPassword, ManagerPassword);
    QVERIFY2(saved.exitCode == 0, qPrintable(saved.err));
    QVERIFY(saved.out.endsWith(QStringLiteral("settings saved to %1\n").arg(file)));
    // The saved file holds passwords, so the group and others get neither read nor write
    // permission.
    QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                         | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The file uses the key names checked here, with both passwords stored in it.
    QVERIFY(text.contains("[Tarvex]"));
    QVERIFY(text.contains("Password=" + RobotPassword));
    QVERIFY(text.contains("TCP_Manager_Password=" + ManagerPassword));
    QVERIFY(text.contains("TCP_Manager_Secure=false"));

    // Everything comes from the file now: no option, no password variable.
    const CliResult loaded = runCli({"--load-settings", file, "manager-limit:2", "servo-pos:1"}, {}, {});
    QVERIFY2(loaded.exitCode == 0, qPrintable(loaded.err));
    QVERIFY2(loaded.out.contains(QStringLiteral("connected to 127.0.0.1:%1 (plain), password accepted").arg(sim.robotPort)),
             qPrintable(loaded.out));
    // manager #2, because this is the simulator's second management connection.
    QTRY_VERIFY(sim.log().contains(QLatin1String("manager #2: New Limit: at most 2 robot clients")));
}

void tst_RobotCli::unusableSettingsFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bad.ini"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // New_Port1=40000 is refused, and the message names the entry by position and key.
    f.write("[Tarvex]\nRemotePort=4999\nNew_Port1=40000\n");
    f.close();
    const CliResult r = runCli({"--load-settings", file, "settings"}, {});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QLatin1String("entry 11 \"New_Port1\"")), qPrintable(r.err));
    const CliResult missing = runCli({"--load-settings", dir.filePath(QStringLiteral("none.ini")), "settings"}, {});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains(QLatin1String("no settings file")), qPrintable(missing.err));

    // A file that is not in INI form, or a directory, stops the run before
    // anything is sent, instead of loading the factory values.
    const QString binary = dir.filePath(QStringLiteral("picture.ini"));
    QFile b(binary);
    QVERIFY(b.open(QIODevice::WriteOnly));
    // The explicit size of 16 keeps the embedded zero bytes, which a plain C string would stop at.
    b.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    b.close();
    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    // A directory whose name ends in .ini.
    QVERIFY(QDir().mkdir(folder));
    for (const auto &[path, reason] : {std::pair{binary, "is not an INI file"}, std::pair{folder, "is a directory"}}) {
        const CliResult unusable = runCli({"--load-settings", path, "settings"}, {});
        QCOMPARE(unusable.exitCode, 2);
        QVERIFY2(unusable.err.contains(path) && unusable.err.contains(QLatin1String(reason)), qPrintable(unusable.err));
        // Nothing reaches stdout, not even a connection line.
        QVERIFY2(unusable.out.isEmpty(), qPrintable(unusable.out));
    }
}

// ---------------------------------------------------------------------------
// The simulator as a program

void tst_RobotCli::simulatorStopsCleanlyOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void tst_RobotCli::simulatorStopsCleanlyOnSignals()
{
    QFETCH(int, signalNumber);
    Simulator sim;
    QVERIFY(sim.start());
    // One session runs first, so the log holds robot #1 lines to check after the stop.
    QCOMPARE(runCli(portArgs(sim) + QStringList{"sensor:7"}).exitCode, 0);
    // kill() delivers the row's own signal, which is how SIGINT is covered as well as SIGTERM.
    QCOMPARE(::kill(pid_t(sim.process.processId()), signalNumber), 0);
    QVERIFY(sim.process.waitForFinished(5000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
    const QString log = sim.log();
    QVERIFY2(log.contains(QStringLiteral("signal %1 received: stopping\n").arg(signalNumber)), qPrintable(log));
    // stopped must be the very last line of the log.
    QVERIFY2(log.endsWith(QLatin1String("\nstopped\n")), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("robot #1: password accepted")));
    QVERIFY(log.contains(QLatin1String("robot #1: sensor 7: ")));
}

void tst_RobotCli::simulatorWarnsAboutBuiltInPasswords()
{
    Simulator sim;
    // With setPasswords false both simulator password variables stay unset, so the built-in
    // defaults apply.
    QVERIFY(sim.start({}, false));
    // The built-in password works, and is printed nowhere.
    const CliResult r = runCli(portArgs(sim) + QStringList{"settings"}, "kiwi1");
    QCOMPARE(r.exitCode, 0);
    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(5000));
    // The warnings go to stderr, apart from the log on stdout.
    const QString err = QString::fromLocal8Bit(sim.process.readAllStandardError());
    QVERIFY(err.contains(QLatin1String("warning: the robot password is the built-in default")));
    QVERIFY(err.contains(QLatin1String("warning: the management password is the built-in default")));
    QVERIFY(!err.contains(QLatin1String("kiwi")) && !sim.log().contains(QLatin1String("kiwi")));

    Simulator quiet;
    QVERIFY(quiet.start());
    quiet.process.terminate();
    QVERIFY(quiet.process.waitForFinished(5000));
    // With both passwords set, stderr stays empty, which ties the warnings to the defaults alone.
    QCOMPARE(quiet.process.readAllStandardError(), QByteArray());
}

void tst_RobotCli::simulatorOutlivesItsLogReader()
{
    // As "robot-simulator --robot-port 0 | head -1" does: the log goes into a
    // pipe whose reader leaves after the first line.
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, apart from the copy that dup2 puts on
    // stdout, which dup2 creates without that flag.
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    QProcess sim;
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_SIM_PASSWORD"), QString::fromLatin1(RobotPassword));
    env.insert(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD"), QStringLiteral("Zq-manager-pass"));
    sim.setProcessEnvironment(env);
    const int writeEnd = fds[1];
    // The modifier runs in the child after fork and before exec.
    sim.setChildProcessModifier([writeEnd] {
        ::dup2(writeEnd, STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL); // as a shell starts it; this process ignores it
    });
    sim.start(SimulatorPath, {"--robot-port", "0", "--manager-port", "0"});
    // Only once the child runs does the parent close its own write end, so that the child holds
    // the only writer.
    QVERIFY(sim.waitForStarted(5000));
    ::close(fds[1]);

    QByteArray first;
    char c = 0;
    // Reads one byte at a time until the first newline, then closes the read end, leaving the pipe
    // without a reader.
    while (!first.endsWith('\n') && ::read(fds[0], &c, 1) == 1)
        first.append(c);
    ::close(fds[0]);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("listening on robot port (\\d+)")).match(QString::fromLocal8Bit(first));
    QVERIFY2(m.hasMatch(), first.constData());
    const QStringList port{QStringLiteral("--port"), m.captured(1)};

    // Sessions make log lines, which now go nowhere; the server keeps serving.
    QCOMPARE(runCli(port + QStringList{"sensor:7"}).exitCode, 0);
    QCOMPARE(runCli(port + QStringList{"servo-pos:1"}).exitCode, 0);
    QCOMPARE(sim.state(), QProcess::Running);
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
}

void tst_RobotCli::simulatorRefusesOverlongPasswordTimeout()
{
    QProcess sim;
    // 99999999999 is above 2147483647, the largest signed 32-bit value, so the simulator exits
    // with code 2 before listening.
    sim.start(SimulatorPath, {"--robot-port", "0", "--manager-port", "0", "--password-timeout", "99999999999"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    const QByteArray err = sim.readAllStandardError();
    QVERIFY2(err.contains("--password-timeout takes at most 2147483647 ms"), err.constData());
}

void tst_RobotCli::helpTexts()
{
    const CliResult cli = runCli({"--help"});
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(cli.out.contains(QLatin1String("Examples:")));
    QVERIFY(cli.out.contains(QLatin1String("ROBOT_PASSWORD")));
    QVERIFY(cli.out.contains(QLatin1String("--no-device-check")));
    // The options first, then the requests, each at the start of its own line;
    // nothing runs past 80 columns.
    QVERIFY(cli.out.indexOf(QLatin1String("\nOptions:\n")) < cli.out.indexOf(QLatin1String("\nRequests:\n")));
    for (const char *request : {"settings", "servo-pos:PORT", "multi-move:BOARD:FIRST:P1,P2,...\n",
                                "update-settings:PORT/BOARD/TYPE,...\n", "extra-image ", "wait:MS ",
                                "image:RES[:PACKET[:COMPRESSION[:COLOUR]]]\n"})
        QVERIFY2(cli.out.contains(QLatin1String("\n  ") + QLatin1String(request)), request);
    for (const QString &line : cli.out.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80 || line.startsWith(QLatin1String("Usage:")), qPrintable(line));
    // An exit status whose text wraps continues under its text, not under its number.
    const qsizetype status2 = cli.out.indexOf(QLatin1String("\n  2    bad argument"));
    QVERIFY(status2 >= 0);
    // Takes the first 8 characters of the line after the exit-status 2 line. The text in "  2
    // bad" starts at column 7, so the wrapped line must begin with exactly 7 spaces.
    const QString continued = cli.out.mid(cli.out.indexOf(QLatin1Char('\n'), status2 + 1) + 1, 8);
    QVERIFY2(continued.startsWith(QString(7, QLatin1Char(' '))) && continued.at(7) != QLatin1Char(' '),
             qPrintable(continued));

    QProcess sim;
    // The simulator's help must name its port option, its password variable and examples.
    sim.start(SimulatorPath, {"--help"});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray text = sim.readAllStandardOutput();
    QVERIFY(text.contains("--robot-port") && text.contains("ROBOT_SIM_PASSWORD") && text.contains("Examples:"));
}

// Runs with a QCoreApplication, which gives QProcess and the QTRY_ macros the event loop they
// need.
QTEST_GUILESS_MAIN(tst_RobotCli)
#include "tst_robotcli.moc"
