#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace robotcli {

// Writes results to standard output: readable lines by default, one JSON
// object per line with --json. Each line is flushed at once, so that a
// program reading the output sees every result when it happens.
class Printer
{
public:
    explicit Printer(bool json) : m_json(json) {}

    bool json() const { return m_json; }
    // text for people, object for programs: whichever this printer writes.
    void print(const QString &text, const QJsonObject &object) const;

private:
    bool m_json;
};

void printError(const QString &message);

// Bytes as text that a terminal shows safely: printable ASCII as is, the rest as \xNN.
QString printable(const QByteArray &bytes);

} // namespace robotcli
