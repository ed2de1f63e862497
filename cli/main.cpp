// robot-cli: drives a robot server from a shell through the Tarvex control.

#include "clientrunner.h"
#include "passwordinput.h"
#include "printer.h"
#include "request.h"
#include "shutdownsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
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
              "With --watch every event of the control is printed as it arrives; after\n"
              "the requests (if any) the client stays connected until Ctrl-C.\n"
              "\n"
              "Images go to --image-dir as image.bmp or image.jpg (overwritten each time);\n"
              "the output names the file, its kind, size and the time taken. While frames\n"
              "arrive a progress bar is shown on standard error when it is a terminal.\n"
              "\n"
              "Exit status: 0 success, 1 connection refused, rejected or lost, 2 bad\n"
              "argument or no password, 3 wrong password, 4 no answer within --timeout,\n"
              "5 no image (the server had none, or it stopped half-way), 130 interrupted.\n"
              "\n"
              "Examples:\n"
              "  export ROBOT_PASSWORD=kiwi1\n"
              "  robot-cli settings\n"
              "  robot-cli move:1:200 wait:1000 servo-pos:1 sensor:7\n"
              "  robot-cli --host 192.168.1.20 --mode secured --json servo-pos:3\n"
              "  robot-cli --image-dir /tmp image:7:4096:5\n"
              "  robot-cli --password-file ~/.robot-password --watch");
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
    parser.addOptions({host, port, mode, passwordFile, timeout, json, watch, imageDir});
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("Requests, carried out in order."),
                                 QStringLiteral("[request...]"));

    if (!parser.parse(app.arguments()))
        return badArgument(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();

    ConnectionOptions options;
    options.host = parser.value(host);
    bool ok = false;
    options.port = parser.value(port).toInt(&ok);
    if (!ok || options.port < 1 || options.port > 65535)
        return badArgument(QStringLiteral("--port needs a number from 1 to 65535, not \"%1\"").arg(parser.value(port)));
    const QString modeText = parser.value(mode);
    if (modeText == QLatin1String("plain"))
        options.mode = ConnectionOptions::Mode::Plain;
    else if (modeText == QLatin1String("ack"))
        options.mode = ConnectionOptions::Mode::Acknowledged;
    else if (modeText == QLatin1String("secured"))
        options.mode = ConnectionOptions::Mode::Secured;
    else
        return badArgument(QStringLiteral("--mode is plain, ack or secured, not \"%1\"").arg(modeText));
    options.timeoutMs = parser.value(timeout).toInt(&ok);
    if (!ok || options.timeoutMs < 1 || options.timeoutMs > 3600000)
        return badArgument(QStringLiteral("--timeout needs a number of milliseconds from 1 to 3600000"));
    options.watch = parser.isSet(watch);
    if (parser.isSet(imageDir)) {
        const QFileInfo dir(parser.value(imageDir));
        if (!dir.isDir() || !dir.isWritable())
            return badArgument(QStringLiteral("--image-dir \"%1\" is not a folder this user can write to").arg(parser.value(imageDir)));
        options.imageDir = dir.absoluteFilePath();
    }

    QList<Request> requests;
    for (const QString &argument : parser.positionalArguments()) {
        auto parsed = parseRequest(argument);
        if (const QString *error = std::get_if<QString>(&parsed))
            return badArgument(*error);
        requests.append(std::get<Request>(parsed));
    }
    if (requests.isEmpty() && !options.watch)
        return badArgument(QStringLiteral("no request given"));

    QString why;
    const std::optional<QByteArray> password =
        readPassword({parser.value(passwordFile), QStringLiteral("%1:%2").arg(options.host).arg(options.port)}, &why);
    if (!password) {
        printError(why);
        return BadArgument;
    }
    for (const char c : *password) {
        if (c == '\0') {
            printError(QStringLiteral("the password holds a zero byte"));
            return BadArgument;
        }
    }
    options.password = *password;

    ClientRunner runner(options, requests, Printer(parser.isSet(json)));
    QObject::connect(&runner, &ClientRunner::finished, &app, [&app](int code) { app.exit(code); });
    robotsim::ShutdownSignals signalWatcher;
    QObject::connect(&signalWatcher, &robotsim::ShutdownSignals::received, &runner, [&runner] { runner.interrupt(); });
    runner.start();
    return app.exec();
}
