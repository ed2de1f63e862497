// The joystick watch of the robot control. A FIFO named like a joystick
// device, fed with the kernel's joystick event records, stands in for the
// device: the control reads it exactly as it reads /dev/input/jsN.

#include "joystick/joystick.h"
#include "signalspies.h"
#include "tarvex.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <linux/joystick.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A joystick "js<N>" in a folder of its own. The test holds the FIFO open for
// reading and writing, so it never blocks and the reader sees no end of file
// until the joystick is unplugged.
class FakeJoystick
{
public:
    explicit FakeJoystick(const QString &folder, int number = 0)
        : m_path(QFile::encodeName(folder + QStringLiteral("/js") + QString::number(number)))
    {
        if (::mkfifo(m_path.constData(), 0600) == 0)
            m_fd = ::open(m_path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~FakeJoystick() { unplug(); }
    Q_DISABLE_COPY_MOVE(FakeJoystick)

    bool ok() const { return m_fd >= 0; }

    void axis(quint8 number, qint16 value, bool initial = false)
    {
        record(quint8(JS_EVENT_AXIS | (initial ? JS_EVENT_INIT : 0)), number, value);
    }
    void button(quint8 number, bool pressed, bool initial = false)
    {
        record(quint8(JS_EVENT_BUTTON | (initial ? JS_EVENT_INIT : 0)), number, pressed ? 1 : 0);
    }
    // Raw bytes, for records split across writes.
    void raw(const QByteArray &bytes) { QCOMPARE(::write(m_fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size())); }

    static QByteArray recordBytes(quint8 type, quint8 number, qint16 value)
    {
        js_event e{};
        e.time = 1234;
        e.type = type;
        e.number = number;
        e.value = value;
        return QByteArray(reinterpret_cast<const char *>(&e), sizeof e);
    }

    // The device goes away: the file is removed and the last writer leaves.
    void unplug()
    {
        if (m_fd < 0)
            return;
        ::unlink(m_path.constData());
        ::close(m_fd);
        m_fd = -1;
    }

private:
    void record(quint8 type, quint8 number, qint16 value) { raw(recordBytes(type, number, value)); }

    QByteArray m_path;
    int m_fd = -1;
};

constexpr qint32 Centre = 32768;

QString triggered(qint32 x, qint32 y, qint32 z, qint16 button)
{
    return QStringLiteral("JoystickTriggered(%1,%2,%3,%4)").arg(x).arg(y).arg(z).arg(button);
}

// The joystick watch alone, on joystick 0 of a folder of its own.
struct DeviceFixture {
    DeviceFixture() { joystick.setDeviceFolder(dir.path()); }

    QTemporaryDir dir;
    FakeJoystick device{dir.path()};
    QTimer timer;
    robotlink::Joystick joystick{&timer};
};

// A control that reads its joysticks from a folder of FIFOs.
struct JoystickFixture {
    JoystickFixture() { tarvex.setJoystickDeviceFolder(dir.path()); }

    QTemporaryDir dir;
    Tarvex tarvex;
    SignalSpies events{&tarvex};
};

} // namespace

class tst_Joystick : public QObject
{
    Q_OBJECT

private slots:
    void buttonCodes_data();
    void buttonCodes();
    void axesAndButtonsFromEventRecords();
    void recordSplitAcrossReads();
    void atRestNothingThenOneUnitOneEvent();
    void pressAndReleaseGiveTwoEvents();
    void deviceThatDisappearsStopsPolling();
    void noDeviceNoPolling();
    void failedReadSaysWhy_data();
    void failedReadSaysWhy();
    void stopThenSampleDoesNotRestart();
    void startAgainResetsTheReference();
    void portChangeReadsTheOtherJoystick();
    void portAndStatusProperties();
};

void tst_Joystick::buttonCodes_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<qint16>("code");

    QTest::newRow("no button") << 0u << qint16(-1);
    for (int b = 0; b < 8; ++b)
        QTest::addRow("button %d", b + 1) << (1u << b) << qint16(b + 1);
    QTest::newRow("buttons 7+8 (192)") << 192u << qint16(9);
    QTest::newRow("buttons 6+7+8 (224)") << 224u << qint16(10);
    QTest::newRow("buttons 6+7 (96)") << 96u << qint16(-1);
    QTest::newRow("buttons 1+2") << 3u << qint16(-1);
    QTest::newRow("button 9") << 256u << qint16(-1);
    QTest::newRow("all") << 0xFFFFFFFFu << qint16(-1);
}

void tst_Joystick::buttonCodes()
{
    QFETCH(quint32, mask);
    QFETCH(qint16, code);
    QCOMPARE(robotlink::joystickButtonCode(mask), code);
}

void tst_Joystick::axesAndButtonsFromEventRecords()
{
    DeviceFixture f;
    QVERIFY(f.device.ok());
    FakeJoystick &device = f.device;
    robotlink::Joystick &joystick = f.joystick;

    // Before any record every axis is at its centre.
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading(), (robotlink::Joystick::Sample{Centre, Centre, Centre, -1}));

    // The device's range -32768..32767 maps onto 0..65535; the state the
    // kernel reports on opening counts like any later change.
    device.axis(0, -32768, true);
    device.axis(1, 0, true);
    device.axis(2, 32767);
    device.axis(3, 100); // a fourth axis has no place
    device.button(7, true);
    device.button(6, true);
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading(), (robotlink::Joystick::Sample{0, Centre, 65535, 9}));

    device.button(5, true);
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading().button, qint16(10));
    device.button(7, false);
    device.button(6, false);
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading().button, qint16(6));
    // Buttons beyond the mask's 32 bits are ignored.
    device.button(40, true);
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading().button, qint16(6));
    QVERIFY(!f.timer.isActive()); // sampling alone never starts polling
}

void tst_Joystick::recordSplitAcrossReads()
{
    DeviceFixture f;
    QVERIFY(f.device.ok());
    FakeJoystick &device = f.device;
    robotlink::Joystick &joystick = f.joystick;

    const QByteArray record = FakeJoystick::recordBytes(JS_EVENT_AXIS, 0, 1000);
    device.raw(record.left(3));
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading().x, Centre);
    device.raw(record.mid(3));
    QVERIFY(joystick.sample());
    QCOMPARE(joystick.reading().x, Centre + 1000);
}

void tst_Joystick::atRestNothingThenOneUnitOneEvent()
{
    JoystickFixture f;
    FakeJoystick device(f.dir.path());
    QVERIFY(device.ok());
    device.axis(0, 10, true);

    f.tarvex.JoystickStart();
    QVERIFY(f.tarvex.Timer2()->isActive());
    QCOMPARE(f.tarvex.Timer2()->interval(), 100);
    // Several ticks at rest raise nothing.
    QTest::qWait(350);
    QVERIFY(f.events.log().isEmpty());

    device.axis(0, 11);
    QTRY_COMPARE(f.events.log(), QStringList{triggered(Centre + 11, Centre, Centre, -1)});
    QTest::qWait(350);
    QCOMPARE(f.events.count("JoystickTriggered"), 1);
}

void tst_Joystick::pressAndReleaseGiveTwoEvents()
{
    JoystickFixture f;
    FakeJoystick device(f.dir.path());
    QVERIFY(device.ok());
    f.tarvex.JoystickStart();
    QVERIFY(f.tarvex.Timer2()->isActive());

    device.button(0, true);
    QTRY_COMPARE(f.events.count("JoystickTriggered"), 1);
    device.button(0, false);
    QTRY_COMPARE(f.events.count("JoystickTriggered"), 2);
    QTest::qWait(250);
    QCOMPARE(f.events.log(), (QStringList{triggered(Centre, Centre, Centre, 1), triggered(Centre, Centre, Centre, -1)}));
}

void tst_Joystick::deviceThatDisappearsStopsPolling()
{
    JoystickFixture f;
    FakeJoystick device(f.dir.path());
    QVERIFY(device.ok());
    device.axis(1, 500);
    f.tarvex.JoystickStart();
    QVERIFY(f.tarvex.Timer2()->isActive());

    device.unplug();
    QTRY_VERIFY(!f.tarvex.Timer2()->isActive());
    QVERIFY(f.events.log().isEmpty()); // silently
    QVERIFY(!f.tarvex.get_joy_inputs());
    f.tarvex.JoystickStart();
    QVERIFY(!f.tarvex.Timer2()->isActive());

    // Plugged in again, it works after a new start.
    FakeJoystick again(f.dir.path());
    QVERIFY(again.ok());
    f.tarvex.JoystickStart();
    QVERIFY(f.tarvex.Timer2()->isActive());
    again.axis(1, 501);
    QTRY_COMPARE(f.events.log(), QStringList{triggered(Centre, Centre + 501, Centre, -1)});
}

void tst_Joystick::noDeviceNoPolling()
{
    JoystickFixture f;
    f.tarvex.setJoystickPort(3);
    f.tarvex.JoystickStart();
    QVERIFY(!f.tarvex.Timer2()->isActive());
    QVERIFY(!f.tarvex.get_joy_inputs());

    // Nor does a folder that does not exist.
    QTimer timer;
    robotlink::Joystick joystick(&timer);
    joystick.setDeviceFolder(QStringLiteral("/nonexistent-folder"));
    QVERIFY(!joystick.sample());
}

void tst_Joystick::failedReadSaysWhy_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // after the device's path and ": "

    QTest::newRow("no such joystick") << "missing" << "no such joystick";
    QTest::newRow("unplugged while open") << "unplugged" << "the joystick was unplugged (end of its device)";
    QTest::newRow("not a device") << "directory" << QString::fromLocal8Bit(std::strerror(EISDIR));
    // Permissions do not stop the superuser.
    if (::geteuid() != 0)
        QTest::newRow("no permission") << "unreadable" << "no permission to read the joystick";
}

void tst_Joystick::failedReadSaysWhy()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    JoystickFixture f;
    const QString device = f.dir.path() + QStringLiteral("/js0");
    std::optional<FakeJoystick> plugged;
    if (fault == u"unplugged") {
        plugged.emplace(f.dir.path());
        QVERIFY(plugged->ok());
        QVERIFY(f.tarvex.get_joy_inputs());
        QCOMPARE(f.tarvex.joystickError(), QString());
        plugged->unplug();
    } else if (fault == u"directory") {
        QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("js0")));
    } else if (fault == u"unreadable") {
        QVERIFY(::mkfifo(QFile::encodeName(device).constData(), 0) == 0);
    }
    QVERIFY(!f.tarvex.get_joy_inputs());
    QCOMPARE(f.tarvex.joystickError(), device + QStringLiteral(": ") + reason);

    // A good read afterwards clears the reason.
    if (fault == u"missing") {
        FakeJoystick now(f.dir.path());
        QVERIFY(now.ok());
        QVERIFY(f.tarvex.get_joy_inputs());
        QCOMPARE(f.tarvex.joystickError(), QString());
    }
}

void tst_Joystick::stopThenSampleDoesNotRestart()
{
    JoystickFixture f;
    FakeJoystick device(f.dir.path());
    QVERIFY(device.ok());
    f.tarvex.JoystickStart();
    QVERIFY(f.tarvex.Timer2()->isActive());

    f.tarvex.JoystickStop();
    QVERIFY(!f.tarvex.Timer2()->isActive());
    QVERIFY(f.tarvex.get_joy_inputs());
    QVERIFY(!f.tarvex.Timer2()->isActive());
    device.axis(0, 7);
    QTest::qWait(250);
    QVERIFY(f.events.log().isEmpty());
}

void tst_Joystick::startAgainResetsTheReference()
{
    JoystickFixture f;
    FakeJoystick device(f.dir.path());
    QVERIFY(device.ok());
    f.tarvex.JoystickStart();
    f.tarvex.JoystickStop();
    // A change between a stop and a new start is the new reference.
    device.axis(2, -5);
    f.tarvex.JoystickStart();
    QTest::qWait(250);
    QVERIFY(f.events.log().isEmpty());
    device.axis(2, -6);
    QTRY_COMPARE(f.events.log(), QStringList{triggered(Centre, Centre, Centre - 6, -1)});
}

void tst_Joystick::portChangeReadsTheOtherJoystick()
{
    JoystickFixture f;
    FakeJoystick first(f.dir.path(), 0);
    FakeJoystick second(f.dir.path(), 1);
    QVERIFY(first.ok() && second.ok());
    second.axis(0, 300);
    f.tarvex.JoystickStart();
    f.events.clear();

    f.tarvex.setJoystickPort(1);
    QTRY_COMPARE(f.events.log(), (QStringList{"propertyChanged(\"JoystickPort\")", triggered(Centre + 300, Centre, Centre, -1)}));
    first.axis(0, 1); // no longer watched
    QTest::qWait(250);
    QCOMPARE(f.events.count("JoystickTriggered"), 1);
}

void tst_Joystick::portAndStatusProperties()
{
    Tarvex tarvex;
    SignalSpies events(&tarvex);
    QCOMPARE(tarvex.JoystickPort(), 0);
    QCOMPARE(tarvex.JoystickStatus(), false);
    QVERIFY(tarvex.setProperty("JoystickPort", -3));
    QCOMPARE(tarvex.JoystickPort(), 0);
    QVERIFY(tarvex.setProperty("JoystickPort", 2));
    QCOMPARE(tarvex.JoystickPort(), 2);
    QVERIFY(tarvex.setProperty("JoystickStatus", true));
    QCOMPARE(tarvex.JoystickStatus(), true);
    QVERIFY(!tarvex.Timer2()->isActive()); // the status is the host's; it starts nothing
    QCOMPARE(events.log(), (QStringList{"propertyChanged(\"JoystickPort\")", "propertyChanged(\"JoystickPort\")",
                                        "propertyChanged(\"JoystickStatus\")"}));
}

QTEST_MAIN(tst_Joystick)
#include "tst_joystick.moc"
