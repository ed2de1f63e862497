#include "imagefiles.h"

#include "controlerror.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace robotlink::imaging {

namespace {

[[noreturn]] void fileError(const QString &path, const QString &reason)
{
    throw ControlError(ControlError::Code::FileError,
                       QStringLiteral("%1: %2").arg(path, reason).toStdString());
}

} // namespace

QString timeStamp(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyMMddHHmmss"));
}

QString outputFileName(const QString &folder, const QString &stem, bool archive, const QDateTime &localTime)
{
    QString base = folder;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    base += QLatin1Char('/') + stem;
    if (archive)
        base += QLatin1Char('_') + timeStamp(localTime);
    return base + QStringLiteral(".bmp");
}

void writeWholeFile(const QString &path, std::initializer_list<QByteArrayView> parts)
{
    QSaveFile file(path);
    // The file keeps the permissions a newly created file gets.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        fileError(path, file.errorString());
    for (const QByteArrayView part : parts) {
        if (file.write(part.data(), part.size()) != part.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fileError(path, reason);
        }
    }
    if (!file.commit())
        fileError(path, file.errorString());
}

void replaceFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (std::rename(source.constData(), target.constData()) != 0) {
        const int error = errno;
        fileError(to, QStringLiteral("cannot replace with %1: %2").arg(from, QString::fromLocal8Bit(std::strerror(error))));
    }
}

} // namespace robotlink::imaging
