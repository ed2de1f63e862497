/*
 * baseEnvironment removes every password variable first, so a child sees only the passwords that a
 * helper inserts. Simulator::start must return true before robotPort, managerPort or portArgs hold
 * real ports. runCli waits for robot-cli to finish, while RunningCli keeps it running until the
 * test stops it. Both Simulator and RunningCli kill a child that is still running when they are
 * destroyed.
 */
#pragma once

// The two programs as processes for the robot-cli suites: a robot-simulator
// on free loopback ports, and robot-cli runs against it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>

namespace clitest {

inline const QString SimulatorPath = QStringLiteral(ROBOT_SIMULATOR_PATH);
inline const QString CliPath = QStringLiteral(ROBOT_CLI_PATH);
// Every password here starts with Zq-, and the failure tests search the output for that prefix to
// show that no password is echoed.
inline const QByteArray RobotPassword = "Zq-robot-pass";
inline const QByteArray ManagerPassword = "Zq-manager-pass";

inline QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ROBOT_PASSWORD"));
    env.remove(QStringLiteral("ROBOT_SIM_PASSWORD"));
    env.remove(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD"));
    env.remove(QStringLiteral("ROBOT_MANAGER_PASSWORD"));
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

    bool start(const QStringList &extra = {}, bool setPasswords = true,
               const QProcessEnvironment &variables = QProcessEnvironment())
    {
        QProcessEnvironment env = baseEnvironment();
        // Caller variables go in before the passwords, so when setPasswords is true both simulator
        // password variables hold the suite's values.
        env.insert(variables);
        if (setPasswords) {
            env.insert(QStringLiteral("ROBOT_SIM_PASSWORD"), QString::fromLatin1(RobotPassword));
            env.insert(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD"), QString::fromLatin1(ManagerPassword));
        }
        process.setProcessEnvironment(env);
        process.start(SimulatorPath, QStringList{"--robot-port", "0", "--manager-port", "0"} + extra);
        const QRegularExpression listening(QStringLiteral("listening on robot port (\\d+), manager port (\\d+)"));
        QElapsedTimer timer;
        timer.start();
        // Polls in 100 ms steps for up to 5 s and stops early if the process exits; output keeps
        // accumulating, so a line split across reads still matches.
        while (timer.elapsed() < 5000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
            const QRegularExpressionMatch m = listening.match(QString::fromLocal8Bit(output));
            if (m.hasMatch()) {
                robotPort = m.captured(1).toUShort();
                managerPort = m.captured(2).toUShort();
                // A robot port captured as 0 counts as failure.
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
    quint16 managerPort = 0;
};

// A robot-cli process that runs until the test stops it; killed when the object goes.
class RunningCli : public QProcess
{
public:
    RunningCli(const QStringList &args, const QProcessEnvironment &env)
    {
        setProcessEnvironment(env);
        start(CliPath, args);
    }
    ~RunningCli() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(3000);
        }
    }
};

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

inline CliResult runCli(const QStringList &args, const QByteArray &password = RobotPassword,
                 const QByteArray &managerPassword = {})
{
    QProcess cli;
    QProcessEnvironment env = baseEnvironment();
    // An empty password leaves ROBOT_PASSWORD unset, which lets tests trigger the no-password
    // message or use a password file instead.
    if (!password.isEmpty())
        env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(password));
    if (!managerPassword.isEmpty())
        env.insert(QStringLiteral("ROBOT_MANAGER_PASSWORD"), QString::fromLatin1(managerPassword));
    cli.setProcessEnvironment(env);
    cli.start(CliPath, args);
    cli.closeWriteChannel();
    // After 20 s the child is killed and the result is exit code -1 with a fixed message; a crash
    // also yields -1 below, rather than Qt's last exit code.
    if (!cli.waitForFinished(20000)) {
        cli.kill();
        cli.waitForFinished(3000);
        return {-1, {}, QStringLiteral("robot-cli did not finish")};
    }
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromLocal8Bit(cli.readAllStandardOutput()), QString::fromLocal8Bit(cli.readAllStandardError())};
}

inline QStringList portArgs(const Simulator &sim)
{
    return {QStringLiteral("--port"), QString::number(sim.robotPort)};
}

// A port where nothing listens: listen on a free one, then stop.
inline quint16 closedPort()
{
    // Listening on port 0 yields a free port number; after close, connections to it are refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace clitest
