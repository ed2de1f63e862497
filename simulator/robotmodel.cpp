#include "robotmodel.h"

#include <QElapsedTimer>

#include <cmath>
#include <memory>
#include <numbers>

namespace robotsim {

RobotModel::RobotModel(Clock clock)
    : m_clock(std::move(clock)), m_table(defaultTable())
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    syncServos();
}

QList<DeviceSlot> RobotModel::defaultTable()
{
    using T = DeviceType;
    const auto slot = [](quint8 port, T type) { return DeviceSlot{1, port, quint8(type)}; };
    return {slot(1, T::Servo),  slot(2, T::Servo),  slot(3, T::Servo), slot(4, T::Servo),
            slot(5, T::Switch), slot(6, T::Switch), slot(7, T::Sensor), slot(8, T::Sensor)};
}

std::optional<DeviceType> RobotModel::typeOfPort(int port) const
{
    for (const DeviceSlot &s : m_table) {
        if (s.port == port && s.type <= quint8(DeviceType::Sensor))
            return DeviceType(s.type);
    }
    return std::nullopt;
}

QByteArray RobotModel::settingsReply() const
{
    QByteArray reply("sr1-");
    reply.append(char(m_table.size()));
    for (const DeviceSlot &s : m_table) {
        // A type code above 9 cannot be one digit; the client reads it as unknown.
        reply.append(s.type <= 9 ? char('0' + s.type) : '9');
        reply.append(char(s.port));
        reply.append(char(s.device));
    }
    return reply;
}

quint8 RobotModel::checksum(QByteArrayView records)
{
    quint32 sum = 0;
    for (const char c : records)
        sum += quint8(c);
    return quint8(sum % 255);
}

bool RobotModel::applySettingsUpdate(QByteArrayView recordsAndChecksum, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (recordsAndChecksum.size() < 4 || recordsAndChecksum.size() % 3 != 1)
        return fail(QStringLiteral("%1 bytes cannot be records of 3 bytes and a checksum")
                        .arg(recordsAndChecksum.size()));
    const QByteArrayView records = recordsAndChecksum.first(recordsAndChecksum.size() - 1);
    if (records.size() / 3 > MaxSlots)
        return fail(QStringLiteral("%1 records, at most %2").arg(records.size() / 3).arg(MaxSlots));
    const quint8 sent = quint8(recordsAndChecksum.back());
    const quint8 expected = checksum(records);
    if (sent != expected)
        return fail(QStringLiteral("checksum %1, expected %2").arg(sent).arg(expected));

    QList<DeviceSlot> table;
    for (qsizetype i = 0; i < records.size(); i += 3)
        table.append({quint8(records[i]), quint8(records[i + 1]), quint8(records[i + 2])});
    m_table = std::move(table);
    syncServos();
    return true;
}

void RobotModel::syncServos()
{
    // Servos that stay servos keep their state; new ones start at the centre.
    std::map<int, Servo> kept;
    const qint64 t = m_clock();
    for (const DeviceSlot &s : m_table) {
        if (s.type != quint8(DeviceType::Servo))
            continue;
        const auto it = m_servos.find(s.port);
        Servo servo = it != m_servos.end() ? it->second : Servo{};
        if (it != m_servos.end())
            advance(servo);
        servo.updatedAt = t;
        kept[s.port] = servo;
    }
    m_servos = std::move(kept);
}

RobotModel::Servo &RobotModel::servo(int port)
{
    Servo &s = m_servos[port];
    advance(s);
    return s;
}

void RobotModel::advance(Servo &s) const
{
    const qint64 t = m_clock();
    const qint64 elapsed = t - s.updatedAt;
    s.updatedAt = t;
    if (elapsed <= 0)
        return;
    const double distance = s.target - s.position;
    if (distance == 0)
        return;
    const double step = s.speed == 0 ? std::abs(distance) : s.speed * double(elapsed) / 1000.0;
    s.position = std::abs(distance) <= step ? s.target : s.position + std::copysign(step, distance);
}

int RobotModel::servoPosition(int port)
{
    return int(std::lround(servo(port).position));
}

int RobotModel::servoTarget(int port) const
{
    const auto it = m_servos.find(port);
    return it == m_servos.end() ? CentrePosition : it->second.target;
}

int RobotModel::servoSpeed(int port) const
{
    const auto it = m_servos.find(port);
    return it == m_servos.end() ? DefaultSpeed : it->second.speed;
}

void RobotModel::setServoTarget(int port, int target)
{
    Servo &s = servo(port);
    s.target = std::clamp(target, MinPosition, MaxPosition);
    if (s.speed == 0)
        s.position = s.target; // speed 0 moves at once
}

void RobotModel::setServoSpeed(int port, int unitsPerSecond)
{
    servo(port).speed = std::clamp(unitsPerSecond, 0, MaxSpeed);
}

void RobotModel::holdAllServos()
{
    for (auto &[port, s] : m_servos) {
        advance(s);
        s.target = int(std::lround(s.position));
        s.position = s.target;
    }
}

bool RobotModel::servosMoving()
{
    for (auto &[port, s] : m_servos) {
        advance(s);
        if (s.position != s.target)
            return true;
    }
    return false;
}

QList<int> RobotModel::servoPorts() const
{
    QList<int> ports;
    for (const auto &[port, s] : m_servos)
        ports.append(port);
    return ports;
}

QList<int> RobotModel::servoPortsOfBoard(int board) const
{
    QList<int> ports;
    for (const DeviceSlot &s : m_table) {
        if (s.type == quint8(DeviceType::Servo) && s.device == board && !ports.contains(s.port))
            ports.append(s.port);
    }
    return ports;
}

bool RobotModel::switchOn(int port) const
{
    const auto it = m_switches.find(port);
    return it != m_switches.end() && it->second;
}

int RobotModel::sensorValue(int port) const
{
    const double period = 4000.0 + 500.0 * double(unsigned(port) % 16u); // never 0
    const double phase = 2.0 * std::numbers::pi * double(m_clock()) / period;
    return 512 + int(std::lround(400.0 * std::sin(phase + port)));
}

} // namespace robotsim
