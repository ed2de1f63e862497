// robot-cli: drives a robot server from a shell through the Tarvex control.

#include "clientrunner.h"
#include "devicetable.h"
#include "passwordfile.h"
#include "passwordinput.h"
#include "printer.h"
#include "request.h"
#include "shutdownsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <QFileInfo>

#include <cstdio>

using namespace robotcli;

namespace {

QString description()
{
    return QStringLiteral(
               "Connects to a robot server, passes the password, then carries out the\n"
               "requests given, one after the other, and prints each result.\n"
               "\n"
               "The password is never given on the command line: it comes from\n"
               "--password-file, else from the environment variable ROBOT_PASSWORD, else\n"
               "from a prompt (without echo) when run in a terminal.\n"
               "\n"
               "Requests:\n")
        + requestHelp()
        + QStringLiteral(
              "\n"
              "Before the first servo-pos or sensor request the device table is read\n"
              "once, and a port whose device does not match is refused: a sensor read on\n"
              "a servo's port is the same command as moving that servo to 0.\n"
              "--no-device-check skips this for servers that have no device table.\n"
              "\n"
              "With --watch every event of the control is printed as it arrives; after\n"
              "the requests (if any) the client stays connected until Ctrl-C.\n"
              "\n"
              "The manager-... requests go over the server's management channel\n"
              "(--manager-port, --manager-mode); its password comes from\n"
              "--manager-password-file, else from ROBOT_MANAGER_PASSWORD, else from a\n"
              "prompt. Only the channels that the requests need are connected.\n"
              "\n"
              "--save-settings FILE keeps the client's settings (addresses, ports, modes,\n"
              "both passwords, device table, joystick) in an INI file readable by its\n"
              "owner only; --load-settings FILE starts from them, and what the command line\n"
              "gives overrides them. The passwords of a loaded file are used unless a\n"
              "password file or variable is given.\n"
              "\n"
              "Images go to --image-dir as image.bmp or image.jpg (overwritten each time);\n"
              "the output names the file, its kind, size and the time taken. While frames\n"
              "arrive a progress bar is shown on standard error when it is a terminal.\n"
              "\n"
              "Exit status: 0 success, 1 connection refused, rejected or lost (or no\n"
              "joystick), 2 bad argument, no password, unusable settings file or a port\n"
              "refused by the device check, 3 wrong password, 4 no answer within\n"
              "--timeout, 5 a reply without a value, 6 no image (the server had none, or\n"
              "it stopped half-way), 130 interrupted.\n"
              "\n"
              "Examples:\n"
              "  export ROBOT_PASSWORD=kiwi1\n"
              "  robot-cli settings\n"
              "  robot-cli move:1:200 wait:1000 servo-pos:1 sensor:7\n"
              "  robot-cli --host 192.168.1.20 --mode secured --json servo-pos:3\n"
              "  robot-cli --image-dir /tmp image:7:4096:5\n"
              "  robot-cli --password-file ~/.robot-password --watch\n"
              "  ROBOT_MANAGER_PASSWORD=kiwi robot-cli manager-limit:2 manager-script:1:hello\n"
              "  robot-cli --host 192.168.1.20 --save-settings robot.ini servo-pos:1\n"
              "  robot-cli --load-settings robot.ini joystick:0");
}

int badArgument(const QString &message)
{
    printError(message + QStringLiteral(" (see robot-cli --help)"));
    return BadArgument;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("robot-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Address of the robot server (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port of its robot channel (default 4455)."),
                                  QStringLiteral("port"), QStringLiteral("4455"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("plain, ack (acknowledged) or secured; must match the server (default plain)."),
                                  QStringLiteral("mode"), QStringLiteral("plain"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Read the password from the first line of this file."),
                                          QStringLiteral("file"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Longest wait for the connection and for each reply, in ms (default 5000)."),
                                     QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON object per line."));
    const QCommandLineOption watch(QStringLiteral("watch"), QStringLiteral("Print every event as it arrives and stay connected."));
    const QCommandLineOption imageDir(QStringLiteral("image-dir"),
                                      QStringLiteral("Folder for the files of image requests (default: the current directory)."),
                                      QStringLiteral("dir"));
    const QCommandLineOption noDeviceCheck(
        QStringLiteral("no-device-check"),
        QStringLiteral("Send servo-pos and sensor requests without first checking the device table."));
    const QCommandLineOption managerPort(QStringLiteral("manager-port"),
                                         QStringLiteral("Port of the management channel (default 4456)."),
                                         QStringLiteral("port"), QStringLiteral("4456"));
    const QCommandLineOption managerMode(QStringLiteral("manager-mode"),
                                         QStringLiteral("plain or secured; must match the server (default secured)."),
                                         QStringLiteral("mode"), QStringLiteral("secured"));
    const QCommandLineOption managerPasswordFile(QStringLiteral("manager-password-file"),
                                                 QStringLiteral("Read the management password from the first line of this file."),
                                                 QStringLiteral("file"));
    const QCommandLineOption saveSettings(QStringLiteral("save-settings"),
                                          QStringLiteral("Keep the client's settings, passwords included, in this INI file."),
                                          QStringLiteral("file"));
    const QCommandLineOption loadSettings(QStringLiteral("load-settings"),
                                          QStringLiteral("Start from the settings kept in this INI file."), QStringLiteral("file"));
    const QCommandLineOption joystickFolder(QStringLiteral("joystick-folder"),
                                            QStringLiteral("Folder of the joystick devices js0, js1, ... (default /dev/input)."),
                                            QStringLiteral("folder"));
    parser.addOptions({host, port, mode, passwordFile, timeout, json, watch, managerPort, managerMode, managerPasswordFile,
                       saveSettings, loadSettings, joystickFolder, imageDir, noDeviceCheck});
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       QStringLiteral("With --watch: connect again after a lost connection, printing each attempt."));
    const QCommandLineOption stats(QStringLiteral("stats"), QStringLiteral("Print the link's counters at the end."));
    parser.addOptions({reconnect, stats});
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Requests, carried out in order."),
                                 QStringLiteral("[request...]"));

    if (!parser.parse(app.arguments()))
        return badArgument(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();

    // Without a settings file the defaults count as given; with one, only
    // what the command line says overrides what the file holds.
    const bool loading = parser.isSet(loadSettings);
    const auto given = [&](const QCommandLineOption &option) { return parser.isSet(option) || !loading; };

    ConnectionOptions options;
    if (given(host))
        options.host = parser.value(host);
    bool ok = false;
    const int portNumber = parser.value(port).toInt(&ok);
    if (!ok || portNumber < 1 || portNumber > 65535)
        return badArgument(QStringLiteral("--port needs a number from 1 to 65535, not \"%1\"").arg(parser.value(port)));
    if (given(port))
        options.port = portNumber;
    const QString modeText = parser.value(mode);
    ConnectionOptions::Mode modeValue = ConnectionOptions::Mode::Plain;
    if (modeText == QLatin1String("plain"))
        modeValue = ConnectionOptions::Mode::Plain;
    else if (modeText == QLatin1String("ack"))
        modeValue = ConnectionOptions::Mode::Acknowledged;
    else if (modeText == QLatin1String("secured"))
        modeValue = ConnectionOptions::Mode::Secured;
    else
        return badArgument(QStringLiteral("--mode is plain, ack or secured, not \"%1\"").arg(modeText));
    if (given(mode))
        options.mode = modeValue;
    const int managerPortNumber = parser.value(managerPort).toInt(&ok);
    if (!ok || managerPortNumber < 1 || managerPortNumber > 65535)
        return badArgument(QStringLiteral("--manager-port needs a number from 1 to 65535, not \"%1\"").arg(parser.value(managerPort)));
    if (given(managerPort))
        options.managerPort = managerPortNumber;
    const QString managerModeText = parser.value(managerMode);
    if (managerModeText != QLatin1String("plain") && managerModeText != QLatin1String("secured"))
        return badArgument(QStringLiteral("--manager-mode is plain or secured, not \"%1\"").arg(managerModeText));
    if (given(managerMode))
        options.managerSecured = managerModeText == QLatin1String("secured");
    options.loadSettings = parser.value(loadSettings);
    options.saveSettings = parser.value(saveSettings);
    options.joystickFolder = parser.value(joystickFolder);
    options.timeoutMs = parser.value(timeout).toInt(&ok);
    if (!ok || options.timeoutMs < 1 || options.timeoutMs > 3600000)
        return badArgument(QStringLiteral("--timeout needs a number of milliseconds from 1 to 3600000"));
    options.watch = parser.isSet(watch);
    options.reconnect = parser.isSet(reconnect);
    options.stats = parser.isSet(stats);
    if (options.reconnect && !options.watch)
        return badArgument(QStringLiteral("--reconnect needs --watch"));
    if (parser.isSet(imageDir)) {
        const QFileInfo dir(parser.value(imageDir));
        if (!dir.isDir() || !dir.isWritable())
            return badArgument(QStringLiteral("--image-dir \"%1\" is not a folder this user can write to").arg(parser.value(imageDir)));
        options.imageDir = dir.absoluteFilePath();
    }
    options.deviceCheck = !parser.isSet(noDeviceCheck);

    QList<Request> requests;
    bool needRobot = options.watch;
    bool needManager = false;
    for (const QString &argument : parser.positionalArguments()) {
        auto parsed = parseRequest(argument);
        if (const QString *error = std::get_if<QString>(&parsed))
            return badArgument(*error);
        Request request = std::get<Request>(parsed);
        if (!requests.isEmpty() && requests.last().kind == Request::Kind::Joystick)
            return badArgument(QStringLiteral("joystick watches until Ctrl-C, so it must be the last request"));
        if (request.kind == Request::Kind::ManagerPassword) {
            QString why;
            const std::optional<QByteArray> newPassword = robotlink::readPasswordFile(request.file, &why);
            if (!newPassword)
                return badArgument(QStringLiteral("manager-password: %1").arg(why));
            request.text = *newPassword;
        }
        needRobot = needRobot || request.usesRobot();
        needManager = needManager || request.usesManager();
        requests.append(request);
    }
    if (requests.isEmpty() && !options.watch && options.saveSettings.isEmpty())
        return badArgument(QStringLiteral("no request given"));

    // A password is asked for only when its channel is used and no settings
    // file provides one; else it is taken when a file or variable gives it.
    const auto password = [&](const PasswordSource &source, bool needed, const QString &what)
        -> std::optional<std::optional<QByteArray>> {
        const bool offered = !source.file.isEmpty() || !qgetenv(source.variable).isEmpty();
        if (!offered && (!needed || loading))
            return std::optional<QByteArray>();
        QString why;
        std::optional<QByteArray> value = readPassword(source, &why);
        if (!value) {
            printError(why);
            return std::nullopt;
        }
        if (value->contains('\0')) {
            printError(QStringLiteral("the %1 holds a zero byte").arg(what));
            return std::nullopt;
        }
        return value;
    };
    const QString target = endpointText(parser.value(host), parser.value(port).toInt());
    const auto robotPassword = password({parser.value(passwordFile), target}, needRobot, QStringLiteral("password"));
    if (!robotPassword)
        return BadArgument;
    options.password = *robotPassword;
    const auto managerPassword =
        password({parser.value(managerPasswordFile), QStringLiteral("the management channel of %1").arg(parser.value(host)),
                  ManagerPasswordVariable, "--manager-password-file"},
                 needManager, QStringLiteral("management password"));
    if (!managerPassword)
        return BadArgument;
    options.managerPassword = *managerPassword;

    ClientRunner runner(options, requests, Printer(parser.isSet(json)));
    QObject::connect(&runner, &ClientRunner::finished, &app, [&app](int code) { app.exit(code); });
    robotsim::ShutdownSignals signalWatcher;
    QObject::connect(&signalWatcher, &robotsim::ShutdownSignals::received, &runner, [&runner] { runner.interrupt(); });
    // From inside the event loop: a run may end at once (a settings file that
    // cannot be read, no joystick), and its exit must reach a running loop.
    QTimer::singleShot(0, &runner, [&runner] { runner.start(); });
    return app.exec();
}
