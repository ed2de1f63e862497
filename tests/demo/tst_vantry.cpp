// The demo window driven by its own buttons, boxes and lists, offscreen,
// against the robot simulator on loopback.

#include "buttonscript.h"
#include "demofixture.h"
#include "displaybox.h"
#include "imageview.h"
#include "joysticksource.h"
#include "livefeed.h"
#include "statusline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace vantry;
using vantry::test::DemoFixture;

namespace {

// Joystick 0 of the test: a position the test sets, read by the control's poll.
class TestJoystick : public robotlink::JoystickSource
{
public:
    // The position is not owned: the test's local variable must outlive every poll, and the test
    // changes it between polls to move the stick.
    explicit TestJoystick(robotlink::JoystickPosition *position) : m_position(position) {}
    bool read(qint32 id, robotlink::JoystickPosition &position) override
    {
        // Only joystick 0 answers, so a poll of any other port reads nothing. The joystick test
        // relies on this when it checks that Joy Start moved the port to 0.
        if (id != 0)
            return false;
        // Copies the whole position each poll, so a test assignment between polls is seen as one
        // change.
        position = *m_position;
        return true;
    }

private:
    robotlink::JoystickPosition *m_position;
};

// Hours 00 to 23, minutes and seconds 00 to 59, each two digits: "23:59:59" matches, while
// "24:00:00" and "9:05:00" do not. Callers wrap it in their own anchors, so the pattern itself is
// unanchored.
QString timeStampPattern()
{
    return QStringLiteral("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");
}

} // namespace

class tst_Vantry : public QObject
{
    Q_OBJECT

private slots:
    void controlsOnLoad_data();
    void controlsOnLoad();
    void connectShowsTheExchange_data();
    void connectShowsTheExchange();
    void configFillsText2AndSend2CountsIt();
    void sensorAndServoReachTheRobot();
    void getImageShowsThePicture_data();
    void getImageShowsThePicture();
    void detectAfterServoMoveShowsTheSector();
    void zoomShowsTheZoomedPicture();
    void nonNumericEntriesCallNothing_data();
    void nonNumericEntriesCallNothing();
    void managerStopsAndStartsTheServer();
    void joystickShowsItsPosition();
    void checkBoxesAndRotationSetProperties_data();
    void checkBoxesAndRotationSetProperties();
    void liveRequestsUntilUnchecked();
    void liveNeedsAVerifiedConnection();
    void unreadablePictureLeavesImage1();
    void disconnectAndRejection();
    void scriptedStepsRunInOrder();
};

// Every control of the form under its name, with its caption or initial
// text; the lists with their items and selection.
void tst_Vantry::controlsOnLoad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    // Each row is named after its control. Items default to empty, since only the lists use them.
    const auto add = [](const char *name, const char *kind, const char *text, QStringList items = {}) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << QString::fromLatin1(text)
                            << items;
    };
    add("Command1", "button", "Sensor");
    add("Command2", "button", "Send2");
    add("Command3", "button", "Disconnect");
    add("Command4", "button", "Connect");
    add("Command5", "button", "Config");
    add("Command6", "button", "Servo");
    add("Command7", "button", "Manager Connect");
    add("Command8", "button", "Start Server");
    add("Command9", "button", "Stop Server");
    add("Command10", "button", "Manager DisConnect");
    add("Command11", "button", "Dummy");
    add("Command12", "button", "Joy Start");
    add("Command13", "button", "Joy Stop");
    add("Command14", "button", "Get Image");
    add("Command15", "button", "Detect Image");
    add("Command16", "button", "Zoom");
    add("Check1", "check", "Ack");
    add("Check2", "check", "Secure");
    add("Check3", "check", "Secure Manager");
    add("Check4", "check", "Jpeg to BMP");
    add("Check5", "check", "BMP Flip 180");
    add("Check6", "check", "JPG Flip 180");
    // Combo1 is compared by its current text, the first item.
    add("Combo1", "list", "1", {"1", "2", "3", "4", "5", "6"});
    // The current text "3" is index 1, the index the "selected on load" row of
    // getImageShowsThePicture uses.
    add("Combo2", "list", "3", {"1", "3", "5", "7", "8", "9", "16", "17"});
    add("Text2", "entry", "");
    add("Text15", "entry", "20");
    add("Text17", "entry", "1");
    add("Text18", "entry", "1");
    add("Text19", "entry", "4");
    add("Text22", "entry", "0");
    add("Text13", "display", "-1");
    add("Text14", "display", "-1");
    add("Text20", "display", "0");
    add("Text21", "display", "0");
    // These displays start empty, unlike Text13 and Text14 at "-1" and Text20 and Text21 at "0".
    for (const char *name : {"Text1", "Text5", "Text6", "Text7", "Text8", "Text9", "Text10", "Text11", "Text12",
                             "Text16"})
        add(name, "display", "");
    // Image1 is checked only for holding no picture; its text column is unused.
    add("Image1", "image", "");
}

void tst_Vantry::controlsOnLoad()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QStringList, items);

    DemoFixture f;
    QCOMPARE(f.form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Client Demo"));
    // Exactly one child control named Tarvex1, so the form does not create a second one.
    QCOMPARE(f.form->findChildren<Tarvex *>(QStringLiteral("Tarvex1")).size(), 1);

    QObject *control = f.form->findChild<QObject *>(name);
    QVERIFY2(control, qPrintable(name));
    if (kind == QLatin1String("button")) {
        auto *b = qobject_cast<QPushButton *>(control);
        QVERIFY(b);
        QCOMPARE(b->text(), text);
    } else if (kind == QLatin1String("check")) {
        auto *c = qobject_cast<QCheckBox *>(control);
        QVERIFY(c);
        QCOMPARE(c->text(), text);
    } else if (kind == QLatin1String("list")) {
        auto *c = qobject_cast<QComboBox *>(control);
        QVERIFY(c);
        QStringList shown;
        for (int i = 0; i < c->count(); ++i)
            shown.append(c->itemText(i));
        QCOMPARE(shown, items);
        QCOMPARE(c->currentText(), text);
    } else if (kind == QLatin1String("entry")) {
        auto *t = qobject_cast<QLineEdit *>(control);
        QVERIFY(t);
        // Entries must accept typing; displays are checked as DisplayBox instead.
        QVERIFY(!t->isReadOnly());
        QCOMPARE(t->text(), text);
    } else if (kind == QLatin1String("display")) {
        auto *d = qobject_cast<DisplayBox *>(control);
        QVERIFY(d);
        QCOMPARE(d->text(), text);
        // Both the stored text and the text drawn must match, so a display cannot show something
        // other than what it holds.
        QCOMPARE(d->shownText(), text);
    } else {
        auto *image = qobject_cast<ImageView *>(control);
        QVERIFY(image);
        QVERIFY(image->image().isNull());
    }
}

void tst_Vantry::connectShowsTheExchange_data()
{
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<bool>("ack");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("serverSecured");
    QTest::addColumn<QString>("connected");

    // The server's security and the boxes are chosen per row. The Dummy row runs against a secured
    // server because Dummy connects secured.
    QTest::newRow("Connect, plain") << "Command4" << false << false << false << "Connected";
    QTest::newRow("Connect, Ack") << "Command4" << true << false << false << "Connected";
    QTest::newRow("Connect, Secure") << "Command4" << false << true << true << "Valid Encryption";
    // Dummy connects acknowledged and secured whatever the boxes say.
    QTest::newRow("Dummy") << "Command11" << false << false << true << "Valid Encryption";
}

void tst_Vantry::connectShowsTheExchange()
{
    QFETCH(QString, buttonName);
    QFETCH(bool, ack);
    QFETCH(bool, secure);
    QFETCH(bool, serverSecured);
    QFETCH(QString, connected);

    // The simulator secures the robot channel only when the row asks for it.
    DemoFixture f(vantry::test::simulatorSettings(serverSecured));
    QVERIFY(f.started);
    f.form->findChild<QCheckBox *>(QStringLiteral("Check1"))->setChecked(ack);
    f.form->findChild<QCheckBox *>(QStringLiteral("Check2"))->setChecked(secure);
    f.click(qPrintable(buttonName));

    // The secured exchange can take longer than connectRobot's 5 s, hence 8 s.
    QTRY_COMPARE_WITH_TIMEOUT(f.shown(8), QStringLiteral("Password Verified"), 8000);
    const QRegularExpression connectionText(
        QStringLiteral("^%1 %2 for 127\\.0\\.0\\.1$").arg(timeStampPattern(), connected));
    QVERIFY2(connectionText.match(f.shown(1)).hasMatch(), qPrintable(f.shown(1)));

    Tarvex *t = f.form->tarvex();
    const bool dummy = buttonName == QLatin1String("Command11");
    // The port was chosen by the system, since the fixture listens on port 0; the form must have
    // passed the simulator's real port on.
    QCOMPARE(t->RemotePort(), qint32(f.server->robotPort()));
    QCOMPARE(t->RemoteIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(t->Password(), QStringLiteral("Zq-robot-word"));
    // A secured link is an acknowledged one.
    QCOMPARE(t->TCPAckClient(), dummy || ack || secure);
    QCOMPARE(t->TCPSecure(), dummy || secure);
    // Connect switches detection on; Dummy leaves it as it was.
    QCOMPARE(t->DetectObject(), !dummy);
    // linkState reads 2 once the password is verified. The disconnect tests see 0 after the link
    // drops.
    QCOMPARE(t->linkState(), qint16(2));
    QVERIFY2(f.form->findChild<StatusLine *>()->robotState().contains(QLatin1String("password verified")),
             qPrintable(f.form->findChild<StatusLine *>()->robotState()));
}

void tst_Vantry::configFillsText2AndSend2CountsIt()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    f.click("Command5");
    // The expected text is taken from the simulator's model, so the test follows whatever settings
    // the model holds.
    const QString expected = QString::fromLatin1(f.server->model().settingsReply());
    QTRY_COMPARE(f.shown(2), expected);
    // The raw reply and its length, as the data event gave them.
    QVERIFY2(f.shown(7).contains(expected), qPrintable(f.shown(7)));
    // Text12 holds the length of Text7: a 25-character reply shows "25".
    QCOMPARE(f.shown(12), QString::number(f.shown(7).size()));

    // Send2 reads Text2 back; the device count in the message comes from parsing that string.
    f.click("Command2");
    QCOMPARE(f.form->findChild<StatusLine *>()->message(),
             QStringLiteral("Send2: the settings string in Text2 holds 8 device(s)"));
}

void tst_Vantry::sensorAndServoReachTheRobot()
{
    DemoFixture f;
    // A robot with a servo on port 0 and a sensor on port 9, the ports the form's buttons use.
    const QByteArray records("\x01\x00\x00" "\x01\x01\x00" "\x01\x09\x02", 9);
    QString why;
    // The checksum byte is appended after the records. A rejected update fails the test with the
    // model's reason in why.
    QVERIFY2(f.server->model().applySettingsUpdate(records + char(robotsim::RobotModel::checksum(records)), &why),
             qPrintable(why));
    QVERIFY(f.connectRobot());

    f.click("Command1");
    QTRY_VERIFY(!f.shown(5).isEmpty());
    const int reading = f.shown(5).toInt();
    // The sensor reading must be a number within these bounds; a non-numeric Text5 gives 0 and
    // fails.
    QVERIFY2(reading >= 112 && reading <= 912, qPrintable(f.shown(5)));

    f.click("Command6");
    // 900 is beyond the servo's range, which the robot clamps.
    QTRY_COMPARE(f.server->model().servoTarget(0), robotsim::RobotModel::MaxPosition);
}

void tst_Vantry::getImageShowsThePicture_data()
{
    QTest::addColumn<int>("resolutionIndex");
    QTest::addColumn<QSize>("size");
    // Each row gives the Combo2 index and the picture size it should produce. Index 1 is "3",
    // index 3 is "7", and index 7 is "17" in the list {1,3,5,7,8,9,16,17}.
    QTest::newRow("code 3 (selected on load)") << 1 << QSize(160, 120);
    QTest::newRow("code 7") << 3 << QSize(640, 480);
    QTest::newRow("code 17") << 7 << QSize(1600, 1200);
}

void tst_Vantry::getImageShowsThePicture()
{
    QFETCH(int, resolutionIndex);
    QFETCH(QSize, size);

    DemoFixture f;
    QVERIFY(f.connectRobot());
    f.form->findChild<QComboBox *>(QStringLiteral("Combo2"))->setCurrentIndex(resolutionIndex);
    // The spies are made before the click, so no early signal is lost.
    QSignalSpy received(f.form->tarvex(), &Tarvex::ImageFileReceived);
    QSignalSpy chunks(f.form->tarvex(), &Tarvex::DataArrived);
    f.click("Command14");
    QVERIFY(received.wait(10000));

    // The last chunk, whole, however long; its length beside it.
    const QByteArray last = chunks.last().at(0).toByteArray();
    QCOMPARE(f.shown(7), QString::fromLatin1(last));
    QCOMPARE(f.shown(12), QString::number(last.size()));
    auto *image1 = f.form->findChild<ImageView *>(QStringLiteral("Image1"));
    const QString file = received.at(0).at(0).toString();
    QVERIFY2(QFile::exists(file), qPrintable(file));
    // The file is saved in the fixture's own temporary folder, the imageDir handed to the form.
    QCOMPARE(QFileInfo(file).absolutePath(), QDir(f.images.path()).absolutePath());
    QCOMPARE(image1->fileName(), file);
    QCOMPARE(image1->image().size(), size);
    // Scaled to fit, aspect ratio kept.
    const QRect shown = image1->pictureRect();
    QVERIFY(shown.width() <= image1->width() && shown.height() <= image1->height());
    QVERIFY(shown.width() == image1->width() || shown.height() == image1->height());
    // Aspect check by cross-multiplying: w*H must equal h*W. The allowed slack of W+H covers one
    // pixel of rounding in either scaled side; for 160x120 the slack is 280.
    QVERIFY(qAbs(shown.width() * size.height() - shown.height() * size.width()) <= size.width() + size.height());
    // The transfer's progress ended full.
    auto *progress = f.form->findChild<QProgressBar *>(QStringLiteral("ImageProgress"));
    // A maximum above 1 rules out a bar that merely reads full from being at its bounds.
    QVERIFY(progress->maximum() > 1);
    QCOMPARE(progress->value(), progress->maximum());
    // What the form painted is the picture, not the empty display.
    const QImage painted = image1->grab().toImage();
    // Either the centre of the picture differs from the corner pixel, or the picture starts at the
    // corner, in which case the corner is part of the picture and cannot stand for the empty
    // background.
    QVERIFY(painted.pixelColor(shown.center()) != painted.pixelColor(QPoint(0, 0))
            || shown.topLeft() == QPoint(0, 0));
}

void tst_Vantry::detectAfterServoMoveShowsTheSector()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    Tarvex *t = f.form->tarvex();
    // The camera's object follows servo 1: far left for the reference...
    t->ServoSpeed(1, 0);
    t->ServoMove(1, 0);
    QTRY_COMPARE(f.server->model().servoPosition(1), 0);
    // Detection sweeps bitmaps: the camera's JPEG is turned into one. At
    // 80 x 60 the object's brightness change lies between the thresholds.
    f.click("Check4");
    // Index 0 is "1", the 80 x 60 picture the comment above relies on.
    f.form->findChild<QComboBox *>(QStringLiteral("Combo2"))->setCurrentIndex(0);
    QSignalSpy received(t, &Tarvex::ImageFileReceived);
    f.click("Command14");
    QVERIFY(received.wait(10000));

    // ... far right for the comparison.
    t->ServoMove(1, 255);
    QTRY_COMPARE(f.server->model().servoPosition(1), 255);
    // The lower threshold set here must reach the control, which is checked after detection.
    f.entry(15)->setText(QStringLiteral("25"));
    QSignalSpy detected(t, &Tarvex::ImageDetectionArrived);
    f.click("Command15");
    QVERIFY(detected.wait(10000));

    QCOMPARE(t->Detect_Threshhold_Lower(), qint16(25));
    const QList<QVariant> args = detected.at(0);
    // The four displays mirror the four arguments of the detection signal in order: Text13,
    // Text14, Text20 and Text21.
    QCOMPARE(f.shown(13), QString::number(args.at(0).toInt()));
    QCOMPARE(f.shown(14), QString::number(args.at(1).toInt()));
    QCOMPARE(f.shown(20), QString::number(args.at(2).toInt()));
    QCOMPARE(f.shown(21), QString::number(args.at(3).toInt()));
    // The object left one side and appeared on the other: a sector changed.
    QVERIFY2(f.shown(13) != QLatin1String("-1"), qPrintable(f.shown(13)));
    QVERIFY(f.shown(21).toInt() > 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^%1$").arg(timeStampPattern())).match(f.shown(16)).hasMatch(),
             qPrintable(f.shown(16)));
}

void tst_Vantry::zoomShowsTheZoomedPicture()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    // The zoom works on bitmaps: the camera's JPEG is turned into one.
    f.click("Check4");
    // Index 3 is "7", the 640 x 480 picture.
    f.form->findChild<QComboBox *>(QStringLiteral("Combo2"))->setCurrentIndex(3);
    QSignalSpy received(f.form->tarvex(), &Tarvex::ImageFileReceived);
    f.click("Command14");
    QVERIFY(received.wait(10000));
    auto *image1 = f.form->findChild<ImageView *>(QStringLiteral("Image1"));
    const QImage before = image1->image();

    // These zoom settings are valid numbers, so a failure here lies in the zoom itself; the status
    // line's last error is printed if the signal never comes.
    f.entry(17)->setText(QStringLiteral("2"));
    f.entry(18)->setText(QStringLiteral("1"));
    QSignalSpy zoomed(f.form->tarvex(), &Tarvex::DigitalZoomCompleted);
    f.click("Command16");
    QTRY_VERIFY2(zoomed.size() == 1, qPrintable(f.form->findChild<StatusLine *>()->lastError()));
    QCOMPARE(image1->fileName(), zoomed.at(0).at(0).toString());
    QVERIFY(image1->fileName().endsWith(QLatin1String("CamOV528Zoom.bmp")));
    QVERIFY(!image1->image().isNull());
    // The zoomed picture replaces the original, so Image1 no longer holds the fetched frame.
    QVERIFY(image1->image() != before);
}

// A number box that holds no 16-bit number: its action calls nothing and the
// status line names the box.
void tst_Vantry::nonNumericEntriesCallNothing_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("buttonName");

    QTest::newRow("Text15 letters") << 15 << "abc" << "Command15";
    // 40000 exceeds 32767, the largest qint16, although it fits in an unsigned 16 bits.
    QTest::newRow("Text15 beyond 16 bits") << 15 << "40000" << "Command15";
    QTest::newRow("Text17 empty") << 17 << "" << "Command16";
    QTest::newRow("Text18 fraction") << 18 << "1.5" << "Command16";
    QTest::newRow("Text19 letters") << 19 << "four" << "Command16";
    // With no button, setting Text22 alone acts, since the rotation follows every change to that
    // box.
    QTest::newRow("Text22 letters") << 22 << "ninety" << "";
}

void tst_Vantry::nonNumericEntriesCallNothing()
{
    QFETCH(int, box);
    QFETCH(QString, entry);
    QFETCH(QString, buttonName);

    DemoFixture f;
    QVERIFY(f.connectRobot());
    // A picture is fetched first, so Detect and Zoom have an image to act on. If they call
    // nothing, it can only be because of the bad entry.
    f.form->findChild<QComboBox *>(QStringLiteral("Combo2"))->setCurrentIndex(3);
    QSignalSpy received(f.form->tarvex(), &Tarvex::ImageFileReceived);
    f.click("Command14");
    QVERIFY(received.wait(10000));

    Tarvex *t = f.form->tarvex();
    // The spies start after the fetch, so only what the bad entry causes is counted.
    QSignalSpy changes(t, &Tarvex::propertyChanged);
    QSignalSpy frames(t, &Tarvex::ImageFileIncomming);
    QSignalSpy zoomStatus(t, &Tarvex::DigitalZoomStatus);
    f.entry(box)->setText(entry);
    if (!buttonName.isEmpty())
        f.click(qPrintable(buttonName));
    // Allows 300 ms, several simulator pacing steps of 40 ms, for any request or signal that was
    // wrongly sent to show up.
    QTest::qWait(300);

    QCOMPARE(changes.size(), 0);
    QCOMPARE(frames.size(), 0);
    QCOMPARE(zoomStatus.size(), 0);
    // No reply is awaited, so no request went to the robot.
    QCOMPARE(t->pendingReply(), qint16(Tarvex::NoReply));
    const QString error = f.form->findChild<StatusLine *>()->lastError();
    // For example: Text15: "40000" is not a whole number. Only the start is compared, so the
    // message may continue.
    QVERIFY2(error.startsWith(QStringLiteral("Text%1: \"%2\" is not a whole number").arg(box).arg(entry)),
             qPrintable(error));
}

void tst_Vantry::managerStopsAndStartsTheServer()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    // The simulator's management channel is secured.
    f.form->findChild<QCheckBox *>(QStringLiteral("Check3"))->setChecked(true);
    f.click("Command7");
    QTRY_COMPARE_WITH_TIMEOUT(f.shown(9), QStringLiteral("Manager Validated"), 8000);
    QVERIFY(!f.shown(10).isEmpty());
    // The manager port and password come from the fixture's options, as it read them from the
    // simulator.
    QCOMPARE(f.form->tarvex()->TCP_Manager_Port(), qint32(f.server->managerPort()));
    QCOMPARE(f.form->tarvex()->TCP_Manager_Password(), QStringLiteral("Zq-manager-word"));
    QVERIFY(f.form->tarvex()->TCP_Manager_Secure());

    f.click("Command9");
    // The test waits on the server itself, then on the form, since the form learns of the closed
    // link only through events.
    QTRY_VERIFY(!f.server->robotListening());
    // The robot channel went down with the server's listener.
    QTRY_VERIFY(f.shown(8) != QLatin1String("Password Verified"));
    // The form keeps no link: state 0, the same as after Disconnect.
    QCOMPARE(f.form->tarvex()->linkState(), qint16(0));

    f.click("Command8");
    QTRY_VERIFY(f.server->robotListening());

    f.click("Command10");
    QVERIFY(f.form->findChild<StatusLine *>()->managerState().contains(QLatin1String("disconnected")));
}

void tst_Vantry::joystickShowsItsPosition()
{
    DemoFixture f;
    // Where the stick rests when polling starts; only changes are reported.
    robotlink::JoystickPosition position{32768, 32768, 32768, 0};
    // A port other than 0 is set first, so that the check below shows Joy Start chose port 0 and
    // TestJoystick is the one read.
    f.form->tarvex()->setJoystickPort(5);
    f.form->tarvex()->setJoystickSource(std::make_unique<TestJoystick>(&position));
    f.click("Command12");
    QCOMPARE(f.form->tarvex()->JoystickPort(), 0);
    position = {100, 200, 300, 0b1};
    // The display lists X, Y, Z and then a buttons value, comma separated.
    QTRY_COMPARE(f.shown(11), QStringLiteral("100, 200, 300, 1"));

    position = {65535, 0, 32768, 0b11000000};
    // The buttons value shown is the form's reading of the raw bits, not the bit pattern itself.
    QTRY_COMPARE(f.shown(11), QStringLiteral("65535, 0, 32768, 9"));

    f.click("Command13");
    position = {1, 2, 3, 0};
    // Allows 400 ms for a poll that should not happen; the display must keep the last position
    // from before Joy Stop.
    QTest::qWait(400);
    QCOMPARE(f.shown(11), QStringLiteral("65535, 0, 32768, 9"));
}

void tst_Vantry::checkBoxesAndRotationSetProperties_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("property");
    QTest::newRow("Jpeg to BMP") << "Check4" << "Jpeg2BMP";
    QTest::newRow("BMP Flip 180") << "Check5" << "BMP_Flip_Image_180";
    QTest::newRow("JPG Flip 180") << "Check6" << "Jpeg_Flip_Image_180";
}

void tst_Vantry::checkBoxesAndRotationSetProperties()
{
    QFETCH(QString, box);
    QFETCH(QString, property);

    DemoFixture f;
    Tarvex *t = f.form->tarvex();
    auto *check = f.form->findChild<QCheckBox *>(box);
    // The box starts as the control's value, and each click sets the value the box shows.
    const bool initial = t->property(qPrintable(property)).toBool();
    QCOMPARE(check->isChecked(), initial);
    f.click(qPrintable(box));
    QCOMPARE(t->property(qPrintable(property)).toBool(), !initial);
    f.click(qPrintable(box));
    QCOMPARE(t->property(qPrintable(property)).toBool(), initial);
    QCOMPARE(check->isChecked(), initial);

    // Typing into Text22 sets the rotation at every change.
    QLineEdit *rotation = f.entry(22);
    rotation->clear();
    // keyClicks types "4" and then "5", so the rotation passes through 4 before reaching 45. A
    // single check at the end proves the box is read again after each keystroke.
    QTest::keyClicks(rotation, QStringLiteral("45"));
    QCOMPARE(t->RotateImageArray(), qint16(45));
    QTest::keyClick(rotation, Qt::Key_Backspace);
    // Backspace leaves "4", and the rotation follows it down.
    QCOMPARE(t->RotateImageArray(), qint16(4));
}

void tst_Vantry::liveRequestsUntilUnchecked()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    Tarvex *t = f.form->tarvex();
    QSignalSpy received(t, &Tarvex::ImageFileReceived);
    auto *live = f.form->findChild<QCheckBox *>(QStringLiteral("Live"));
    QVERIFY(live);
    QCOMPARE(live->text(), QStringLiteral("Live"));
    live->click();
    // Four frames within 15 s show that Live keeps asking again, rather than fetching once.
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= 4, 15000);
    const QString rate = f.form->findChild<StatusLine *>()->rate();
    // For example "Live: 3.5 fps": exactly one decimal place.
    QVERIFY2(QRegularExpression(QStringLiteral("^Live: [0-9]+\\.[0-9] fps$")).match(rate).hasMatch(), qPrintable(rate));
    QVERIFY(f.form->liveFeed().rate() > 0.0);

    live->click();
    QVERIFY(!f.form->liveFeed().running());
    // The transfer in flight arrives, and nothing follows it.
    const qsizetype atStop = received.size();
    QTest::qWait(1000);
    // After unchecking, one transfer already requested may still land, but no more than one.
    QVERIFY2(received.size() <= atStop + 1, qPrintable(QString::number(received.size() - atStop)));
    const qsizetype settled = received.size();
    QTest::qWait(700);
    // A second quiet wait proves nothing further arrives after the last transfer in flight.
    QCOMPARE(received.size(), settled);
    QCOMPARE(t->pendingReply(), qint16(Tarvex::NoReply));
}

void tst_Vantry::liveNeedsAVerifiedConnection()
{
    DemoFixture f;
    auto *live = f.form->findChild<QCheckBox *>(QStringLiteral("Live"));
    live->click();
    // Without a verified connection the click is undone: the box does not stay ticked, and the
    // reason starts with "Live needs".
    QVERIFY(!live->isChecked());
    QVERIFY(!f.form->liveFeed().running());
    QVERIFY(f.form->findChild<StatusLine *>()->lastError().startsWith(QLatin1String("Live needs")));
}

void tst_Vantry::unreadablePictureLeavesImage1()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    QSignalSpy received(f.form->tarvex(), &Tarvex::ImageFileReceived);
    f.click("Command14");
    QVERIFY(received.wait(10000));
    auto *image1 = f.form->findChild<ImageView *>(QStringLiteral("Image1"));
    const QImage shown = image1->image();
    const QString shownFile = image1->fileName();
    QVERIFY(!shown.isNull());

    // A picture file whose content is no picture, reported by the control.
    const QString broken = f.images.filePath(QStringLiteral("broken.jpg"));
    QFile out(broken);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The first two bytes resemble a JPEG start, but the rest is text, so loading the picture
    // fails.
    out.write("\xff\xd8 not a picture at all");
    out.close();
    // Emitting the control's own signal stands in for the robot sending a file; the form must keep
    // Image1 as it was and name the file in the error.
    emit f.form->tarvex()->ImageFileReceived(broken, QByteArray());
    QCOMPARE(image1->image(), shown);
    QCOMPARE(image1->fileName(), shownFile);
    QVERIFY2(f.form->findChild<StatusLine *>()->lastError().contains(broken),
             qPrintable(f.form->findChild<StatusLine *>()->lastError()));

    // A zoom result whose file does not exist must leave the picture unchanged as well.
    emit f.form->tarvex()->DigitalZoomCompleted(f.images.filePath(QStringLiteral("missing.bmp")));
    QCOMPARE(image1->image(), shown);
}

void tst_Vantry::disconnectAndRejection()
{
    DemoFixture f;
    QVERIFY(f.connectRobot());
    f.click("Command3");
    QCOMPARE(f.form->tarvex()->linkState(), qint16(0));
    QVERIFY(f.form->findChild<StatusLine *>()->robotState().contains(QLatin1String("disconnected")));

    // A server that does not listen: the form shows the reason where Disconnected puts it.
    const quint16 port = f.server->robotPort();
    f.server->stop();
    f.click("Command4");
    // The reason appears in Text8, where a verified connection would show "Password Verified".
    QTRY_COMPARE_WITH_TIMEOUT(f.shown(8), QStringLiteral("Connection refused on port %1").arg(port), 5000);
}

// The --script demonstration: clicks, list and text values, pauses, in order.
void tst_Vantry::scriptedStepsRunInOrder()
{
    DemoFixture f;
    const QStringList steps{"Check4", "Combo2=7", "", "Text15=33", "Command4"};
    // Checks which steps are rejected. "Nope" names no control. "Combo2=4" asks for a value Combo2
    // does not list. "Check4=1" gives a value to a check box, which takes none. "Text15=" (empty
    // text) and "" (a pause) are accepted.
    ButtonScript bad(f.form.get(), {"Check4", "Nope", "Combo2=4", "Check4=1", "Text15=", ""}, 10);
    QCOMPARE(bad.invalidSteps(), (QStringList{"Nope", "Combo2=4", "Check4=1"}));

    // There are 30 ms between steps. The empty step is a pause and still reports stepDone, so the
    // order list equals steps exactly.
    ButtonScript script(f.form.get(), steps, 30);
    QCOMPARE(script.invalidSteps(), QStringList());
    QSignalSpy done(&script, &ButtonScript::stepDone);
    const bool jpeg2bmp = f.form->tarvex()->Jpeg2BMP();
    script.start();
    QTRY_VERIFY(script.finished());
    QStringList order;
    for (const QList<QVariant> &step : std::as_const(done))
        order.append(step.at(0).toString());
    QCOMPARE(order, steps);
    // A click on Check4 flips Jpeg2BMP from whatever it was on load.
    QCOMPARE(f.form->tarvex()->Jpeg2BMP(), !jpeg2bmp);
    QCOMPARE(f.form->findChild<QComboBox *>(QStringLiteral("Combo2"))->currentText(), QStringLiteral("7"));
    QCOMPARE(f.entry(15)->text(), QStringLiteral("33"));
    // Command4 is the last step, so the connection completes after the script ends; the test waits
    // for it.
    QTRY_COMPARE(f.shown(8), QStringLiteral("Password Verified"));
}

QTEST_MAIN(tst_Vantry)
#include "tst_vantry.moc"
