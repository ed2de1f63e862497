#include "checkedinvoke.h"

#include "controlerror.h"
#include "dispatcharguments.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>

#include <string>
#include <vector>

namespace robotlink {

namespace {

ControlError invalid(const char *member, const char *what)
{
    return ControlError(ControlError::Code::InvalidArgument, std::string(member) + ": " + what);
}

} // namespace

QVariant checkedArgument(const QVariant &value, QMetaType type, const char *member, qsizetype position)
{
    return outside::as(value, type, dispatch::argumentName(member, position));
}

QVariant invokeChecked(QObject *object, QByteArrayView member, const QVariantList &args)
{
    const std::string name(member.data(), size_t(member.size()));
    const QMetaObject *mo = object->metaObject();
    const int firstOwn = QObject::staticMetaObject.methodCount();

    const int propertyIndex = mo->indexOfProperty(name.c_str());
    if (propertyIndex >= QObject::staticMetaObject.propertyCount()) {
        const QMetaProperty prop = mo->property(propertyIndex);
        if (args.isEmpty())
            return prop.read(object);
        if (args.size() != 1 || !prop.isWritable())
            throw invalid(name.c_str(), "property cannot be written this way");
        if (!prop.write(object, checkedArgument(args.front(), prop.metaType(), name.c_str())))
            throw invalid(name.c_str(), "property write failed");
        return {};
    }

    QMetaMethod method;
    bool named = false;
    for (int i = firstOwn; i < mo->methodCount(); ++i) {
        const QMetaMethod candidate = mo->method(i);
        if (candidate.name() != member || candidate.access() != QMetaMethod::Public
            || candidate.methodType() == QMetaMethod::Signal)
            continue;
        named = true;
        if (candidate.parameterCount() == args.size()) {
            method = candidate;
            break;
        }
    }
    if (!named)
        throw invalid(name.c_str(), "no such member");
    if (!method.isValid())
        throw invalid(name.c_str(), "wrong number of arguments");

    // Converted first, so a call with a bad argument changes nothing.
    QVariantList converted;
    converted.reserve(args.size());
    for (int i = 0; i < args.size(); ++i)
        converted.append(checkedArgument(args[i], method.parameterMetaType(i), name.c_str(), i));

    QVariant result;
    std::vector<void *> argv(size_t(args.size()) + 1, nullptr);
    if (method.returnMetaType().id() != QMetaType::Void) {
        result = QVariant(method.returnMetaType());
        argv[0] = result.data();
    }
    for (int i = 0; i < converted.size(); ++i)
        argv[size_t(i) + 1] = converted[i].data();
    // Through the meta-object's own call, which takes any number of arguments.
    QMetaObject::metacall(object, QMetaObject::InvokeMetaMethod, method.methodIndex(), argv.data());
    return result;
}

} // namespace robotlink
