#include "printer.h"

#include "escapedtext.h"

#include <QJsonDocument>

namespace robotcli {

namespace {

void writeLine(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void Printer::print(const QString &text, const QJsonObject &object) const
{
    writeLine(stdout, m_json ? QJsonDocument(object).toJson(QJsonDocument::Compact) : text.toLocal8Bit());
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
