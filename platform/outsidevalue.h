#pragma once

#include "controlerror.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <string>

// The one rule for values that come from outside the controls: arguments of
// calls by dispatch id and by name, and saved properties read from a bag.
// Every conversion throws robotlink::ControlError whose text starts with
// `what` (the member and argument, or the saved entry) and says why.
//
// - Unset (an empty QVariant): 0, false or empty text, as an unset argument.
// - Whole number: whole-number types as they are; a truth value is the
//   component model's -1 for true, 0 for false; a floating-point number
//   rounds to the nearest whole number, ties to even; a text (or bytes) is a
//   decimal whole number with an optional sign and blanks around it, and a
//   fraction or anything else in a text is refused (InvalidArgument). NaN is
//   InvalidArgument; infinity and anything beyond 64 bits, or beyond the
//   target's 16 or 32 bits, is Overflow, never wrapped.
// - Truth value: a truth value as it is; a number is true when it is not 0;
//   a text is "true" or "false" in any case, or a decimal whole number (not
//   0 is true); any other text is refused.
// - Text: a text as it is; bytes one character per byte (Latin-1); a number
//   its decimal text; a truth value "true" or "false".
// - Byte text: bytes as they are; a text one byte per character (Latin-1),
//   where a character above U+00FF is refused; numbers and truth values as
//   their text.
// Any other kind of value (a list, a date) is refused where a number, truth
// value or text is wanted.
namespace robotlink::outside {

qlonglong wholeNumber(const QVariant &value, const std::string &what);
bool truthValue(const QVariant &value, const std::string &what);
QString text(const QVariant &value, const std::string &what);
QByteArray byteText(const QVariant &value, const std::string &what);

// A whole number that must fit Int (16 or 32 bits, signed or not).
template <typename Int>
Int integer(const QVariant &value, const std::string &what)
{
    const qlonglong n = wholeNumber(value, what);
    if (!std::in_range<Int>(n))
        throw ControlError(ControlError::Code::Overflow,
                           what + ": " + std::to_string(n) + " does not fit " + std::to_string(sizeof(Int) * 8)
                               + " bits");
    return static_cast<Int>(n);
}

// The value in the given type by the rules above: qint16, quint16, qint32,
// quint32, qint64, bool, QString or QByteArray. A value already of that type
// stays as it is; another target type takes Qt's own conversion, and a value
// Qt cannot convert is InvalidArgument.
QVariant as(const QVariant &value, QMetaType type, const std::string &what);

} // namespace robotlink::outside
