#include "passwordinput.h"

#include "escapedtext.h"
#include "passwordfile.h"

#include <QFile>
#include <QFileDevice>

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace robotcli {

namespace {

std::optional<QByteArray> fromFile(const QString &path, QString *why)
{
    std::optional<QByteArray> password = robotlink::readPasswordFile(path, why);
    if (password && (QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        std::fprintf(stderr, "robot-cli: warning: others can read the password file %s (chmod 600 it)\n",
                     qPrintable(path));
    return password;
}

// The terminal's settings while the prompt has echo off, for a signal that
// ends the process meanwhile: its handler puts them back, then lets the
// signal do what it would have done.
termios promptSaved{};
constexpr int PromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndRaise(int signalNumber)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &promptSaved);
    const char newline = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &newline, 1);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    ::raise(signalNumber);
}

// Echo off for the lifetime of the guard, restored on every way out,
// including the signals that end the process.
class EchoOff
{
public:
    explicit EchoOff(const termios &saved)
    {
        promptSaved = saved;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(PromptSignals); ++i)
            ::sigaction(PromptSignals[i], &action, &m_previous[i]);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &promptSaved);
        for (size_t i = 0; i < std::size(PromptSignals); ++i)
            ::sigaction(PromptSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    struct sigaction m_previous[std::size(PromptSignals)] {};
};

// Reads one line from the terminal with echo off, restoring the terminal after.
std::optional<QByteArray> fromTerminal(const QString &label, QString *why)
{
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
        *why = QStringLiteral("cannot switch the terminal's echo off");
        return std::nullopt;
    }
    std::fprintf(stderr, "Password for %s: ", qPrintable(label));
    std::fflush(stderr);
    QByteArray line;
    {
        const EchoOff echoOff(saved);
        char c = 0;
        while (line.size() < 4096 && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
            line.append(c);
    }
    std::fputc('\n', stderr);
    return robotlink::firstLine(line).toByteArray();
}

} // namespace

std::optional<QByteArray> readPassword(const PasswordSource &source, QString *why)
{
    std::optional<QByteArray> password;
    if (!source.file.isEmpty())
        password = fromFile(source.file, why);
    else if (const QByteArray env = qgetenv(PasswordVariable); !env.isEmpty())
        password = env;
    else if (::isatty(STDIN_FILENO))
        password = fromTerminal(source.promptLabel, why);
    else
        *why = QStringLiteral("no password: set %1, use --password-file, or run in a terminal to be asked")
                   .arg(QLatin1String(PasswordVariable));

    if (password && password->isEmpty()) {
        *why = QStringLiteral("the password is empty");
        return std::nullopt;
    }
    return password;
}

} // namespace robotcli
