#include "dispatcharguments.h"

#include "controlerror.h"

#include <cmath>
#include <string>
#include <utility>

namespace robotlink::dispatch {

namespace {

[[noreturn]] void refuse(ControlError::Code code, const char *member, qsizetype position, const std::string &what)
{
    throw ControlError(code, std::string(member) + ": argument " + std::to_string(position + 1) + " " + what);
}

} // namespace

qlonglong wholeNumber(const QVariant &value, const char *member, qsizetype position)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double x = value.toDouble();
        // 2^63 is exact in a double; anything at or beyond it does not fit 64 bits.
        if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0)
            refuse(ControlError::Code::Overflow, member, position, "is too large");
        // nearbyint rounds in the current mode, to nearest with ties to even by default.
        return qlonglong(std::nearbyint(x));
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        const qlonglong n = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            refuse(ControlError::Code::InvalidArgument, member, position, "is not a whole number");
        return n;
    }
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (!std::in_range<qlonglong>(n))
            refuse(ControlError::Code::Overflow, member, position, "is too large");
        return qlonglong(n);
    }
    default: {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (!ok)
            refuse(ControlError::Code::InvalidArgument, member, position, "is not a number");
        return n;
    }
    }
}

QByteArray byteText(const QVariant &value, const char *member, qsizetype position)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        break;
    }
    if (value.metaType().id() != QMetaType::QString && !value.canConvert<QString>())
        refuse(ControlError::Code::InvalidArgument, member, position, "is not a text");
    const QString text = value.toString();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0xFF)
            refuse(ControlError::Code::InvalidArgument, member, position,
                   "is a byte text, but its character " + std::to_string(i + 1) + " (U+"
                       + QString::number(c, 16).toUpper().rightJustified(4, u'0').toStdString()
                       + ") is above U+00FF");
    }
    return text.toLatin1();
}

QString text(const QVariant &value, const char *member, qsizetype position)
{
    if (!value.isValid())
        return {};
    if (value.metaType().id() != QMetaType::QString && !value.canConvert<QString>())
        refuse(ControlError::Code::InvalidArgument, member, position, "is not a text");
    return value.toString();
}

bool truthValue(const QVariant &value, const char *member, qsizetype position)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return false;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString t = value.toString().trimmed();
        if (t.compare(u"true", Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(u"false", Qt::CaseInsensitive) == 0)
            return false;
        return wholeNumber(value, member, position) != 0;
    }
    default:
        // The component model's true is -1; any non-zero number counts as true.
        return wholeNumber(value, member, position) != 0;
    }
}

QVariant byteTextResult(const QVariant &given, const QByteArray &value)
{
    if (given.metaType().id() == QMetaType::QString)
        return QString::fromLatin1(value);
    return value;
}

} // namespace robotlink::dispatch
