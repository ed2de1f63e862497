#pragma once

#include "propertybag.h"

#include <QVariantMap>

namespace robotlink::test {

// A property bag in memory, to see exactly what a control writes and to hand
// it stored values that its setters would never accept.
class MemoryBag : public PropertyBag
{
public:
    QVariantMap entries;
    QVariant read(const QString &name, const QVariant &defaultValue) override
    {
        return entries.value(name, defaultValue);
    }
    void write(const QString &name, const QVariant &value, const QVariant &defaultValue) override
    {
        if (value == defaultValue)
            entries.remove(name);
        else
            entries.insert(name, value);
    }
};

} // namespace robotlink::test
