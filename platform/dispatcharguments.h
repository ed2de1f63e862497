#pragma once

#include "outsidevalue.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// The arguments of a call by dispatch id (Kelvane) or by name
// (checkedinvoke.h), read by the rules of outsidevalue.h. A failure names the
// member and the argument (1-based).
namespace robotlink::dispatch {

std::string argumentName(const char *member, qsizetype position);

inline qlonglong wholeNumber(const QVariant &value, const char *member, qsizetype position)
{
    return outside::wholeNumber(value, argumentName(member, position));
}

inline QByteArray byteText(const QVariant &value, const char *member, qsizetype position)
{
    return outside::byteText(value, argumentName(member, position));
}

inline QString text(const QVariant &value, const char *member, qsizetype position)
{
    return outside::text(value, argumentName(member, position));
}

inline bool truthValue(const QVariant &value, const char *member, qsizetype position)
{
    return outside::truthValue(value, argumentName(member, position));
}

// A by-reference byte text written back: a QString where the caller gave
// one, else a QByteArray.
QVariant byteTextResult(const QVariant &given, const QByteArray &value);

} // namespace robotlink::dispatch
