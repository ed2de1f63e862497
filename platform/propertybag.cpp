#include "propertybag.h"

#include "controlerror.h"

#include <QFile>
#include <QSettings>

#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace robotlink {

namespace {

bool isWholeNumberType(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

template <typename T>
QVariant narrowed(qlonglong value, const QString &name)
{
    return QVariant::fromValue(checkedNarrow<T>(value, ("property bag: entry " + name.toStdString()).c_str()));
}

// A stored whole number (decimal text, or the binary form older files hold)
// in the type of its default; a value that does not fit is an overflow, never wrapped.
QVariant wholeNumberAs(const QVariant &stored, QMetaType type, const QString &name)
{
    bool ok = false;
    const qlonglong value = stored.metaType().id() == QMetaType::QString
        ? stored.toString().trimmed().toLongLong(&ok, 10)
        : stored.toLongLong(&ok);
    if (!ok)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "property bag: entry " + name.toStdString() + " has an unreadable value");
    switch (type.id()) {
    case QMetaType::Short:
        return narrowed<qint16>(value, name);
    case QMetaType::UShort:
        return narrowed<quint16>(value, name);
    case QMetaType::Int:
        return narrowed<qint32>(value, name);
    case QMetaType::UInt:
        return narrowed<quint32>(value, name);
    case QMetaType::SChar:
        return narrowed<signed char>(value, name);
    case QMetaType::UChar:
        return narrowed<uchar>(value, name);
    default:
        break;
    }
    QVariant wide = QVariant::fromValue(value);
    wide.convert(type);
    return wide;
}

} // namespace

IniPropertyBag::IniPropertyBag(const QString &fileName, const QString &group)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)), m_group(group)
{
}

IniPropertyBag::~IniPropertyBag()
{
    // QSettings writes what is still pending as it goes.
    if (m_written)
        restrictFileMode();
}

void IniPropertyBag::restrictFileMode() noexcept
{
    // Saved settings hold passwords: the file is created for its owner only,
    // and a wider mode of an existing file is narrowed before it is rewritten
    // (a rewrite keeps the mode of the file it replaces).
    const QByteArray path = QFile::encodeName(m_settings->fileName());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return; // then writing fails too, and sync() says so
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

QVariant IniPropertyBag::read(const QString &name, const QVariant &defaultValue)
{
    const QString key = m_group + QLatin1Char('/') + name;
    if (!m_settings->contains(key))
        return defaultValue;
    QVariant stored = m_settings->value(key);
    if (!defaultValue.isValid() || stored.metaType() == defaultValue.metaType())
        return stored;
    // INI files keep text only: give the value back in the type of its default.
    const QMetaType type = defaultValue.metaType();
    const auto unreadable = [&name] {
        return ControlError(ControlError::Code::InvalidArgument,
                            "property bag: entry " + name.toStdString() + " has an unreadable value");
    };
    if (type == QMetaType::fromType<bool>()) {
        // Only what a bag writes for a truth value, or a number; not any text.
        const QString text = stored.toString().trimmed();
        bool isNumber = false;
        const qlonglong number = text.toLongLong(&isNumber);
        if (isNumber)
            return QVariant(number != 0);
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return QVariant(true);
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return QVariant(false);
        throw unreadable();
    }
    if (isWholeNumberType(type))
        return wholeNumberAs(stored, type, name);
    if (!stored.convert(type))
        throw unreadable();
    return stored;
}

void IniPropertyBag::write(const QString &name, const QVariant &value, const QVariant &defaultValue)
{
    const QString key = m_group + QLatin1Char('/') + name;
    m_written = true;
    if (value == defaultValue)
        m_settings->remove(key);
    else if (isWholeNumberType(value.metaType()))
        // Plain decimal text, which any reader of INI files understands (QSettings
        // would write a 16-bit number as a binary "@Variant(...)" blob).
        m_settings->setValue(key, value.toString());
    else
        m_settings->setValue(key, value);
}

void IniPropertyBag::sync()
{
    if (m_written)
        restrictFileMode();
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw ControlError(ControlError::Code::FileError,
                           "property bag: cannot write " + m_settings->fileName().toStdString());
}

} // namespace robotlink
