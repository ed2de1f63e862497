/*
 * Gives each fuzz target, once per process, an offscreen Qt application with debug, info and
 * warning logging filtered out, and one temporary folder for scratch files; failing to make that
 * folder or to write a file whole aborts the process.
 */
#include "fuzzsupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdlib>

namespace robotlink::fuzz {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    // Static because QGuiApplication keeps references to argc and argv for as long as it lives,
    // and it lives for the whole process.
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

QString scratchFolder()
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    return folder.path();
}

QString scratchFile(const QString &name, QByteArrayView bytes)
{
    const QString path = scratchFolder() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), bytes.size()) != bytes.size())
        std::abort();
    return path;
}

} // namespace robotlink::fuzz
