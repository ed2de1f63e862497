#pragma once

#include "robotlinkglobal.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace robotlink {

// What a host container offers a control for its saved properties. A bag
// stores values and converts none: read gives the stored value as it stands
// (the default when the entry is missing), and write stores a value unless it
// equals its default. The controls convert what they read with
// readProperty, by the one rule of outsidevalue.h.
class ROBOTLINK_EXPORT PropertyBag
{
public:
    virtual ~PropertyBag() = default;
    virtual QVariant read(const QString &name, const QVariant &defaultValue) = 0;
    virtual void write(const QString &name, const QVariant &value, const QVariant &defaultValue) = 0;

    // Entry `number` (from 1) of a control's saved properties, read and
    // converted to the type of its default. A value that cannot be converted
    // is a ControlError naming the entry; a failure of the bag itself (a file
    // that cannot be read) passes as the bag reported it.
    QVariant readProperty(int number, const QString &name, const QVariant &defaultValue);
};

// A property bag kept in one group of an INI file, for real hosts. The file
// is read once, when the bag is made; a file that does not exist is an empty
// bag. Saved properties may hold passwords: the file is written by replacing
// it with a new file that is readable and writable by its owner only (0600).
class ROBOTLINK_EXPORT IniPropertyBag final : public PropertyBag
{
public:
    enum class Status {
        Ok,         // read, or no file yet
        Unreadable, // a directory, not a regular file, or cannot be opened or read
        NotIni,     // not in INI form
        NotUtf8,    // an entry holds bytes that are not UTF-8
    };

    IniPropertyBag(const QString &fileName, const QString &group);
    ~IniPropertyBag() override;

    // How reading the file went, and why not, naming the file. While it is not
    // Ok, read and sync throw ControlError(FileError) with errorString(),
    // before any entry is taken and without touching the file.
    Status status() const { return m_status; }
    QString errorString() const { return m_error; }

    QVariant read(const QString &name, const QVariant &defaultValue) override;
    void write(const QString &name, const QVariant &value, const QVariant &defaultValue) override;

    // Writes the changes: a new file beside the old one, then renamed over it.
    // Throws ControlError(FileError) naming the file when that fails, and the
    // file is then as it was. The bag also writes what is pending when it goes,
    // silently.
    void sync();

private:
    void readFile();
    void fail(Status status, const QString &reason);
    void checkReadable() const;
    QString key(const QString &name) const;

    QString m_fileName;
    QString m_group;
    Status m_status = Status::Ok;
    QString m_error;
    QByteArray m_contents; // the file as it was read
    std::unique_ptr<QSettings> m_settings; // reads m_fileName; never written
    QMap<QString, std::optional<QVariant>> m_pending; // written since the last sync; nullopt removes
};

} // namespace robotlink
