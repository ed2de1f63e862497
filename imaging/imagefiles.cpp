#include "imagefiles.h"

#include "bitmapconversion.h"
#include "controlerror.h"
#include "imagetables.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace robotlink::imaging {

namespace {

[[noreturn]] void fileError(const QString &path, const QString &reason)
{
    throw ControlError(ControlError::Code::FileError,
                       QStringLiteral("%1: %2").arg(path, reason).toStdString());
}

// Writes all of bytes to fd: 0, or the errno of the failure.
int writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        left -= n;
    }
    return 0;
}

// Puts the file from in the place of to, in one step: 0, or the errno of the
// failure. A regular file at to is swapped out and then removed. Renaming over
// it makes ext4 start writing the new file out at once, its guard against
// finding an empty file after a power loss, and here the rename waited for
// that: 2.4-3.2 ms for a 5.8 MB picture against 0.7-0.9 ms with the swap.
// What is given up: after a power loss the name may hold an empty file, as
// after any write that was never synced. Where the swap is not possible
// (nothing, a link or a folder at to), a plain rename.
// A regular file that is replaced hands its permission bits on, so that a
// user's chmod of a picture survives the next picture, as it would if the
// file were written over.
int moveOver(const char *from, const char *to)
{
    struct stat target;
    const bool regular = ::lstat(to, &target) == 0 && S_ISREG(target.st_mode);
    if (regular)
        ::fchmodat(AT_FDCWD, from, target.st_mode & 0777, 0); // best effort: the content matters more
    if (regular && ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
        ::unlink(from);
        return 0;
    }
    return std::rename(from, to) == 0 ? 0 : errno;
}

} // namespace

QString timeStamp(const QDateTime &localTime)
{
    return localTime.toString(QStringLiteral("yyMMddHHmmss"));
}

QString imageFileName(const QString &folder, FolderForm form, QStringView stem, QStringView stamp,
                      QStringView extension)
{
    QString name = folder;
    if (form == FolderForm::TrailingSlashDropped && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name += QLatin1Char('/');
    name += stem;
    if (!stamp.isEmpty()) {
        name += QLatin1Char('_');
        name += stamp;
    }
    name += extension;
    return name;
}

QString tooLargeReason(qint64 width, qint64 height)
{
    return QStringLiteral("the picture announces %1 x %2 pixels, more than %3 a side").arg(width).arg(height).arg(MaxSide);
}

PictureRead readPicture(const QString &path, QImage &picture, QString &reason)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    // The size comes from the header, before anything is decoded: a small
    // file may announce a picture that would take hundreds of megabytes.
    // A side counts by its magnitude: a bitmap with a negative height is
    // stored top-down and decodes to that many rows.
    const QSize announced = reader.size();
    if (std::abs(qint64(announced.width())) > MaxSide || std::abs(qint64(announced.height())) > MaxSide) {
        reason = tooLargeReason(announced.width(), announced.height());
        return PictureRead::TooLarge;
    }
    if (!reader.read(&picture)) {
        reason = reader.errorString();
        return PictureRead::Unreadable;
    }
    // A format whose header does not tell the size is held to the limit once decoded.
    if (picture.width() > MaxSide || picture.height() > MaxSide) {
        reason = tooLargeReason(picture.width(), picture.height());
        picture = QImage();
        return PictureRead::TooLarge;
    }
    return PictureRead::Read;
}

QImage loadPicture(const QString &path)
{
    QImage picture;
    QString reason;
    switch (readPicture(path, picture, reason)) {
    case PictureRead::Read:
        break;
    case PictureRead::TooLarge:
        throw ControlError(ControlError::Code::InvalidArgument,
                           QStringLiteral("%1: %2").arg(path, reason).toStdString());
    case PictureRead::Unreadable:
        fileError(path, reason);
    }
    if (picture.format() != QImage::Format_RGB32)
        picture.convertTo(QImage::Format_RGB32);
    return picture;
}

void loadPicture(const QString &path, PageArray<char> &fileBytes, QImage &picture)
{
    QFile file(path);
    // A file too large to be a plain bitmap within MaxSide is left to the
    // picture services, which check the size its header announces.
    if (file.open(QIODevice::ReadOnly) && file.size() <= MaxPictureFileSize) {
        const qint64 size = file.size();
        fileBytes.resize(size_t(size));
        if (file.read(fileBytes.data(), size) == size
            && BitmapConversion::decodePlainBitmap(QByteArrayView(fileBytes.data(), size), picture))
            return;
    }
    picture = loadPicture(path);
}

void savePictureAsBitmap(const QImage &picture, const QString &path)
{
    QByteArray bytes;
    savePictureAsBitmap(picture, path, bytes);
}

void savePictureAsBitmap(const QImage &picture, const QString &path, QByteArray &bitmapBytes)
{
    BitmapConversion::encode(picture, bitmapBytes);
    writeWholeFile(path, {QByteArrayView(bitmapBytes)});
}

void writeWholeFile(const QString &path, std::initializer_list<QByteArrayView> parts)
{
    // The content goes to a new file beside the target, which then replaces
    // the target in one rename: a failure at any point leaves the previous
    // file as it was. The new file gets the replaced file's permissions, or
    // the usual ones (0666 less the umask) when there was none.
    static std::atomic<unsigned> counter{0};
    const QByteArray target = QFile::encodeName(path);
    QByteArray partial;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        partial = target + ".part-" + QByteArray::number(qint64(::getpid())) + '-' +
                  QByteArray::number(counter.fetch_add(1));
        fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fileError(path, QString::fromLocal8Bit(std::strerror(errno)));
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(partial.constData());
        fileError(path, QString::fromLocal8Bit(std::strerror(error)));
    };
    for (const QByteArrayView part : parts)
        if (const int error = writeAll(fd, part))
            fail(error);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(partial.constData());
        fileError(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (const int error = moveOver(partial.constData(), target.constData())) {
        ::unlink(partial.constData());
        fileError(path, QString::fromLocal8Bit(std::strerror(error)));
    }
}

int makeWayForNewFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1
        && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0 && ::unlink(name.constData()) == 0)
        return int(status.st_mode & 0777);
    return -1;
}

void replaceFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (const int error = moveOver(source.constData(), target.constData()))
        fileError(to, QStringLiteral("cannot replace with %1: %2").arg(from, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace robotlink::imaging
