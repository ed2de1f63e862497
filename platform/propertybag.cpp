#include "propertybag.h"

#include "controlerror.h"

#include <QSettings>

namespace robotlink {

IniPropertyBag::IniPropertyBag(const QString &fileName, const QString &group)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)), m_group(group)
{
}

IniPropertyBag::~IniPropertyBag() = default;

QVariant IniPropertyBag::read(const QString &name, const QVariant &defaultValue)
{
    const QString key = m_group + QLatin1Char('/') + name;
    if (!m_settings->contains(key))
        return defaultValue;
    QVariant stored = m_settings->value(key);
    // INI files keep text only: give the value back in the type of its default.
    if (defaultValue.isValid() && stored.metaType() != defaultValue.metaType()) {
        if (!stored.convert(defaultValue.metaType()))
            throw ControlError(ControlError::Code::InvalidArgument,
                               "property bag: entry " + name.toStdString() + " has an unreadable value");
    }
    return stored;
}

void IniPropertyBag::write(const QString &name, const QVariant &value, const QVariant &defaultValue)
{
    const QString key = m_group + QLatin1Char('/') + name;
    if (value == defaultValue)
        m_settings->remove(key);
    else
        m_settings->setValue(key, value);
}

void IniPropertyBag::sync()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw ControlError(ControlError::Code::FileError,
                           "property bag: cannot write " + m_settings->fileName().toStdString());
}

} // namespace robotlink
