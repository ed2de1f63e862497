// robot-cli: drives a robot server from a shell through the Tarvex control.

#include "clientrunner.h"
#include "devicetable.h"
#include "helptext.h"
#include "passwordfile.h"
#include "passwordinput.h"
#include "printer.h"
#include "request.h"
#include "shutdownsignals.h"
#include "tarvex.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <QFileInfo>

#include <cstdio>

using namespace robotcli;

namespace {

// Bad arguments before the printer exists (the options themselves).
int badOption(const QString &message)
{
    // Used only while no Printer exists yet, so the message goes out through printError. It
    // returns BadArgument for main to pass on as the exit status.
    printError(message + QStringLiteral(" (see robot-cli --help)"));
    return BadArgument;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The name and version set here are what showVersion prints and what the manual page header
    // receives.
    QCoreApplication::setApplicationName(QStringLiteral("robot-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    QCommandLineParser parser;
    parser.setApplicationDescription(summary());
    // help and version are kept out of the options list below. They are added back only for the
    // manual page, which has to list them.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // An option with a default value always has a value, so the checks below parse the default
    // when the option is not given.
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Address of the robot server (default 127.0.0.1)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port of its robot channel (default 4455)."),
                                  QStringLiteral("port"), QStringLiteral("4455"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("plain, ack (acknowledged), secured or tls; must match the server (default plain)."),
                                  QStringLiteral("mode"), QStringLiteral("plain"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Read the password from the first line of this file."),
                                          QStringLiteral("file"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Longest wait for the connection and for each reply, in ms (default 5000)."),
                                     QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("Print one JSON object per line, each with an \"event\": connected, result (with the request "
                       "it answers), error (also on standard error), control (--watch), joystick."));
    const QCommandLineOption timestamps(QStringLiteral("timestamps"),
                                        QStringLiteral("Start every line with the local time (\"time\" in JSON)."));
    const QCommandLineOption watch(QStringLiteral("watch"), QStringLiteral("Print every event as it arrives and stay connected."));
    const QCommandLineOption imageDir(QStringLiteral("image-dir"),
                                      QStringLiteral("Folder for the files of image requests (default: the current directory)."),
                                      QStringLiteral("dir"));
    const QCommandLineOption noDeviceCheck(
        QStringLiteral("no-device-check"),
        QStringLiteral("Send reads, moves and switches without first checking the ports against the device table."));
    const QCommandLineOption managerPort(QStringLiteral("manager-port"),
                                         QStringLiteral("Port of the management channel (default 4456)."),
                                         QStringLiteral("port"), QStringLiteral("4456"));
    const QCommandLineOption managerMode(QStringLiteral("manager-mode"),
                                         QStringLiteral("plain, secured or tls; must match the server (default secured)."),
                                         QStringLiteral("mode"), QStringLiteral("secured"));
    const QCommandLineOption tlsCa(QStringLiteral("tls-ca"),
                                   QStringLiteral("With a tls mode: trust the server's certificate when a CA of this PEM "
                                                  "file issued it (default: the system's CAs)."),
                                   QStringLiteral("file"));
    const QCommandLineOption tlsFingerprint(
        QStringLiteral("tls-fingerprint"),
        QStringLiteral("With a tls mode: accept exactly the server certificate with this SHA-256 fingerprint "
                       "(64 hex digits, colons allowed), even self-signed."),
        QStringLiteral("hex"));
    const QCommandLineOption managerPasswordFile(QStringLiteral("manager-password-file"),
                                                 QStringLiteral("Read the management password from the first line of this file."),
                                                 QStringLiteral("file"));
    const QCommandLineOption saveSettings(QStringLiteral("save-settings"),
                                          QStringLiteral("When the requests are done, keep the client's settings, "
                                                         "passwords included, in this INI file."),
                                          QStringLiteral("file"));
    const QCommandLineOption loadSettings(QStringLiteral("load-settings"),
                                          QStringLiteral("Start from the settings kept in this INI file."), QStringLiteral("file"));
    const QCommandLineOption joystickFolder(QStringLiteral("joystick-folder"),
                                            QStringLiteral("Folder of the joystick devices js0, js1, ... (default /dev/input)."),
                                            QStringLiteral("folder"));
    const QCommandLineOption detectLevels(
        QStringLiteral("detect-levels"),
        QStringLiteral("Detection counts a sector whose brightness changed by LOW to HIGH per pixel on average, "
                       "0 to 255 (default 16:255)."),
        QStringLiteral("low:high"), QStringLiteral("16:255"));
    // This option has no default value, so the grid is set only when the option is given.
    const QCommandLineOption detectGrid(QStringLiteral("detect-grid"),
                                        QStringLiteral("Detection grid, X columns by Y rows (default 8x8)."),
                                        QStringLiteral("XxY"));
    const QCommandLineOption flip(QStringLiteral("flip"),
                                  QStringLiteral("on: turn pictures upright as the camera sends them (JPEGs come upside "
                                                 "down); off: keep the files as received (default on)."),
                                  QStringLiteral("on|off"));
    const QCommandLineOption jpegToBitmap(
        QStringLiteral("jpeg-to-bitmap"),
        QStringLiteral("Also turn the JPEGs of plain image requests (RES 1 to 7) into image.bmp; detect-image, zoom and "
                       "rotate always have them turned."));
    const QCommandLineOption archive(
        QStringLiteral("archive"),
        QStringLiteral("Keep every image under its own name, image_yymmddhhmmss.bmp or .jpg (a request waits for the "
                       "next second when one was made in this one); zoom and rotation files likewise."));
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       QStringLiteral("With --watch: connect again after a lost connection, printing each attempt."));
    const QCommandLineOption stats(QStringLiteral("stats"), QStringLiteral("Print the link's counters at the end."));
    // Not const, because setFlags hides it from --help and from manualPage's option entries.
    QCommandLineOption manualPageOption(QStringLiteral("manual-page"), QStringLiteral("Print the manual page (roff)."));
    manualPageOption.setFlags(QCommandLineOption::HiddenFromHelp);
    // This order is the order in which the options appear in --help and in the manual page.
    const QList<QCommandLineOption> options{host, port, mode, passwordFile, timeout, json, timestamps, watch,
                                            managerPort, managerMode, managerPasswordFile, tlsCa, tlsFingerprint,
                                            saveSettings, loadSettings,
                                            joystickFolder, imageDir, archive, jpegToBitmap, detectLevels, detectGrid,
                                            flip, noDeviceCheck, reconnect, stats, manualPageOption};
    parser.addOptions(options);
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Requests, carried out in order."),
                                 QStringLiteral("[request...]"));

    // parse rather than process: errors come back as text for badOption, and --help and --version
    // are handled below instead of by the parser.
    if (!parser.parse(app.arguments()))
        return badOption(parser.errorText());
    // The options first, then the requests and the rest.
    if (parser.isSet(help)) {
        // Help ends the run with 0 before any other option value is checked, so --help works even
        // beside bad values.
        std::fputs((parser.helpText() + helpAfterOptions()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(manualPageOption)) {
        // help and version are not in options, so they are put in front here to get entries of
        // their own.
        std::fputs(manualPage(QCoreApplication::applicationVersion(), QList<QCommandLineOption>{help, version} + options)
                       .toLocal8Bit()
                       .constData(),
                   stdout);
        return 0;
    }
    // showVersion prints the name and version and ends the process itself.
    if (parser.isSet(version))
        parser.showVersion();
    // Made only after help, manual page and version, which print plain text. From here on every
    // error goes through the printer, as JSON when --json is given.
    const Printer printer(parser.isSet(json), parser.isSet(timestamps));
    const auto badArgument = [&printer](const QString &message) {
        printer.error(message + QStringLiteral(" (see robot-cli --help)"), BadArgument);
        return int(BadArgument);
    };

    // Without a settings file the defaults count as given; with one, only
    // what the command line says overrides what the file holds.
    const bool loading = parser.isSet(loadSettings);
    // Without --load-settings, given() is true for every option, so the defaults are written into
    // connection. With it, only options on the command line are written. For example,
    // --load-settings robot.ini --mode ack sets the mode and leaves the host and ports untouched
    // here.
    const auto given = [&](const QCommandLineOption &option) { return parser.isSet(option) || !loading; };

    ConnectionOptions connection;
    if (given(host))
        connection.host = parser.value(host);
    bool ok = false;
    // Checked even when --port is not given, so with a settings file only the default text is
    // parsed and the file's port is left alone.
    const int portNumber = parser.value(port).toInt(&ok);
    if (!ok || portNumber < 1 || portNumber > 65535)
        return badArgument(QStringLiteral("--port needs a number from 1 to 65535, not \"%1\"").arg(parser.value(port)));
    if (given(port))
        connection.port = portNumber;
    const QString modeText = parser.value(mode);
    ConnectionOptions::Mode modeValue = ConnectionOptions::Mode::Plain;
    if (modeText == QLatin1String("plain"))
        modeValue = ConnectionOptions::Mode::Plain;
    else if (modeText == QLatin1String("ack"))
        modeValue = ConnectionOptions::Mode::Acknowledged;
    else if (modeText == QLatin1String("secured"))
        modeValue = ConnectionOptions::Mode::Secured;
    else if (modeText == QLatin1String("tls"))
        modeValue = ConnectionOptions::Mode::Tls;
    else
        return badArgument(QStringLiteral("--mode is plain, ack, secured or tls, not \"%1\"").arg(modeText));
    if (given(mode))
        connection.mode = modeValue;
    const int managerPortNumber = parser.value(managerPort).toInt(&ok);
    if (!ok || managerPortNumber < 1 || managerPortNumber > 65535)
        return badArgument(QStringLiteral("--manager-port needs a number from 1 to 65535, not \"%1\"").arg(parser.value(managerPort)));
    if (given(managerPort))
        connection.managerPort = managerPortNumber;
    const QString managerModeText = parser.value(managerMode);
    // ack is not offered on the management channel.
    if (managerModeText != QLatin1String("plain") && managerModeText != QLatin1String("secured")
        && managerModeText != QLatin1String("tls"))
        return badArgument(QStringLiteral("--manager-mode is plain, secured or tls, not \"%1\"").arg(managerModeText));
    if (given(managerMode)) {
        // plain leaves both flags false; secured and tls each set one of them.
        connection.managerSecured = managerModeText == QLatin1String("secured");
        connection.managerTls = managerModeText == QLatin1String("tls");
    }
    // These compare the command-line texts, defaults included. So a tls mode that comes only from
    // a settings file does not satisfy this check.
    if ((parser.isSet(tlsCa) || parser.isSet(tlsFingerprint)) && modeText != QLatin1String("tls")
        && managerModeText != QLatin1String("tls"))
        return badArgument(QStringLiteral("--tls-ca and --tls-fingerprint need --mode tls or --manager-mode tls"));
    // Checked before any password is asked for: a CA file or pin that can
    // never work ends the run at once.
    if (parser.isSet(tlsFingerprint)) {
        // The pin and the CA file are checked one at a time, with the other left empty, so each
        // problem is reported under its own option.
        if (const QString problem = Tarvex::tlsClientProblem(QString(), parser.value(tlsFingerprint)); !problem.isEmpty())
            return badArgument(QStringLiteral("--tls-fingerprint: %1").arg(problem));
    }
    if (parser.isSet(tlsCa)) {
        if (const QString problem = Tarvex::tlsClientProblem(parser.value(tlsCa), QString()); !problem.isEmpty())
            return badArgument(QStringLiteral("--tls-ca: %1").arg(problem));
    }
    // Assigned whether or not the options are given, unlike the values guarded by given().
    connection.tlsCaFile = parser.value(tlsCa);
    connection.tlsFingerprint = parser.value(tlsFingerprint);
    connection.loadSettings = parser.value(loadSettings);
    connection.saveSettings = parser.value(saveSettings);
    // Only the folder must exist at this point; the file itself is written after the requests.
    if (parser.isSet(saveSettings) && !QFileInfo(QFileInfo(connection.saveSettings).absolutePath()).isDir())
        return badArgument(QStringLiteral("--save-settings: the folder of \"%1\" does not exist")
                               .arg(connection.saveSettings));
    connection.joystickFolder = parser.value(joystickFolder);
    // The timeout is not under given(), so its value (default 5000) is used even with a settings
    // file. The upper limit is one hour in milliseconds.
    connection.timeoutMs = parser.value(timeout).toInt(&ok);
    if (!ok || connection.timeoutMs < 1 || connection.timeoutMs > 3600000)
        return badArgument(QStringLiteral("--timeout needs a number of milliseconds from 1 to 3600000"));
    connection.watch = parser.isSet(watch);
    connection.reconnect = parser.isSet(reconnect);
    connection.stats = parser.isSet(stats);
    if (connection.reconnect && !connection.watch)
        return badArgument(QStringLiteral("--reconnect needs --watch"));
    if (parser.isSet(imageDir)) {
        // The folder must exist and be writable before anything connects. It is kept as an
        // absolute path.
        const QFileInfo dir(parser.value(imageDir));
        if (!dir.isDir() || !dir.isWritable())
            return badArgument(QStringLiteral("--image-dir \"%1\" is not a folder this user can write to").arg(parser.value(imageDir)));
        connection.imageDir = dir.absoluteFilePath();
    }
    connection.deviceCheck = !parser.isSet(noDeviceCheck);
    // The levels have a default of 16:255, so they are always parsed and always set, settings file
    // or not.
    const auto levels = parseDetectionLevels(parser.value(detectLevels));
    if (const QString *error = std::get_if<QString>(&levels))
        return badArgument(*error);
    connection.detectLevels = std::get<DetectionLevels>(levels);
    if (parser.isSet(detectGrid)) {
        const auto grid = parseDetectionGrid(parser.value(detectGrid));
        if (const QString *error = std::get_if<QString>(&grid))
            return badArgument(*error);
        connection.detectGrid = std::get<QSize>(grid);
    }
    connection.jpegToBitmap = parser.isSet(jpegToBitmap);
    connection.archive = parser.isSet(archive);
    // Only an explicit on or off changes connection.flip.
    if (parser.isSet(flip)) {
        const QString value = parser.value(flip);
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return badArgument(QStringLiteral("--flip is on or off, not \"%1\"").arg(value));
        connection.flip = value == QLatin1String("on");
    }

    QList<Request> requests;
    // Watching needs the robot channel even when there is no request.
    bool needRobot = connection.watch;
    bool needManager = false;
    for (const QString &argument : parser.positionalArguments()) {
        auto parsed = parseRequest(argument);
        if (const QString *error = std::get_if<QString>(&parsed))
            return badArgument(*error);
        Request request = std::get<Request>(parsed);
        // The request before this one is checked, so anything after a joystick request is refused
        // on the first argument that follows it.
        if (!requests.isEmpty() && requests.last().kind == Request::Kind::Joystick)
            return badArgument(QStringLiteral("joystick watches until Ctrl-C, so it must be the last request"));
        if (request.kind == Request::Kind::ManagerPassword) {
            QString why;
            // The new management password is read from its file now, so a missing or unreadable
            // file stops the run before anything connects. Its bytes travel in request.text.
            const std::optional<QByteArray> newPassword = robotlink::readPasswordFile(request.file, &why);
            if (!newPassword)
                return badArgument(QStringLiteral("manager-password: %1").arg(why));
            request.text = *newPassword;
        }
        // Together with --watch, these two flags decide which passwords are needed.
        needRobot = needRobot || request.usesRobot();
        needManager = needManager || request.usesManager();
        requests.append(request);
    }
    // Checks on the request list as a whole, after each request has passed on its own.
    if (const QString problem = runProblem(requests); !problem.isEmpty())
        return badArgument(problem);
    // A run with no request still goes ahead with --watch or --save-settings.
    if (requests.isEmpty() && !connection.watch && connection.saveSettings.isEmpty())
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
            printer.error(why, BadArgument);
            return std::nullopt;
        }
        if (value->contains('\0')) {
            printer.error(QStringLiteral("the %1 holds a zero byte").arg(what), BadArgument);
            return std::nullopt;
        }
        return value;
    };
    // Built from the command-line or default host and port, not from a loaded settings file, and
    // handed to the robot password's source.
    const QString target = endpointText(parser.value(host), parser.value(port).toInt());
    const auto robotPassword = password({parser.value(passwordFile), target}, needRobot, QStringLiteral("password"));
    // The error has already been printed, so only the status is returned.
    if (!robotPassword)
        return BadArgument;
    connection.password = *robotPassword;
    const auto managerPassword =
        password({parser.value(managerPasswordFile), QStringLiteral("the management channel of %1").arg(parser.value(host)),
                  ManagerPasswordVariable, "--manager-password-file"},
                 needManager, QStringLiteral("management password"));
    if (!managerPassword)
        return BadArgument;
    connection.managerPassword = *managerPassword;

    ClientRunner runner(connection, requests, printer);
    // The code given to finished reaches app.exec() through exit and becomes the process's exit
    // status.
    QObject::connect(&runner, &ClientRunner::finished, &app, [&app](int code) { app.exit(code); });
    robotsim::ShutdownSignals signalWatcher;
    // Ctrl-C and SIGTERM reach the runner through interrupt, inside the event loop.
    QObject::connect(&signalWatcher, &robotsim::ShutdownSignals::received, &runner, [&runner] { runner.interrupt(); });
    // From inside the event loop: a run may end at once (a settings file that
    // cannot be read, no joystick), and its exit must reach a running loop.
    QTimer::singleShot(0, &runner, [&runner] { runner.start(); });
    return app.exec();
}
