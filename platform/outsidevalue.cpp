#include "outsidevalue.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace robotlink::outside {

namespace {

enum class Kind { Unset, Truth, Whole, Unsigned, Real, Text, Bytes, Other };

Kind kindOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return Kind::Unset;
    case QMetaType::Bool:
        return Kind::Truth;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Kind::Whole;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Kind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::QByteArray:
        return Kind::Bytes;
    default:
        return Kind::Other;
    }
}

[[noreturn]] void refuse(ControlError::Code code, const std::string &what, const std::string &why)
{
    throw ControlError(code, what + ": " + why);
}

// Text and bytes read alike: bytes are one character per byte.
QString textOf(const QVariant &value)
{
    return kindOf(value) == Kind::Bytes ? QString::fromLatin1(value.toByteArray()) : value.toString();
}

bool isDecimalWholeNumber(const QString &t)
{
    qsizetype i = (!t.isEmpty() && (t[0] == u'-' || t[0] == u'+')) ? 1 : 0;
    if (i == t.size())
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9')
            return false;
    return true;
}

qlonglong wholeNumberFromText(const QString &given, const std::string &what)
{
    const QString t = given.trimmed();
    if (!isDecimalWholeNumber(t))
        refuse(ControlError::Code::InvalidArgument, what, "\"" + given.left(40).toStdString() + "\" is not a whole number");
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok, 10);
    if (!ok) // only digits, so too many of them
        refuse(ControlError::Code::Overflow, what, t.left(40).toStdString() + " does not fit 64 bits");
    return n;
}

} // namespace

qlonglong wholeNumber(const QVariant &value, const std::string &what)
{
    switch (kindOf(value)) {
    case Kind::Unset:
        return 0;
    case Kind::Truth:
        return value.toBool() ? -1 : 0;
    case Kind::Whole:
        return value.toLongLong();
    case Kind::Unsigned: {
        const qulonglong n = value.toULongLong();
        if (!std::in_range<qlonglong>(n))
            refuse(ControlError::Code::Overflow, what, std::to_string(n) + " does not fit 64 bits");
        return qlonglong(n);
    }
    case Kind::Real: {
        const double x = value.toDouble();
        if (std::isnan(x))
            refuse(ControlError::Code::InvalidArgument, what, "is not a number");
        // 2^63 is exact in a double; anything at or beyond it does not fit 64 bits.
        if (std::fabs(x) >= 9223372036854775808.0)
            refuse(ControlError::Code::Overflow, what, "is too large");
        // nearbyint rounds in the current mode, to nearest with ties to even by default.
        return qlonglong(std::nearbyint(x));
    }
    case Kind::Text:
    case Kind::Bytes:
        return wholeNumberFromText(textOf(value), what);
    case Kind::Other:
        break;
    }
    refuse(ControlError::Code::InvalidArgument, what, std::string("a ") + value.typeName() + " is not a number");
}

bool truthValue(const QVariant &value, const std::string &what)
{
    switch (kindOf(value)) {
    case Kind::Unset:
        return false;
    case Kind::Truth:
        return value.toBool();
    case Kind::Real: {
        const double x = value.toDouble();
        if (std::isnan(x))
            refuse(ControlError::Code::InvalidArgument, what, "is not a truth value");
        return x != 0;
    }
    case Kind::Whole:
    case Kind::Unsigned:
        return value.toULongLong() != 0; // every bit of any width counts
    case Kind::Text:
    case Kind::Bytes: {
        const QString t = textOf(value).trimmed();
        if (t.compare(u"true", Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(u"false", Qt::CaseInsensitive) == 0)
            return false;
        if (isDecimalWholeNumber(t)) // true when any digit is not 0, however many there are
            return std::any_of(t.cbegin(), t.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
        break;
    }
    case Kind::Other:
        break;
    }
    refuse(ControlError::Code::InvalidArgument, what, "is not a truth value");
}

QString text(const QVariant &value, const std::string &what)
{
    switch (kindOf(value)) {
    case Kind::Unset:
        return {};
    case Kind::Truth:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Other:
        refuse(ControlError::Code::InvalidArgument, what, std::string("a ") + value.typeName() + " is not a text");
    default:
        return textOf(value);
    }
}

QByteArray byteText(const QVariant &value, const std::string &what)
{
    if (kindOf(value) == Kind::Bytes)
        return value.toByteArray();
    const QString t = text(value, what);
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c > 0xFF)
            refuse(ControlError::Code::InvalidArgument, what,
                   "is a byte text, but its character " + std::to_string(i + 1) + " (U+"
                       + QString::number(c, 16).toUpper().rightJustified(4, u'0').toStdString() + ") is above U+00FF");
    }
    return t.toLatin1();
}

QVariant as(const QVariant &value, QMetaType type, const std::string &what)
{
    if (value.metaType() == type)
        return value;
    switch (type.id()) {
    case QMetaType::Short:
        return QVariant::fromValue(integer<qint16>(value, what));
    case QMetaType::UShort:
        return QVariant::fromValue(integer<quint16>(value, what));
    case QMetaType::Int:
        return QVariant::fromValue(integer<qint32>(value, what));
    case QMetaType::UInt:
        return QVariant::fromValue(integer<quint32>(value, what));
    case QMetaType::LongLong:
        return QVariant::fromValue(wholeNumber(value, what));
    case QMetaType::Bool:
        return QVariant(truthValue(value, what));
    case QMetaType::QString:
        return QVariant(text(value, what));
    case QMetaType::QByteArray:
        return QVariant(byteText(value, what));
    default:
        break;
    }
    QVariant converted = value;
    if (!converted.convert(type))
        refuse(ControlError::Code::InvalidArgument, what, std::string("cannot be converted to ") + type.name());
    return converted;
}

} // namespace robotlink::outside
