/*
 * Keeps the window's geometry and the control's properties in two groups of one INI file, each
 * read or written through its own robotlink::IniPropertyBag. Restoring applies the geometry first
 * and then hands the control its group, turning any std::exception into a message instead of
 * letting it escape. Saving writes and syncs the geometry bag before the control bag is opened.
 */
#include "formsettings.h"

#include <robotlink/controlerror.h>
#include <robotlink/propertybag.h>
#include <robotlink/tarvex.h>

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <exception>

namespace vantry {

namespace {

const QString WindowGroup = QStringLiteral("Form1");
const QString ControlGroup = QStringLiteral("Tarvex1");
const QString GeometryEntry = QStringLiteral("Geometry");

} // namespace

QString FormSettings::restore(QWidget &window, Tarvex &tarvex) const
{
    if (!QFileInfo::exists(m_fileName))
        return {};
    try {
        robotlink::IniPropertyBag windowBag(m_fileName, WindowGroup);
        const QByteArray geometry =
            QByteArray::fromBase64(windowBag.read(GeometryEntry, QString()).toString().toLatin1());
        if (!geometry.isEmpty())
            window.restoreGeometry(geometry);
        robotlink::IniPropertyBag controlBag(m_fileName, ControlGroup);
        tarvex.loadProperties(controlBag);
    } catch (const std::exception &e) {
        return QStringLiteral("settings %1: %2").arg(m_fileName, QString::fromLocal8Bit(e.what()));
    }
    return {};
}

void FormSettings::save(const QWidget &window, const Tarvex &tarvex) const
{
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    robotlink::IniPropertyBag windowBag(m_fileName, WindowGroup);
    windowBag.write(GeometryEntry, QString::fromLatin1(window.saveGeometry().toBase64()), QString());
    windowBag.sync();
    robotlink::IniPropertyBag controlBag(m_fileName, ControlGroup);
    tarvex.saveProperties(controlBag);
    controlBag.sync();
}

} // namespace vantry
