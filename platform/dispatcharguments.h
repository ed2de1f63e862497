#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Conversions of the arguments of a call by dispatch id (Kelvane) or by name
// (checkedinvoke.h) into the types of the member called. Each throws robotlink::ControlError naming the member and the
// argument (1-based) when the value cannot be taken as it stands. An empty
// QVariant reads as 0, false or empty text, as an unset argument does.
namespace robotlink::dispatch {

// A whole number from a number or a decimal text. A fraction rounds to the
// nearest whole number, ties to even; the result is then range-checked by
// the caller. Not a number: InvalidArgument; beyond 64 bits: Overflow.
qlonglong wholeNumber(const QVariant &value, const char *member, qsizetype position);

// Byte text: a QByteArray as it stands, a QString as Latin-1 (one byte per
// character). A character above U+00FF has no byte and is InvalidArgument.
// Numbers give their decimal text.
QByteArray byteText(const QVariant &value, const char *member, qsizetype position);

QString text(const QVariant &value, const char *member, qsizetype position);
bool truthValue(const QVariant &value, const char *member, qsizetype position);

// A by-reference byte text written back: a QString where the caller gave
// one, else a QByteArray.
QVariant byteTextResult(const QVariant &given, const QByteArray &value);

} // namespace robotlink::dispatch
