#pragma once

// The robot simulator running in this process on loopback, as tests and
// benchmarks use it, and a Tarvex validated against it.

#include "robotserver.h"

#include <QString>
#include <QStringList>

#include <memory>

class Tarvex;

namespace robotlink::test {

// Both channels on free loopback ports, plain, with passwords of their own.
robotsim::ServerSettings simulatorSettings();

// The simulator, started when constructed (started() says whether it is, and
// why() why not); it can be stopped, and another started on the same port.
class InProcessSimulator
{
public:
    // Whether the lines the simulator logs are kept in log; a benchmark drops them.
    enum class Log { Kept, Dropped };

    explicit InProcessSimulator(const robotsim::ServerSettings &settings = simulatorSettings(), Log keep = Log::Kept);

    bool started() const { return m_started; }
    QString why() const { return m_why; }
    const robotsim::ServerSettings &settings() const { return m_settings; }
    robotsim::RobotServer *server() const { return m_server.get(); }
    // 0 once stopped.
    quint16 robotPort() const { return m_server ? m_server->robotPort() : 0; }
    quint16 managerPort() const { return m_server ? m_server->managerPort() : 0; }
    // Stops the simulator and drops it: its ports are free again.
    void stop();

    // Every line the simulator logged (when kept), and whether one contains text.
    QStringList log;
    bool logged(const QString &text) const;

private:
    robotsim::ServerSettings m_settings;
    std::unique_ptr<robotsim::RobotServer> m_server;
    bool m_started = false;
    QString m_why;
};

// Points tarvex at the simulator's robot channel, in its mode and with its
// password, connects and waits for the verdict: true when the password was
// verified, else false with the reason in why.
bool validate(Tarvex &tarvex, const InProcessSimulator &simulator, QString *why);

} // namespace robotlink::test
