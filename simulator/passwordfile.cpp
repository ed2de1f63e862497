#include "passwordfile.h"

#include "escapedtext.h"

#include <QFile>

namespace robotlink {

std::optional<QByteArray> readPasswordFile(const QString &path, QString *why)
{
    constexpr qint64 MaxSize = 4096;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray content = file.read(MaxSize + 1);
    if (content.size() > MaxSize) {
        *why = QStringLiteral("password file %1 is larger than %2 bytes").arg(path).arg(MaxSize);
        return std::nullopt;
    }
    const QByteArray line = firstLine(content).toByteArray();
    if (line.isEmpty()) {
        *why = QStringLiteral("password file %1 holds no password on its first line").arg(path);
        return std::nullopt;
    }
    return line;
}

} // namespace robotlink
