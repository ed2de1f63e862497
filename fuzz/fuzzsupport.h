#pragma once

#include <QByteArrayView>
#include <QString>

namespace robotlink::fuzz {

// The application object the Qt parts need (offscreen, logging off so that a
// run spends its time in the code), made once.
void ensureApplication();
// A folder of its own for the files a target writes, removed at exit.
QString scratchFolder();
// Writes bytes as the whole content of a file in the scratch folder and
// returns its path.
QString scratchFile(const QString &name, QByteArrayView bytes);

} // namespace robotlink::fuzz
