#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace robotcli {

// Where the password comes from, first match wins: the file given with
// --password-file, the environment variable ROBOT_PASSWORD, or a prompt
// without echo when standard input is a terminal. Never the command line.
inline constexpr char PasswordVariable[] = "ROBOT_PASSWORD";
inline constexpr char ManagerPasswordVariable[] = "ROBOT_MANAGER_PASSWORD";

struct PasswordSource {
    QString file;        // empty: no file given
    QString promptLabel; // shown before the prompt, e.g. the server's address
    const char *variable = PasswordVariable;
    const char *fileOption = "--password-file";
};

std::optional<QByteArray> readPassword(const PasswordSource &source, QString *why);

} // namespace robotcli
