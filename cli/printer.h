#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace robotcli {

// Writes results to standard output: readable lines by default, one JSON
// object per line with --json, each with an "event" key. Errors go to
// standard error as a line, and with --json also to standard output as an
// "error" object. Each line is flushed at once, so that a program reading
// the output sees every result when it happens. With time stamps, text lines
// start with the local time and objects carry it as "time".
class Printer
{
public:
    explicit Printer(bool json, bool timestamps = false) : m_json(json), m_timestamps(timestamps) {}

    bool json() const { return m_json; }
    // text for people, object for programs: whichever this printer writes.
    void print(const QString &text, const QJsonObject &object) const;
    // A message that ends the run with exitCode.
    void error(const QString &message, int exitCode) const;

private:
    bool m_json;
    bool m_timestamps;
};

// A message to standard error only, for what comes before the output's form is known.
void printError(const QString &message);

// Bytes as text that a terminal shows safely: printable ASCII as is, the rest as \xNN.
QString printable(const QByteArray &bytes);

} // namespace robotcli
