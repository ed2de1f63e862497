#include "passwordinput.h"

#include "passwordfile.h"

#include <QFile>
#include <QFileDevice>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace robotcli {

namespace {

QByteArray firstLine(QByteArray bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0)
        bytes.truncate(end);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

std::optional<QByteArray> fromFile(const QString &path, QString *why)
{
    std::optional<QByteArray> password = robotlink::readPasswordFile(path, why);
    if (password && (QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        std::fprintf(stderr, "robot-cli: warning: others can read the password file %s (chmod 600 it)\n",
                     qPrintable(path));
    return password;
}

// Reads one line from the terminal with echo off, restoring the terminal after.
std::optional<QByteArray> fromTerminal(const QString &label, QString *why)
{
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
        *why = QStringLiteral("cannot switch the terminal's echo off");
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    std::fprintf(stderr, "Password for %s: ", qPrintable(label));
    std::fflush(stderr);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    QByteArray line;
    char c = 0;
    while (line.size() < 4096 && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line.append(c);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return firstLine(line);
}

} // namespace

std::optional<QByteArray> readPassword(const PasswordSource &source, QString *why)
{
    std::optional<QByteArray> password;
    if (!source.file.isEmpty())
        password = fromFile(source.file, why);
    else if (const QByteArray env = qgetenv(source.variable); !env.isEmpty())
        password = env;
    else if (::isatty(STDIN_FILENO))
        password = fromTerminal(source.promptLabel, why);
    else
        *why = QStringLiteral("no password: set %1, use %2, or run in a terminal to be asked")
                   .arg(QLatin1String(source.variable), QLatin1String(source.fileOption));

    if (password && password->isEmpty()) {
        *why = QStringLiteral("the password is empty");
        return std::nullopt;
    }
    return password;
}

} // namespace robotcli
