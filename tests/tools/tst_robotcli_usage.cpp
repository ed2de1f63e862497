// robot-cli as a new user meets it, against the simulator: requests to the
// wrong device, detection with its own options, the JSON lines, saved
// settings, and the README's examples as written.

#include "clitestsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace clitest;

// Runs robot-cli as a separate process, mostly against a freshly started simulator, and checks
// what a user would see: exit status, standard error, text or --json output, files written, and
// the simulator's log of what reached the robot. Requests are checked against the robot's device
// table before anything is sent. Tests expecting an early refusal point robot-cli at a closed
// port, where a connection attempt would show. Other tests cover detection options, archive names,
// timestamps, settings files saved and loaded, the README's command lines, and the progress bar
// drawn on a pseudo-terminal.
class tst_RobotCliUsage : public QObject
{
    Q_OBJECT

private slots:
    void writesToTheWrongDeviceAreRefused_data();
    void writesToTheWrongDeviceAreRefused();
    void deviceTableIsReadOncePerRun_data();
    void deviceTableIsReadOncePerRun();
    void detectionFindsTheMovedObject_data();
    void detectionFindsTheMovedObject();
    void runsThatCannotWorkAreRefusedBeforeConnecting_data();
    void runsThatCannotWorkAreRefusedBeforeConnecting();
    void archiveKeepsTheReferencePicture();
    void jsonLinesAllHaveOneShape();
    void timestampsStartTextLines();
    void savedSettingsKeepWhatTheRunSet();
    void settingsFilesThatCannotServe_data();
    void settingsFilesThatCannotServe();
    void readmeExamplesRunAsWritten();
    void progressBarRedrawsAtMostTenTimesASecond();
};

// A switch command on a servo's port moves the servo; a move on a sensor's
// port or on no device does nothing. Each is refused before anything is sent.
void tst_RobotCliUsage::writesToTheWrongDeviceAreRefused_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("message");

    QTest::newRow("switch on a servo") << QStringList{"switch-on:1"}
                                       << "switch-on:1: port 1 holds a servo, not a switch: refused, as a switch "
                                          "command there moves the servo";
    QTest::newRow("switch off a sensor") << QStringList{"switch-off:7"} << "port 7 holds a sensor, not a switch";
    QTest::newRow("move a sensor") << QStringList{"move:7:100"} << "move:7:100: port 7 holds a sensor, not a servo";
    QTest::newRow("move nothing") << QStringList{"move:42:10"} << "the robot's device table has no servo on port 42";
    QTest::newRow("speed of a switch") << QStringList{"speed:5:10"} << "port 5 holds a switch, not a servo";
    // multi-move:1:3:10,20 asks for two servos starting at servo 3 on board 1. Counted from 0,
    // board 1's four servos run 0 to 3, so servo 4 is missing.
    QTest::newRow("multi-move past the board's servos")
        << QStringList{"multi-move:1:3:10,20"}
        << "board 1 has 4 servos (on ports 1, 2, 3, 4), so servos 3 to 4 (counted from 0) are not all there";
    // Board 2 has no servos at all, so even one value starting at 0 is refused.
    QTest::newRow("multi-move on a board without servos")
        << QStringList{"multi-move:2:0:10"} << "board 2 has 0 servos, so servos 0 to 0";
    // move:1:200 and switch-on:5 are valid, yet nothing goes out, because every request is checked
    // before the first is sent.
    QTest::newRow("a late refusal stops the whole run")
        << QStringList{"move:1:200", "switch-on:5", "switch-on:1"} << "switch-on:1: port 1 holds a servo";
    // The table set by the update, with a servo only on port 9, is what later requests are checked
    // against, so port 1 no longer has a servo.
    QTest::newRow("the table of an update counts")
        << QStringList{"update-settings:9/1/servo", "move:1:10"} << "the robot's device table has no servo on port 1";
}

void tst_RobotCliUsage::writesToTheWrongDeviceAreRefused()
{
    QFETCH(QStringList, requests);
    QFETCH(QString, message);
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli(portArgs(sim) + requests);
    // Every refusal gives status 2, and its message must also say nothing was sent.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("; nothing was sent")), qPrintable(r.err));
    // "move to" and ": on" are how move and switch results print, so neither may appear.
    QVERIFY2(!r.out.contains(QLatin1String("move to")) && !r.out.contains(QLatin1String(": on")), qPrintable(r.out));
    // Only the connection and, at most, the table read reached the robot.
    QTRY_VERIFY(sim.log().contains(QLatin1String("robot #1: disconnected")));
    const QString log = sim.log();
    // None of these command words may reach the simulator's log, whichever request the row
    // refused.
    for (const char *command : {"move", "switch", "speed", "multi-servo", "settings updated"})
        QVERIFY2(!log.contains(QLatin1String(command)), qPrintable(log));
}

void tst_RobotCliUsage::deviceTableIsReadOncePerRun_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("expected"); // lines after the connection line
    QTest::addColumn<int>("tableReads");

    // The device check reads the table once, and the settings request prints that same read
    // instead of asking again, so the log counts one request.
    QTest::newRow("a settings request uses the check's read")
        << QStringList{"settings", "switch-on:5", "move:1:10"}
        << QStringList{"settings: 8 devices", "  device 1: Servo on port 1, board 1", "  device 2: Servo on port 2, board 1",
                       "  device 3: Servo on port 3, board 1", "  device 4: Servo on port 4, board 1",
                       "  device 5: Switch on port 5, board 1", "  device 6: Switch on port 6, board 1",
                       "  device 7: Sensor on port 7, board 1", "  device 8: Sensor on port 8, board 1",
                       "switch 5: on", "servo 1: move to 10"}
        << 1;
    // The update itself gives the client the table to check against, so the robot is never asked
    // for its settings.
    QTest::newRow("an update gives the table without a read")
        << QStringList{"update-settings:9/1/servo,3/1/switch", "move:9:10", "switch-off:3"}
        << QStringList{"settings update: 2 devices", "servo 9: move to 10", "switch 3: off"} << 0;
}

void tst_RobotCliUsage::deviceTableIsReadOncePerRun()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, expected);
    QFETCH(int, tableReads);
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli(portArgs(sim) + requests);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The connection line carries the port, so it is dropped before comparing.
    lines.removeFirst();
    QCOMPARE(lines, expected);
    QTRY_VERIFY(sim.log().contains(QLatin1String("robot #1: disconnected")));
    // Counts how often the robot was asked for its table, once the log is known complete through
    // the disconnection line.
    QCOMPARE(sim.log().count(QLatin1String("settings requested")), tableReads);
}

// servo 1 at 128 puts the simulator's object in the middle of the picture;
// at 20 it covers most of the second column of an 8 x 8 grid, rows 3 and 4
// (y 180 to 300 of 480), and parts of its neighbours.
void tst_RobotCliUsage::detectionFindsTheMovedObject_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("compression");
    QTest::addColumn<int>("x");        // -1: nothing detected
    QTest::addColumn<QList<int>>("ys"); // the rows the object's centre lies between

    // In the 8-row grid, rows 3 and 4 are the 60-pixel bands y 180 to 300. The object's centre at
    // y 240 sits on their border, so either row may be reported.
    QTest::newRow("defaults, bitmap") << QStringList{} << "0" << 1 << QList<int>{3, 4};
    QTest::newRow("defaults, JPEG") << QStringList{} << "5" << 1 << QList<int>{3, 4};
    // With 16 x 16 sectors of 40 x 30 pixels, the same spot becomes column 2, and the centre at y
    // 240 falls between rows 7 and 8.
    QTest::newRow("a 16 x 16 grid") << QStringList{"--detect-grid", "16x16"} << "0" << 2 << QList<int>{7, 8};
    // Levels from 200 lie above the object's change, so no sector is flagged, detect_x is -1 and
    // detected is not positive.
    QTest::newRow("levels above the object's contrast")
        << QStringList{"--detect-levels", "200:255"} << "0" << -1 << QList<int>{-1};
}

void tst_RobotCliUsage::detectionFindsTheMovedObject()
{
    QFETCH(QStringList, options);
    QFETCH(QString, compression);
    QFETCH(int, x);
    QFETCH(QList<int>, ys);
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start());
    // The reference image and the detection share resolution 7, 2048-byte frames and the row's
    // compression.
    const QString res = QStringLiteral("7:2048:") + compression;
    const CliResult r = runCli(portArgs(sim) + options
                               + QStringList{"--json", "--image-dir", dir.path(), "image:" + res, "move:1:20", "wait:1500",
                                             "detect-image:" + res});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // The detection's result is the last output line.
    const QJsonObject detection =
        QJsonDocument::fromJson(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last().toUtf8()).object();
    QCOMPARE(detection.value("request").toString(), QStringLiteral("detect-image"));
    QCOMPARE(detection.value("detect_x").toInt(), x);
    QVERIFY2(ys.contains(detection.value("detect_y").toInt()), qPrintable(r.out));
    // A detection count above zero is expected exactly when a column is expected.
    QCOMPARE(detection.value("detected").toInt() > 0, x >= 0);
}

// Refused with exit status 2 and a message that says what fits, before any
// connection: nothing listens on the port.
void tst_RobotCliUsage::runsThatCannotWorkAreRefusedBeforeConnecting_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("message");

    // settings yields no image, so rotate has nothing to turn.
    QTest::newRow("rotate without an image")
        << QStringList{"settings", "rotate:90"} << "rotate:90: there is no image to work on";
    // Order counts: the zoom comes before the image it would need.
    QTest::newRow("zoom before its image") << QStringList{"zoom:1:1", "image:7"} << "zoom:1:1: there is no image to work on";
    // zoom:3:1:4 asks for region X 3 with ZOOM 4, a factor of 2, whose 2 x 2 grid has only X 1 and
    // 2.
    QTest::newRow("zoom region beyond its grid")
        << QStringList{"image:7", "zoom:3:1:4"} << "zooming by 2 divides the picture into 2 x 2 regions, so X and Y run from 1 to 2";
    // ZOOM 9 is a factor of 3. 480 divides by 3 but 640 does not, so the message lists the values
    // that fit, 4 and 16.
    QTest::newRow("zoom factor that does not divide the picture")
        << QStringList{"image:7", "zoom:1:1:9"}
        << "zooming by 3 needs a picture whose width and height it divides, and 640x480 is not one; ZOOM values that "
           "fit it: 4 (by 2), 16 (by 4)";
    // Resolution 8 is larger than 640x480, so its JPEG is not turned into the bitmap zoom needs.
    QTest::newRow("zoom on a JPEG the control does not convert")
        << QStringList{"image:8:2048:5", "zoom:1:1"} << "zoom:1:1 works on a bitmap, and a JPEG is turned into one only up to 640x480";
}

void tst_RobotCliUsage::runsThatCannotWorkAreRefusedBeforeConnecting()
{
    QFETCH(QStringList, requests);
    QFETCH(QString, message);
    // Nothing listens on closedPort. A refusal after a connection attempt would mention connection
    // refused, which the last check rules out.
    const CliResult r = runCli(QStringList{"--port", QString::number(closedPort())} + requests);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("connection refused")), qPrintable(r.err));
}

// Pictures in quick succession keep a file each under the control's archive
// names (which carry the second): the detection's reference is not overwritten.
void tst_RobotCliUsage::archiveKeepsTheReferencePicture()
{
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.start());
    // The three pictures are taken in quick succession under --archive names and must still land
    // in three separate files.
    const CliResult r = runCli(portArgs(sim)
                               + QStringList{"--json", "--archive", "--image-dir", dir.path(), "image:1", "image:1", "detect-image:1"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A connection line and one line per picture request.
    QCOMPARE(lines.size(), 4);
    const QRegularExpression archived(QStringLiteral("^image_\\d{12}\\.bmp$"));
    QSet<QString> files;
    for (int i = 1; i < 4; ++i) {
        const QString file = QJsonDocument::fromJson(lines[i].toUtf8()).object().value("file").toString();
        QVERIFY2(archived.match(QFileInfo(file).fileName()).hasMatch(), qPrintable(file));
        QVERIFY(QFileInfo::exists(file));
        files.insert(file);
    }
    // Three distinct paths show the reference the detection compares against was not overwritten
    // by a later picture.
    QCOMPARE(files.size(), 3);
}

// With --json every line of standard output is an object with an "event":
// both connections under one name, each result with the request it answers,
// one spelling of device types, and the error that ends the run.
void tst_RobotCliUsage::jsonLinesAllHaveOneShape()
{
    Simulator sim;
    // The manager channel is plain here, so manager-limit needs no TLS.
    QVERIFY(sim.start({"--manager-mode", "plain"}));
    // --no-device-check lets servo-pos:42 be sent although the table has nothing on port 42. Its
    // result carries no value, and the run ends with status 5.
    const CliResult r = runCli(portArgs(sim)
                                   + QStringList{"--json", "--timestamps", "--no-device-check", "--manager-port",
                                                 QString::number(sim.managerPort), "--manager-mode", "plain",
                                                 "manager-limit:3", "settings", "update-settings:1/1/servo,9/1/sensor",
                                                 "settings", "servo-pos:42"},
                               RobotPassword, ManagerPassword);
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains(QLatin1String("carried no value")), qPrintable(r.err));
    QList<QJsonObject> objects;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        // --timestamps adds a time field to every JSON object, and every line must be an object
        // with an event.
        QVERIFY2(doc.isObject() && doc.object().contains("event") && doc.object().contains("time"), qPrintable(line));
        objects.append(doc.object());
    }
    // Seven objects: two connections, four results and the closing error.
    QCOMPARE(objects.size(), 7);
    // The manager channel connects first, before the robot.
    QCOMPARE(objects[0].value("event").toString(), QStringLiteral("connected"));
    QCOMPARE(objects[0].value("channel").toString(), QStringLiteral("manager"));
    QCOMPARE(objects[1].value("event").toString(), QStringLiteral("connected"));
    QCOMPARE(objects[1].value("channel").toString(), QStringLiteral("robot"));
    QCOMPARE(objects[1].value("port").toInt(), int(sim.robotPort));
    for (int i : {2, 3, 4, 5}) {
        QCOMPARE(objects[i].value("event").toString(), QStringLiteral("result"));
        QVERIFY(objects[i].value("argument").toString().startsWith(objects[i].value("request").toString()));
    }
    QCOMPARE(objects[2].value("limit").toInt(), 3);
    // The first settings request shows the robot's own table, in which device 1 is a servo.
    QCOMPARE(objects[3].value("devices").toArray().at(0).toObject().value("type").toString(), QStringLiteral("servo"));
    QCOMPARE(objects[4].value("devices").toArray().at(1).toObject().value("type").toString(), QStringLiteral("sensor"));
    // The second settings request reads back the updated table, whose second device is the sensor
    // on port 9.
    QCOMPARE(objects[5].value("devices").toArray().at(1).toObject().value("type").toString(), QStringLiteral("sensor"));
    QCOMPARE(objects[5].value("devices").toArray().at(1).toObject().value("port").toInt(), 9);
    // The error that ends the run is itself a JSON line on standard output, with the same status
    // the process returns.
    QCOMPARE(objects[6].value("event").toString(), QStringLiteral("error"));
    QCOMPARE(objects[6].value("exit_status").toInt(), 5);
    QVERIFY(objects[6].value("message").toString().contains(QLatin1String("servo-pos:42 carried no value")));
}

void tst_RobotCliUsage::timestampsStartTextLines()
{
    Simulator sim;
    QVERIFY(sim.start());
    const CliResult r = runCli(portArgs(sim) + QStringList{"--timestamps", "sensor:7"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // Each text line starts with a date and a time to the millisecond, then a space, then the
    // usual text.
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (connected to|sensor 7: )"));
    for (const QString &line : lines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
}

// The file is written after the requests: the device table of an update and
// the joystick folder are kept, and the image folder only when it was given.
void tst_RobotCliUsage::savedSettingsKeepWhatTheRunSet()
{
    Simulator sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("client.ini"));
    const QString joysticks = dir.filePath(QStringLiteral("sticks"));
    // Saving happens after the requests, so the one-device table set by update-settings:9/2/sensor
    // is what gets written.
    const CliResult saved = runCli(portArgs(sim) + QStringList{"--save-settings", file, "--joystick-folder", joysticks,
                                                               "update-settings:9/2/sensor"});
    QVERIFY2(saved.exitCode == 0, qPrintable(saved.err));
    QVERIFY(saved.out.endsWith(QStringLiteral("settings saved to %1\n").arg(file)));
    QSettings ini(file, QSettings::IniFormat);
    // The update's first device comes back under the numbered entries with the 9 and the 2 from
    // the request.
    QCOMPARE(ini.value("Tarvex/New_Port1").toInt(), 9);
    QCOMPARE(ini.value("Tarvex/New_Dev1").toInt(), 2);
    QCOMPARE(ini.value("robot-cli/JoystickFolder").toString(), joysticks);
    // No --image-dir was given, so the image folder entry must be absent or still ./.
    QVERIFY2(ini.value("Tarvex/ImageFilePath", "./").toString() == QLatin1String("./"),
             qPrintable(ini.value("Tarvex/ImageFilePath").toString()));

    // Loaded again: the joystick folder comes back.
    const CliResult joystick = runCli({"--load-settings", file, "joystick:3"}, {});
    QCOMPARE(joystick.exitCode, 1);
    QVERIFY2(joystick.err.contains(QStringLiteral("cannot read %1/js3").arg(joysticks)), qPrintable(joystick.err));

    // A folder given is kept.
    const CliResult withFolder = runCli(portArgs(sim) + QStringList{"--save-settings", file, "--image-dir", dir.path(), "settings"});
    QVERIFY2(withFolder.exitCode == 0, qPrintable(withFolder.err));
    QCOMPARE(QSettings(file, QSettings::IniFormat).value("Tarvex/ImageFilePath").toString(), dir.path());
}

void tst_RobotCliUsage::settingsFilesThatCannotServe_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: none written
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the settings file
    QTest::addColumn<QString>("message");

    // DIR stands for the temporary folder, and a failed save must not create the missing
    // subfolder, as the last check shows.
    QTest::newRow("save into a missing folder")
        << QByteArray() << QStringList{"--save-settings", "DIR/missing/client.ini", "settings"} << "does not exist";
    // Ports read from a settings file must lie in 1 to 65535, and 0 and 70000 both fall outside
    // it.
    QTest::newRow("robot port 0")
        << QByteArray("[Tarvex]\nRemotePort=0\n") << QStringList{"--load-settings", "FILE", "settings"}
        << "entry \"RemotePort\" holds 0, not a port from 1 to 65535";
    QTest::newRow("manager port beyond 65535")
        << QByteArray("[Tarvex]\nTCP_Manager_Port=70000\n") << QStringList{"--load-settings", "FILE", "manager-stop"}
        << "entry \"TCP_Manager_Port\" holds 70000, not a port from 1 to 65535";
}

void tst_RobotCliUsage::settingsFilesThatCannotServe()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("client.ini"));
    // An empty contents cell means no file is written, as in the row that only saves.
    if (!contents.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    // The placeholders in the row's arguments become real paths.
    arguments.replaceInStrings(QStringLiteral("FILE"), file).replaceInStrings(QStringLiteral("DIR"), dir.path());
    const CliResult r = runCli(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refused run leaves no missing folder behind.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

// The README's examples of both programs, as written: its exports, the
// simulator started with them (on free ports, which the runs are told), and
// each robot-cli line with /tmp standing for a folder of this test.
void tst_RobotCliUsage::readmeExamplesRunAsWritten()
{
    QFile readme(QStringLiteral(README_PATH));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    QProcessEnvironment exported;
    QList<QStringList> runs;
    // Each README line is trimmed and split on spaces. Export lines add NAME=value pairs to one
    // environment, and any line running robot-cli becomes one run.
    while (!readme.atEnd()) {
        const QString line = QString::fromUtf8(readme.readLine()).trimmed();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("export")) {
            for (const QString &assignment : words.mid(1))
                exported.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        } else if (line.contains(QLatin1String("./build/cli/robot-cli "))) {
            runs.append(words);
        }
    }
    // At least four runs and the manager password export must be found, so a README that no longer
    // parses this way fails here.
    QVERIFY(runs.size() >= 4);
    QVERIFY(exported.contains(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD")));

    Simulator sim;
    // The exported variables also go into the simulator's environment, so both sides see the same
    // values.
    QVERIFY(sim.start({}, false, exported));
    QTemporaryDir dir;
    for (QStringList words : runs) {
        QProcessEnvironment env = baseEnvironment();
        env.insert(exported);
        // Leading NAME=value words set variables for that run only, as they would in a shell.
        while (!words.isEmpty() && words.first().contains(QLatin1Char('='))) {
            const QString assignment = words.takeFirst();
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        }
        QCOMPARE(words.takeFirst(), QStringLiteral("./build/cli/robot-cli"));
        // Only a word that is exactly /tmp is replaced, and paths below /tmp are left alone.
        words.replaceInStrings(QRegularExpression(QStringLiteral("^/tmp$")), dir.path());
        QProcess cli;
        cli.setProcessEnvironment(env);
        // The free ports come first, and the README's own words follow unchanged.
        cli.start(CliPath, QStringList{"--port", QString::number(sim.robotPort), "--manager-port",
                                       QString::number(sim.managerPort)} + words);
        QVERIFY(cli.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
        QVERIFY2(cli.exitCode() == 0, qPrintable(words.join(' ') + ": " + cli.readAllStandardError()));
        // The camera example's output, as the README shows it.
        if (words.contains(QLatin1String("detect-image:7")))
            QVERIFY2(out.contains(QLatin1String("  detection: sector 1,3, largest change ")), qPrintable(out));
    }
}

// A 1600x1200 bitmap in 2048-byte frames (2813 of them) to a terminal: the
// bar is redrawn at most every 100 ms, and shows sizes, the rate and the time left.
void tst_RobotCliUsage::progressBarRedrawsAtMostTenTimesASecond()
{
    // A pseudo-terminal makes robot-cli's standard error a terminal, the case in which the bar is
    // drawn.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    const auto closeMaster = qScopeGuard([&] { ::close(master); });
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    // The master is non-blocking, so the inner read loop stops when no output is waiting instead
    // of hanging.
    QVERIFY(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(terminal >= 0);
    const auto closeTerminal = qScopeGuard([&] { ::close(terminal); });

    Simulator sim;
    QVERIFY(sim.start());
    QTemporaryDir dir;
    QProcess cli;
    QProcessEnvironment env = baseEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(RobotPassword));
    cli.setProcessEnvironment(env);
    // Only standard error goes to the terminal, and standard output stays with QProcess.
    cli.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
    QElapsedTimer clock;
    clock.start();
    cli.start(CliPath, portArgs(sim) + QStringList{"--image-dir", dir.path(), "image:17:2048:0"});
    QByteArray drawn;
    char buffer[4096];
    // Polls every 20 ms and drains the terminal each time. It keeps going after exit until
    // something has been drawn, and fails after 60 s.
    while (cli.state() != QProcess::NotRunning || drawn.isEmpty()) {
        cli.waitForFinished(20);
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            drawn.append(buffer, n);
        QVERIFY(clock.elapsed() < 60000);
    }
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(cli.exitCode(), 0);
    // Each redraw starts with a carriage return and '['. The limit is one per 100 ms plus two, so
    // a 3000 ms run may show at most 32.
    const qsizetype redraws = drawn.count("\r[");
    QVERIFY2(redraws >= 1 && redraws <= elapsed / 100 + 2,
             qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(redraws).arg(elapsed)));
    // 5.5 MiB is the whole 1600x1200 bitmap. The line must show a percentage, the bytes so far,
    // the rate and the seconds left.
    QVERIFY2(QRegularExpression(QStringLiteral("\\d+% [\\d.]+ (B|KiB|MiB) of 5\\.5 MiB, [\\d.]+ (B|KiB|MiB)/s, \\d+ s left"))
                 .match(QString::fromLatin1(drawn)).hasMatch(),
             drawn.right(200).constData());
}

QTEST_GUILESS_MAIN(tst_RobotCliUsage)
#include "tst_robotcli_usage.moc"
