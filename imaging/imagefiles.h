#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <initializer_list>

namespace robotlink::imaging {

// "yymmddhhmmss" of a local time.
QString timeStamp(const QDateTime &localTime);

// folder with one trailing "/" removed, then "/", then either
// stem + "_" + stamp + ".bmp" (archive on) or stem + ".bmp".
QString outputFileName(const QString &folder, const QString &stem, bool archive, const QDateTime &localTime);

// Writes the parts, in order, as the whole content of path. The file is
// replaced only once everything is written; on failure the previous file stays
// as it was and a ControlError(FileError) names the path and the reason.
void writeWholeFile(const QString &path, std::initializer_list<QByteArrayView> parts);

// Moves from over to, replacing to in one step. On failure both files stay
// and a ControlError(FileError) is thrown.
void replaceFile(const QString &from, const QString &to);

} // namespace robotlink::imaging
