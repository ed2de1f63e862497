#pragma once

// What /proc says of a process's memory.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace robotlink::test {

// A kibibyte count of a process's /proc status, by its field name: "VmRSS"
// (resident now), "VmHWM" (its peak); -1 when unreadable.
inline qint64 statusKiB(const QString &pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace robotlink::test
