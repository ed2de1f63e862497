#pragma once

// A property bag in memory, to see exactly what a control reads and writes.

#include "propertybag.h"

#include <QStringList>
#include <QVariantMap>

namespace robotlink::test {

class MemoryBag : public robotlink::PropertyBag
{
public:
    QVariantMap entries;
    QStringList readOrder;  // every name asked for, in order
    QStringList writeOrder; // every name written, stored or not, in order
    QVariantMap written;    // the last value written under each name, stored or not

    QVariant read(const QString &name, const QVariant &defaultValue) override
    {
        readOrder.append(name);
        return entries.value(name, defaultValue);
    }
    void write(const QString &name, const QVariant &value, const QVariant &defaultValue) override
    {
        writeOrder.append(name);
        written.insert(name, value);
        if (value == defaultValue)
            entries.remove(name);
        else
            entries.insert(name, value);
    }
};

} // namespace robotlink::test
