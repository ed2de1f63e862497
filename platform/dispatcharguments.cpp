#include "dispatcharguments.h"

namespace robotlink::dispatch {

std::string argumentName(const char *member, qsizetype position)
{
    return std::string(member) + ": argument " + std::to_string(position + 1);
}

QVariant byteTextResult(const QVariant &given, const QByteArray &value)
{
    if (given.metaType().id() == QMetaType::QString)
        return QString::fromLatin1(value);
    return value;
}

} // namespace robotlink::dispatch
