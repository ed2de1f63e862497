#include "propertybag.h"

#include "controlerror.h"
#include "outsidevalue.h"

#include <QFile>
#include <QSettings>

#include <cerrno>
#include <cstring>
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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of data to fd; false with errno set when that fails.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QVariant PropertyBag::readProperty(int number, const QString &name, const QVariant &defaultValue)
{
    const QVariant stored = read(name, defaultValue);
    return outside::as(stored, defaultValue.metaType(),
                       "saved properties: entry " + std::to_string(number) + " \"" + name.toStdString() + "\"");
}

IniPropertyBag::IniPropertyBag(const QString &fileName, const QString &group)
    : m_fileName(fileName), m_group(group)
{
    readFile();
}

IniPropertyBag::~IniPropertyBag()
{
    try {
        if (!m_pending.isEmpty() && m_status == Status::Ok)
            sync();
    } catch (const ControlError &) {
        // A host that wants to know calls sync() itself.
    }
}

void IniPropertyBag::fail(Status status, const QString &reason)
{
    m_status = status;
    m_error = QStringLiteral("settings file %1: %2").arg(m_fileName, reason);
}

void IniPropertyBag::readFile()
{
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            fail(Status::Unreadable, errnoText(errno));
        return; // no file yet: an empty bag
    }
    if (S_ISDIR(st.st_mode))
        return fail(Status::Unreadable, QStringLiteral("is a directory"));
    if (!S_ISREG(st.st_mode))
        return fail(Status::Unreadable, QStringLiteral("is not a regular file"));

    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Status::Unreadable, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    m_contents = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(Status::Unreadable, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    file.close();

    m_settings = std::make_unique<QSettings>(m_fileName, QSettings::IniFormat);
    m_settings->allKeys(); // the file is parsed on first use, and only then is its status known
    if (m_settings->status() != QSettings::NoError)
        return fail(Status::NotIni, QStringLiteral("is not an INI file"));

    // The INI reader turns bytes that are not UTF-8 into replacement
    // characters without a word; such an entry is refused instead.
    const QList<QByteArray> lines = m_contents.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (QByteArrayView(lines[i]).isValidUtf8())
            continue;
        const qsizetype equals = lines[i].indexOf('=');
        const QString entry = equals < 0 ? QString() : QString::fromLatin1(lines[i].left(equals).trimmed());
        return fail(Status::NotUtf8, QStringLiteral("%1(line %2) holds bytes that are not UTF-8 text")
                                         .arg(entry.isEmpty() ? QString() : QStringLiteral("entry \"%1\" ").arg(entry))
                                         .arg(i + 1));
    }
}

void IniPropertyBag::checkReadable() const
{
    if (m_status != Status::Ok)
        throw ControlError(ControlError::Code::FileError, m_error.toStdString());
}

QString IniPropertyBag::key(const QString &name) const
{
    return m_group + QLatin1Char('/') + name;
}

QVariant IniPropertyBag::read(const QString &name, const QVariant &defaultValue)
{
    checkReadable();
    const QString k = key(name);
    if (const auto pending = m_pending.constFind(k); pending != m_pending.cend())
        return pending->value_or(defaultValue);
    if (!m_settings || !m_settings->contains(k))
        return defaultValue;
    return m_settings->value(k);
}

void IniPropertyBag::write(const QString &name, const QVariant &value, const QVariant &defaultValue)
{
    if (value == defaultValue)
        m_pending.insert(key(name), std::nullopt);
    else if (isWholeNumberType(value.metaType()))
        // Plain decimal text, which any reader of INI files understands (QSettings
        // would write a 16-bit number as a binary "@Variant(...)" blob).
        m_pending.insert(key(name), QVariant(value.toString()));
    else
        m_pending.insert(key(name), value);
}

void IniPropertyBag::sync()
{
    if (m_pending.isEmpty())
        return;
    if (m_status != Status::Ok)
        throw ControlError(ControlError::Code::FileError, (m_error + QStringLiteral(", not overwritten")).toStdString());

    const auto cannotWrite = [this](const QString &why) {
        return ControlError(ControlError::Code::FileError,
                            QStringLiteral("settings file %1: cannot write: %2").arg(m_fileName, why).toStdString());
    };
    // The new file is made owner-only by mkstemp and starts as a copy of the
    // old one, so the other groups stay; the changes go into it, then it
    // replaces the old file in one step.
    QByteArray temporary = QFile::encodeName(m_fileName) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        throw cannotWrite(errnoText(errno));
    const bool copied = writeAll(fd, m_contents);
    const int copyError = errno;
    ::close(fd);
    const QString temporaryName = QFile::decodeName(temporary);
    const auto discard = [&temporary] { ::unlink(temporary.constData()); };
    if (!copied) {
        discard();
        throw cannotWrite(errnoText(copyError));
    }
    {
        QSettings out(temporaryName, QSettings::IniFormat);
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
            if (*it)
                out.setValue(it.key(), **it);
            else
                out.remove(it.key());
        }
        out.sync();
        if (out.status() != QSettings::NoError) {
            discard();
            throw cannotWrite(QStringLiteral("the new file could not be written"));
        }
    }
    // The INI writer keeps the mode of the file it replaces; make sure of it.
    if (::chmod(temporary.constData(), S_IRUSR | S_IWUSR) != 0
        || ::rename(temporary.constData(), QFile::encodeName(m_fileName).constData()) != 0) {
        const int error = errno;
        discard();
        throw cannotWrite(errnoText(error));
    }
    m_pending.clear();
    readFile();
}

} // namespace robotlink
