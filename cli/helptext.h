#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

namespace robotcli {

// What robot-cli says about itself, from one source: the text after the
// options in --help, and the whole manual page in roff for man(1), where each
// option, request and example is an entry of its own.

// One line on what the program does, for the head of --help.
QString summary();

// The sections after the options: requests, notes, exit status, examples.
QString helpAfterOptions();

// The manual page of robot-cli, version given, its options as listed.
QString manualPage(const QString &version, const QList<QCommandLineOption> &options);

} // namespace robotcli
