#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <optional>

namespace robotsim {

enum class DeviceType : quint8 { Servo = 0, Switch = 1, Sensor = 2 };

// One slot of the device table, as a settings update record carries it.
struct DeviceSlot {
    quint8 device = 1; // board number
    quint8 port = 0;
    quint8 type = 0;   // a DeviceType, or a code the robot does not know
};

// The simulated robot: a table of up to 24 devices, servos that move towards
// their target at their speed as time passes, switches, and sensors whose
// values change over time. Time comes from a clock in milliseconds so that
// tests can drive it.
class RobotModel
{
public:
    static constexpr int MaxSlots = 24;
    static constexpr int MinPosition = 0;
    static constexpr int MaxPosition = 255;
    static constexpr int CentrePosition = 128;
    static constexpr int DefaultSpeed = 100; // position units per second
    static constexpr int MaxSpeed = 10000;

    using Clock = std::function<qint64()>;

    // A steady clock by default.
    explicit RobotModel(Clock clock = {});

    // Servos on ports 1-4, switches on 5-6, sensors on 7-8, all on board 1.
    static QList<DeviceSlot> defaultTable();

    const QList<DeviceSlot> &table() const { return m_table; }
    std::optional<DeviceType> typeOfPort(int port) const;

    // "sr1-", the device count as one byte, then per device its type as a
    // decimal digit, its port and its board number as one byte each.
    QByteArray settingsReply() const;

    // Replaces the table with the records of a settings update: 3 bytes per
    // device (board, port, type) and a checksum byte, the sum of the record
    // bytes modulo 255. On failure the table is unchanged and why says what is wrong.
    bool applySettingsUpdate(QByteArrayView recordsAndChecksum, QString *why);
    static quint8 checksum(QByteArrayView records);

    // Servos. Positions are clamped to MinPosition..MaxPosition.
    int servoPosition(int port);
    int servoTarget(int port) const;
    int servoSpeed(int port) const;
    void setServoTarget(int port, int target);
    void setServoSpeed(int port, int unitsPerSecond);
    // Every servo stops where it is now.
    void holdAllServos();
    bool servosMoving();
    QList<int> servoPorts() const;
    QList<int> servoPortsOfBoard(int board) const;

    void setSwitch(int port, bool on) { m_switches[port] = on; }
    bool switchOn(int port) const;

    // A slow wave between 112 and 912, a different period on each port.
    int sensorValue(int port) const;

    qint64 now() const { return m_clock(); }

private:
    struct Servo {
        double position = CentrePosition;
        int target = CentrePosition;
        int speed = DefaultSpeed;
        qint64 updatedAt = 0;
    };

    Servo &servo(int port);
    void advance(Servo &s) const;
    void syncServos();

    Clock m_clock;
    QList<DeviceSlot> m_table;
    std::map<int, Servo> m_servos;
    std::map<int, bool> m_switches;
};

} // namespace robotsim
