// robot-simulator: a robot server to develop and test robot clients against.

#include "foldercamera.h"
#include "passwordfile.h"
#include "robotserver.h"
#include "shutdownsignals.h"
#include "syntheticcamera.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <limits>

using robotsim::ServerSettings;

namespace {

const char RobotPasswordVariable[] = "ROBOT_SIM_PASSWORD";
const char ManagerPasswordVariable[] = "ROBOT_SIM_MANAGER_PASSWORD";

void printLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

[[noreturn]] void fail(const QString &message)
{
    printLine(stderr, QStringLiteral("robot-simulator: %1").arg(message));
    std::exit(2);
}

qint32 portOption(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const int port = parser.value(name).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        fail(QStringLiteral("--%1 needs a port number from 0 to 65535 (0: any free port)").arg(name));
    return port;
}

enum class Mode { Plain, Secured, Tls };

Mode modeOption(const QCommandLineParser &parser, const QString &name)
{
    const QString mode = parser.value(name);
    if (mode == QLatin1String("plain"))
        return Mode::Plain;
    if (mode == QLatin1String("secured"))
        return Mode::Secured;
    if (mode == QLatin1String("tls"))
        return Mode::Tls;
    fail(QStringLiteral("--%1 is \"plain\", \"secured\" or \"tls\", not \"%2\"").arg(name, mode));
}

// From a file, else from the environment, else the built-in default, with a warning.
QByteArray password(const QCommandLineParser &parser, const QString &fileOption, const char *variable,
                    const char *builtIn, const QString &channel)
{
    if (parser.isSet(fileOption)) {
        QString why;
        const std::optional<QByteArray> fromFile = robotlink::readPasswordFile(parser.value(fileOption), &why);
        if (!fromFile)
            fail(why);
        return *fromFile;
    }
    const QByteArray fromEnvironment = qgetenv(variable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    printLine(stderr, QStringLiteral("robot-simulator: warning: the %1 password is the built-in default, "
                                     "known to anyone who has read this program; set %2 or use --%3")
                          .arg(channel, QLatin1String(variable), fileOption));
    return builtIn;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("robot-simulator"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A robot server to develop and test robot clients against: a robot channel\n"
        "(password, then servo, switch, sensor, settings, script and extra commands)\n"
        "and a management channel (port, password, limit, start and stop, scripts).\n"
        "\n"
        "The simulated robot has servos on ports 1-4, switches on 5-6 and sensors on\n"
        "7-8 until a settings update changes its table. Servos move towards their\n"
        "target at their speed (positions 0-255, 100 per second at first); sensor\n"
        "values drift slowly between 112 and 912.\n"
        "\n"
        "The camera (image requests, commands 29 and 40) shows a shaded background\n"
        "and one bright round object whose place across the picture follows servo 1.\n"
        "Compression digit 0 sends a 24-bit bitmap, 1 to 9 a JPEG (quality 90 down to\n"
        "10), in frames of the requested packet size. --camera-dir serves the *.bmp\n"
        "and *.jpg pictures of a folder instead, one per request, in name order.\n"
        "\n"
        "Passwords: from --password-file / --manager-password-file, else from the\n"
        "environment variables ROBOT_SIM_PASSWORD / ROBOT_SIM_MANAGER_PASSWORD, else\n"
        "the built-in defaults (with a warning). Passwords are never printed.\n"
        "\n"
        "Every connection and command is logged to standard output, one line each.\n"
        "SIGINT or SIGTERM stops the server (exit status 0).\n"
        "\n"
        "TLS (--robot-mode tls, --manager-mode tls) encrypts a channel and proves\n"
        "the server to its clients with --tls-cert and --tls-key (PEM files; for a\n"
        "try, scripts/make-test-certificate.sh makes a self-signed pair).\n"
        "\n"
        "Examples:\n"
        "  robot-simulator\n"
        "  ROBOT_SIM_PASSWORD=secret robot-simulator --robot-port 0 --manager-port 0\n"
        "  robot-simulator --robot-mode secured --password-file robot.pw\n"
        "  robot-simulator --robot-mode tls --manager-mode tls --tls-cert server.crt --tls-key server.key"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Local address to listen on (default 127.0.0.1, this machine only)."),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("robot-port"), QStringLiteral("Port of the robot channel; 0 picks a free one (default 4455)."),
         QStringLiteral("port"), QStringLiteral("4455")},
        {QStringLiteral("manager-port"), QStringLiteral("Port of the management channel; 0 picks a free one (default 4456)."),
         QStringLiteral("port"), QStringLiteral("4456")},
        {QStringLiteral("robot-mode"), QStringLiteral("plain, secured or tls (default plain)."), QStringLiteral("mode"),
         QStringLiteral("plain")},
        {QStringLiteral("manager-mode"), QStringLiteral("plain, secured or tls (default secured)."),
         QStringLiteral("mode"), QStringLiteral("secured")},
        {QStringLiteral("tls-cert"),
         QStringLiteral("The server's certificate (PEM, the chain after it if any) for the tls mode."),
         QStringLiteral("file")},
        {QStringLiteral("tls-key"), QStringLiteral("The private key (PEM, unencrypted) of --tls-cert."),
         QStringLiteral("file")},
        {QStringLiteral("password-file"), QStringLiteral("Read the robot password from the first line of this file."),
         QStringLiteral("file")},
        {QStringLiteral("manager-password-file"),
         QStringLiteral("Read the management password from the first line of this file."), QStringLiteral("file")},
        {QStringLiteral("limit"), QStringLiteral("Most robot clients at once, 0 to 500 (default 4)."),
         QStringLiteral("count"), QStringLiteral("4")},
        {QStringLiteral("camera-dir"),
         QStringLiteral("Serve the *.bmp and *.jpg pictures in this folder, one per image request in turn, "
                        "instead of the simulated camera."),
         QStringLiteral("dir")},
        {QStringLiteral("password-timeout"),
         QStringLiteral("Close a client that has not sent its password after this many ms (default 10000)."),
         QStringLiteral("ms"), QStringLiteral("10000")},
        {QStringLiteral("drop-after"),
         QStringLiteral("Close a robot client after it sent this many commands (default 0: never)."),
         QStringLiteral("count"), QStringLiteral("0")},
        {QStringLiteral("stall-after"),
         QStringLiteral("Stop answering a robot client after this many commands (default 0: never)."),
         QStringLiteral("count"), QStringLiteral("0")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument \"%1\"; see --help").arg(parser.positionalArguments().first()));

    ServerSettings settings;
    settings.listenAddress = parser.value(QStringLiteral("listen"));
    const QHostAddress address(settings.listenAddress);
    if (address.isNull())
        fail(QStringLiteral("--listen needs an IP address, not \"%1\"").arg(settings.listenAddress));
    if (!address.isLoopback())
        printLine(stderr, QStringLiteral("robot-simulator: warning: listening on %1, reachable from other machines; "
                                         "the secured mode does not encrypt (see README)")
                              .arg(settings.listenAddress));
    settings.robotPort = portOption(parser, QStringLiteral("robot-port"));
    settings.managerPort = portOption(parser, QStringLiteral("manager-port"));
    const Mode robotMode = modeOption(parser, QStringLiteral("robot-mode"));
    const Mode managerMode = modeOption(parser, QStringLiteral("manager-mode"));
    settings.robotSecured = robotMode == Mode::Secured;
    settings.managerSecured = managerMode == Mode::Secured;
    settings.robotTls = robotMode == Mode::Tls;
    settings.managerTls = managerMode == Mode::Tls;
    settings.tlsCertificateFile = parser.value(QStringLiteral("tls-cert"));
    settings.tlsKeyFile = parser.value(QStringLiteral("tls-key"));
    const bool tls = settings.robotTls || settings.managerTls;
    if (tls && (settings.tlsCertificateFile.isEmpty() || settings.tlsKeyFile.isEmpty()))
        fail(QStringLiteral("the tls mode needs --tls-cert and --tls-key (scripts/make-test-certificate.sh makes a "
                            "pair for trying it out)"));
    if (!tls && (parser.isSet(QStringLiteral("tls-cert")) || parser.isSet(QStringLiteral("tls-key"))))
        fail(QStringLiteral("--tls-cert and --tls-key need --robot-mode tls or --manager-mode tls"));
    bool ok = false;
    const int limit = parser.value(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit < 0 || limit > 500)
        fail(QStringLiteral("--limit needs a number from 0 to 500"));
    settings.robotLimit = qint16(limit);
    const qlonglong timeout = parser.value(QStringLiteral("password-timeout")).toLongLong(&ok);
    if (!ok || timeout < 1)
        fail(QStringLiteral("--password-timeout needs a positive number of milliseconds"));
    if (timeout > std::numeric_limits<int>::max())
        fail(QStringLiteral("--password-timeout takes at most %1 ms").arg(std::numeric_limits<int>::max()));
    settings.passwordTimeoutMs = int(timeout);
    for (auto [name, value] : {std::pair{QStringLiteral("drop-after"), &settings.dropAfterCommands},
                               std::pair{QStringLiteral("stall-after"), &settings.stallAfterCommands}}) {
        *value = parser.value(name).toInt(&ok);
        if (!ok || *value < 0)
            fail(QStringLiteral("--%1 needs a number of commands, 0 or more").arg(name));
    }
    settings.robotPassword = password(parser, QStringLiteral("password-file"), RobotPasswordVariable,
                                      ServerSettings::DefaultRobotPassword, QStringLiteral("robot"));
    settings.managerPassword = password(parser, QStringLiteral("manager-password-file"), ManagerPasswordVariable,
                                        ServerSettings::DefaultManagerPassword, QStringLiteral("management"));

    robotsim::RobotServer server(settings);
    robotsim::SyntheticCamera syntheticCamera(server.model());
    std::unique_ptr<robotsim::FolderCamera> folderCamera;
    if (parser.isSet(QStringLiteral("camera-dir"))) {
        folderCamera = std::make_unique<robotsim::FolderCamera>(parser.value(QStringLiteral("camera-dir")));
        if (folderCamera->pictures().isEmpty())
            fail(QStringLiteral("--camera-dir: no readable *.bmp or *.jpg pictures in \"%1\"")
                     .arg(parser.value(QStringLiteral("camera-dir"))));
        server.setCamera(folderCamera.get());
    } else {
        server.setCamera(&syntheticCamera);
    }
    QObject::connect(&server, &robotsim::RobotServer::logLine, [](const QString &line) { printLine(stdout, line); });

    robotsim::ignoreBrokenPipes();
    robotsim::ShutdownSignals signalWatcher;
    if (!signalWatcher.isActive())
        fail(QStringLiteral("cannot watch SIGINT and SIGTERM"));
    QObject::connect(&signalWatcher, &robotsim::ShutdownSignals::received, &app, [&](int signalNumber) {
        try {
            printLine(stdout, QStringLiteral("signal %1 received: stopping").arg(signalNumber));
            server.stop();
        } catch (const std::exception &e) {
            printLine(stderr, QStringLiteral("robot-simulator: while stopping: %1").arg(QString::fromLocal8Bit(e.what())));
        }
        app.quit();
    });

    QString why;
    if (!server.start(&why)) {
        printLine(stderr, QStringLiteral("robot-simulator: %1").arg(why));
        return 1;
    }
    return app.exec();
}
