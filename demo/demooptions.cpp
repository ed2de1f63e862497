/*
 * Declares the demo's command-line options and turns a parsed command line plus the environment
 * into a DemoOptions, or into the message of the first value it rejects. addDemoOptions must be
 * applied to the parser before readDemoOptions queries it, since both use the option names kept
 * here. Anything not given keeps its DemoOptions default.
 */
#include "demooptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include <optional>
#include <utility>

namespace vantry {

namespace {

// These option names are shared by addDemoOptions and readDemoOptions, so one name serves both
// declaring and reading.
const QString HostOption = QStringLiteral("host");
const QString PortOption = QStringLiteral("port");
const QString ManagerPortOption = QStringLiteral("manager-port");
const QString SettingsOption = QStringLiteral("settings");
const QString NoSettingsOption = QStringLiteral("no-settings");
const QString ImageDirOption = QStringLiteral("image-dir");
const QString ScriptOption = QStringLiteral("script");
const QString ScriptIntervalOption = QStringLiteral("script-interval");

// A TCP port, 1 to 65535; nullopt otherwise.
std::optional<qint32> portNumber(const QString &text)
{
    bool ok = false;
    // Trimmed and read in base 10, so " 80 " gives 80 while "0x50" and "80a" fail; 0 and 65536 are
    // out of range and give nullopt.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

} // namespace

void addDemoOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Client Demo: one window that drives a robot server through the Tarvex control.\n"
        "Passwords come from ROBOT_PASSWORD and ROBOT_MANAGER_PASSWORD, else the\n"
        "robot's factory values."));
    parser.addHelpOption();
    parser.addOptions({
        {HostOption, QStringLiteral("Address of the robot server (default 127.0.0.1)."), QStringLiteral("address")},
        {PortOption, QStringLiteral("Robot channel port (default 4455)."), QStringLiteral("port")},
        {ManagerPortOption, QStringLiteral("Management channel port (default 4456)."), QStringLiteral("port")},
        {SettingsOption, QStringLiteral("INI file that keeps the window and the control's settings."),
         QStringLiteral("file")},
        {NoSettingsOption, QStringLiteral("Start clean: read and keep no settings file.")},
        {ImageDirOption, QStringLiteral("Folder for received images (default: the control's own)."),
         QStringLiteral("folder")},
        {ScriptOption,
         QStringLiteral("Steps to carry out once the window shows, separated by commas: a control's name\n"
                        "clicks it (Command4), NAME=VALUE selects or writes a value (Combo2=7), an empty\n"
                        "step waits."),
         QStringLiteral("steps")},
        {ScriptIntervalOption, QStringLiteral("Milliseconds between two steps of --script (default 1000)."),
         QStringLiteral("ms")},
    });
}

std::variant<DemoOptions, QString> readDemoOptions(const QCommandLineParser &parser, const QProcessEnvironment &env,
                                                   const QString &defaultSettingsFile)
{
    DemoOptions options;
    if (parser.isSet(HostOption)) {
        // A blank --host is refused instead of falling back to the default address.
        options.host = parser.value(HostOption).trimmed();
        if (options.host.isEmpty())
            return QStringLiteral("--host: an address is needed");
    }
    // Both port options share one check. target points into options, so an accepted value lands in
    // the right field, and the first bad port ends the read with its own option name in the
    // message.
    for (const auto &[name, target] : {std::pair{PortOption, &options.port},
                                       std::pair{ManagerPortOption, &options.managerPort}}) {
        if (!parser.isSet(name))
            continue;
        const std::optional<qint32> port = portNumber(parser.value(name));
        if (!port)
            return QStringLiteral("--%1: \"%2\" is not a port from 1 to 65535").arg(name, parser.value(name));
        *target = *port;
    }
    // A variable that is set but empty still replaces the default, since only its presence is
    // tested.
    if (env.contains(QLatin1String(DemoOptions::PasswordVariable)))
        options.password = env.value(QLatin1String(DemoOptions::PasswordVariable));
    if (env.contains(QLatin1String(DemoOptions::ManagerPasswordVariable)))
        options.managerPassword = env.value(QLatin1String(DemoOptions::ManagerPasswordVariable));

    // Checked before the file is chosen, so a command line naming both is rejected rather than one
    // silently winning.
    if (parser.isSet(NoSettingsOption) && parser.isSet(SettingsOption))
        return QStringLiteral("--settings and --no-settings exclude each other");
    // With --no-settings, settingsFile stays empty, which the window takes as keeping nothing.
    if (!parser.isSet(NoSettingsOption))
        options.settingsFile = parser.isSet(SettingsOption) ? parser.value(SettingsOption) : defaultSettingsFile;
    // value gives an empty string when --image-dir is absent, which keeps the control's own
    // folder.
    options.imageDir = parser.value(ImageDirOption);
    if (parser.isSet(ScriptOption))
        options.script = parser.value(ScriptOption).split(QLatin1Char(','));
    if (parser.isSet(ScriptIntervalOption)) {
        bool ok = false;
        // 0 is accepted and puts no delay between steps; 600000 ms is the largest value.
        options.scriptIntervalMs = parser.value(ScriptIntervalOption).toInt(&ok);
        if (!ok || options.scriptIntervalMs < 0 || options.scriptIntervalMs > 600000)
            return QStringLiteral("--script-interval: \"%1\" is not a number of milliseconds from 0 to 600000")
                .arg(parser.value(ScriptIntervalOption));
    }
    return options;
}

QString defaultSettingsFile()
{
    // The file goes in a vantry subfolder of the user's generic configuration location; nothing
    // here creates that folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("vantry/vantry.ini"));
}

} // namespace vantry
