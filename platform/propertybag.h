#pragma once

#include "robotlinkglobal.h"

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace robotlink {

// What a host container offers a control for saving its design-time settings.
// A control reads each entry with its default (a missing entry reads as the
// default) and writes each entry with its default (an entry equal to it is not stored).
class ROBOTLINK_EXPORT PropertyBag
{
public:
    virtual ~PropertyBag() = default;
    virtual QVariant read(const QString &name, const QVariant &defaultValue) = 0;
    virtual void write(const QString &name, const QVariant &value, const QVariant &defaultValue) = 0;
};

// A property bag kept in one group of an INI file, for real hosts. A file it
// writes is readable and writable by its owner only (0600): saved settings
// may hold passwords.
class ROBOTLINK_EXPORT IniPropertyBag final : public PropertyBag
{
public:
    IniPropertyBag(const QString &fileName, const QString &group);
    ~IniPropertyBag() override;

    QVariant read(const QString &name, const QVariant &defaultValue) override;
    void write(const QString &name, const QVariant &value, const QVariant &defaultValue) override;

    // Writes pending changes to disk; throws ControlError(FileError) when that fails.
    void sync();

private:
    void restrictFileMode() noexcept;

    std::unique_ptr<QSettings> m_settings;
    QString m_group;
    bool m_written = false;
};

} // namespace robotlink
