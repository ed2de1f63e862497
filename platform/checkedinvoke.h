#pragma once

#include <QByteArrayView>
#include <QMetaType>
#include <QVariant>
#include <QVariantList>

class QObject;

namespace robotlink {

// Converts a value given by name-based callers to the type of the member's
// parameter or property by the rules of outsidevalue.h. Throws ControlError
// when the value does not fit; position (from 0) names the argument in the message.
QVariant checkedArgument(const QVariant &value, QMetaType type, const char *member, qsizetype position = 0);

// Calls a public method of object by name, or reads (no argument) or writes
// (one argument) a property, with every argument converted by
// checkedArgument. Methods of QObject itself and signals are not reachable.
// Returns the method's result or the property's value; throws ControlError
// when the member does not exist, takes other arguments, or fails.
QVariant invokeChecked(QObject *object, QByteArrayView member, const QVariantList &args);

} // namespace robotlink
