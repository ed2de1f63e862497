/*
 * Spies on every signal that an object declares below QObject. Each signal name gets one
 * QSignalSpy, and the noteSignal slot fills a shared list of names in the order they fired. log()
 * pairs the k-th occurrence of a name in that list with the k-th call held by its spy. clear()
 * resets the spies and the list together so that this pairing stays aligned.
 */
#include "signalspies.h"

#include <QByteArray>
#include <QVariant>

#include <map>

namespace {

QString showBytes(const QByteArray &bytes)
{
    QString out;
    for (char c : bytes) {
        const uchar u = uchar(c);
        // Backslash is escaped as well, so a literal backslash cannot be mistaken for an escape;
        // byte 0x0A becomes \x0a.
        if (u >= 0x20 && u < 0x7f && u != '\\')
            out += QChar(u);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    return out;
}

QString showArgument(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        return u'[' + showBytes(value.toByteArray()) + u']';
    case QMetaType::QString:
        return u'"' + value.toString() + u'"';
    default:
        return value.toString();
    }
}

} // namespace

SignalSpies::SignalSpies(QObject *object)
{
    const QMetaObject *meta = object->metaObject();
    const QMetaMethod note = metaObject()->method(metaObject()->indexOfSlot("noteSignal()"));
    // Starting past QObject's own methods leaves out inherited signals such as destroyed.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        m_spies.emplace(method.name(), std::make_unique<QSignalSpy>(object, method));
        connect(object, method, this, note);
    }
}

void SignalSpies::noteSignal()
{
    m_order.append(sender()->metaObject()->method(senderSignalIndex()).name());
}

QStringList SignalSpies::log() const
{
    std::map<QByteArray, qsizetype> seen;
    QStringList out;
    for (const QByteArray &name : m_order) {
        const QSignalSpy &spy = *m_spies.at(name);
        // For example, the second "moved" in the order list reads call 1 of the moved spy.
        const qsizetype n = seen[name]++;
        QStringList args;
        if (n < spy.count()) {
            for (const QVariant &arg : spy.at(n))
                args << showArgument(arg);
        }
        out << QString::fromLatin1(name) + u'(' + args.join(u',') + u')';
    }
    return out;
}

void SignalSpies::clear()
{
    for (auto &[name, spy] : m_spies)
        spy->clear();
    m_order.clear();
}
