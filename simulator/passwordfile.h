#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace robotlink {

// The first line of a small file, without its line end. Nothing, with the
// reason in why, when the file cannot be read, is too large, or the line is empty.
std::optional<QByteArray> readPasswordFile(const QString &path, QString *why);

} // namespace robotlink
