#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <variant>

class QCommandLineParser;

namespace vantry {

// Where the demo connects and what it keeps between runs. The address, ports
// and passwords start as a robot server's factory values, so a simulator
// started without options is reached at once.
struct DemoOptions {
    static constexpr char DefaultHost[] = "127.0.0.1";
    static constexpr qint32 DefaultPort = 4455;
    static constexpr qint32 DefaultManagerPort = 4456;
    static constexpr char DefaultPassword[] = "kiwi1";
    static constexpr char DefaultManagerPassword[] = "kiwi";
    // The variables robot-cli reads its passwords from.
    static constexpr char PasswordVariable[] = "ROBOT_PASSWORD";
    static constexpr char ManagerPasswordVariable[] = "ROBOT_MANAGER_PASSWORD";

    QString host = QString::fromLatin1(DefaultHost);
    qint32 port = DefaultPort;
    qint32 managerPort = DefaultManagerPort;
    QString password = QString::fromLatin1(DefaultPassword);
    QString managerPassword = QString::fromLatin1(DefaultManagerPassword);
    // The INI file of the window's geometry and Tarvex1's saved entries;
    // empty for a clean start that keeps nothing.
    QString settingsFile;
    // Where received images go; empty keeps Tarvex1's own folder.
    QString imageDir;
    // A scripted demonstration (see ButtonScript), its steps this far apart.
    QStringList script;
    int scriptIntervalMs = 1000;
};

// The options of the program: --host, --port, --manager-port, --settings,
// --no-settings, --image-dir, --script, --script-interval and --help.
void addDemoOptions(QCommandLineParser &parser);

// The options a parsed command line gives, passwords from env; the text of
// the first bad value instead.
std::variant<DemoOptions, QString> readDemoOptions(const QCommandLineParser &parser, const QProcessEnvironment &env,
                                                   const QString &defaultSettingsFile);

// The settings file used when none is named: vantry.ini in the user's configuration folder.
QString defaultSettingsFile();

} // namespace vantry
