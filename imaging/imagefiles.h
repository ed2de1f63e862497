#pragma once

#include "pageblock.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace robotlink::imaging {

// The time stamp of an image's archived files, "yymmddhhmmss" of a local
// time. An image's files share one stamp: the clock is read once per image.
QString timeStamp(const QDateTime &localTime);

// How a file name takes its folder: the received files use it as it stands
// (a folder ending in "/" gives "//"), the files made from them drop one
// trailing "/".
enum class FolderForm { AsItStands, TrailingSlashDropped };

// The one rule for the names of image files: folder, "/", stem, then "_" and
// stamp when stamp is not empty (an archived name), then extension.
QString imageFileName(const QString &folder, FolderForm form, QStringView stem, QStringView stamp,
                      QStringView extension = u".bmp");

// Why a picture of width x height pixels is refused when one side is above MaxSide.
QString tooLargeReason(qint64 width, qint64 height);

enum class PictureRead { Read, TooLarge, Unreadable };

// Reads a picture file (any format the picture services read) as it is
// decoded, without the turn its metadata may ask for. TooLarge when its
// header announces a side above MaxSide (1600 pixels, what the image tables
// hold; nothing is decoded then, and a negative bitmap height counts by its
// magnitude) or, for a format whose header gives no size, when the decoded
// picture is larger; Unreadable when it cannot be read; reason says why, and
// picture is then unspecified.
PictureRead readPicture(const QString &path, QImage &picture, QString &reason);

// A picture file (bitmap or JPEG) as a Format_RGB32 image; throws
// ControlError(InvalidArgument) for a picture above MaxSide and
// ControlError(FileError) for one that cannot be read.
QImage loadPicture(const QString &path);
// The same into picture, the file's bytes read into fileBytes: a plain 24-bit
// bitmap is read from them directly, into picture's own storage when it fits
// and is not shared; any other picture through the picture services. On a
// throw, picture is unchanged.
void loadPicture(const QString &path, PageArray<char> &fileBytes, QImage &picture);

// Saves the picture as a 24-bit bitmap at path (the bitmap writer of
// BitmapConversion), replacing the file only once it is complete; throws
// ControlError on failure.
void savePictureAsBitmap(const QImage &picture, const QString &path);
// The same, the file's bytes assembled in bitmapBytes (whose storage is reused).
void savePictureAsBitmap(const QImage &picture, const QString &path, QByteArray &bitmapBytes);

// Writes the parts, in order, as the whole content of path. The file is
// replaced only once everything is written; on failure the previous file stays
// as it was and a ControlError(FileError) names the path and the reason. A
// regular file that is replaced hands its read, write and execute bits on to
// the new one (never a set-id bit).
void writeWholeFile(const QString &path, std::initializer_list<QByteArrayView> parts);

// Makes way for a new, empty file at path, as opening it to write would give
// by truncating the old one: a regular file that this process may write and
// that has no other name is removed first. ext4 makes the close of a file
// truncated to nothing start writing it out at once, and the writer waited for
// that: a new 5.8 MB picture took 2.0-2.4 ms into a truncated file against
// 0.8 ms into a new one. Anything else at path (a link, a second name, a
// file this process may not write) is left for the open to handle as before.
// Returns the removed file's read, write and execute bits, for the new file to
// take, or -1 when nothing was removed.
int makeWayForNewFile(const QString &path);

// Moves from over to, replacing to in one step; a regular file at to hands its
// read, write and execute bits on. On failure both files stay and a
// ControlError(FileError) is thrown.
void replaceFile(const QString &from, const QString &to);

} // namespace robotlink::imaging
