/*
 * Starts a robot simulator inside the test process from settings, optionally keeping its log
 * lines, and connects a Tarvex to its robot channel to wait for the password verdict. The ports
 * are asked for as 0 and only known from the running server, so robotPort() is read after
 * construction; stop() drops the server and makes those ports read 0.
 */
#include "inprocesssimulator.h"

#include "tarvex.h"

#include <QTest>

#include <algorithm>

namespace robotlink::test {

robotsim::ServerSettings simulatorSettings()
{
    robotsim::ServerSettings settings;
    // Port 0 lets the system pick a free port for each channel, so parallel test runs do not
    // collide.
    settings.robotPort = 0;
    settings.managerPort = 0;
    settings.managerSecured = false;
    settings.robotPassword = "KIWI";
    settings.managerPassword = "Mgr-pass-9";
    return settings;
}

InProcessSimulator::InProcessSimulator(const robotsim::ServerSettings &settings, Log keep)
    : m_settings(settings)
    , m_server(std::make_unique<robotsim::RobotServer>(settings))
{
    if (keep == Log::Kept) {
        // The server is the context object, so this collector is disconnected when stop() destroys
        // it.
        QObject::connect(m_server.get(), &robotsim::RobotServer::logLine, m_server.get(),
                         [this](const QString &line) { log << line; });
    }
    // A failed start still leaves a usable object: started() is false and why() holds the reason.
    m_started = m_server->start(&m_why);
    if (!m_started)
        qWarning("simulator: %s", qPrintable(m_why));
}

void InProcessSimulator::stop()
{
    if (m_server)
        m_server->stop();
    m_server.reset();
}

bool InProcessSimulator::logged(const QString &text) const
{
    return std::any_of(log.cbegin(), log.cend(), [&](const QString &line) { return line.contains(text); });
}

// why must not be null: it is written unconditionally on disconnect or timeout.
bool validate(Tarvex &tarvex, const InProcessSimulator &simulator, QString *why)
{
    tarvex.setRemoteIP(QStringLiteral("127.0.0.1"));
    tarvex.setRemotePort(simulator.robotPort());
    tarvex.setTCPSecure(simulator.settings().robotSecured);
    tarvex.setPassword(QString::fromLatin1(simulator.settings().robotPassword));
    bool verified = false;
    bool ended = false;
    const QMetaObject::Connection watches[] = {
        QObject::connect(&tarvex, &Tarvex::PasswordVerified, [&] { verified = ended = true; }),
        QObject::connect(&tarvex, &Tarvex::Disconnected, [&](const QString &reason) {
            *why = reason;
            ended = true;
        }),
    };
    tarvex.TCPConnect();
    if (!QTest::qWaitFor([&] { return ended; }, 10000))
        *why = QStringLiteral("no verdict on the password within 10 s");
    // Both lambdas capture locals by reference, so they are disconnected before the function
    // returns.
    for (const QMetaObject::Connection &watch : watches)
        QObject::disconnect(watch);
    return verified;
}

} // namespace robotlink::test
