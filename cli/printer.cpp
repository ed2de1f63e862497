/*
 * Implements Printer and the free output helpers. Every line goes through writeLine, which appends
 * a newline and flushes. Time stamps use the local time in ISO form with milliseconds.
 */
#include "printer.h"

#include "escapedtext.h"

#include <QDateTime>
#include <QJsonDocument>

namespace robotcli {

namespace {

void writeLine(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

} // namespace

void Printer::print(const QString &text, const QJsonObject &object) const
{
    if (m_json) {
        QJsonObject stamped = object;
        if (m_timestamps)
            stamped.insert(QStringLiteral("time"), now());
        writeLine(stdout, QJsonDocument(stamped).toJson(QJsonDocument::Compact));
        return;
    }
    // A text line goes out in the local 8-bit encoding, with the stamp and one space before it
    // when time stamps are on.
    writeLine(stdout, (m_timestamps ? now() + QLatin1Char(' ') + text : text).toLocal8Bit());
}

void Printer::error(const QString &message, int exitCode) const
{
    const QString line = QStringLiteral("robot-cli: %1").arg(message);
    writeLine(stderr, (m_timestamps ? now() + QLatin1Char(' ') + line : line).toLocal8Bit());
    // In JSON mode the error is also written to standard output as an object built through print,
    // so it gets the same "time" key; the empty text is not written in that mode.
    if (m_json)
        print({}, {{QStringLiteral("event"), QStringLiteral("error")},
                   {QStringLiteral("message"), message},
                   {QStringLiteral("exit_status"), exitCode}});
}

void printError(const QString &message)
{
    writeLine(stderr, QStringLiteral("robot-cli: %1").arg(message).toLocal8Bit());
}

QString printable(const QByteArray &bytes)
{
    return robotlink::escapedBytes(bytes);
}

} // namespace robotcli
