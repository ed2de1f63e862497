#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <vector>

class TarvexPrivate;

namespace robotlink {

class PropertyBag;

// The robot control's saved properties: 102 entries, each a name, a stored type
// and a default, always read and written in the same order through a
// PropertyBag. One table drives initialising, loading and saving.
class SavedProperties
{
public:
    enum class Type { String, Int32, Int16, Bool };

    struct Entry {
        QString name;
        Type type;
        QVariant defaultValue; // of the stored type
        std::function<QVariant(const TarvexPrivate &)> get;
        std::function<void(TarvexPrivate &, const QVariant &)> set; // the converted value, stored as it is
    };

    static constexpr int EntryCount = 102;
    // Where images go in a new control.
    static constexpr char DefaultImageFilePath[] = "./";

    static const std::vector<Entry> &entries();

    // Every member of the table to its default; the socket controls are not touched.
    static void initialise(TarvexPrivate &p);
    // Reads the entries in order, each with its default, converts each value
    // to its stored type and puts it straight into its member: no setter rule,
    // no forwarding, no change signal. A value that cannot be converted ends
    // the load with a ControlError naming the entry; earlier entries stay loaded.
    static void load(TarvexPrivate &p, PropertyBag &bag);
    // Writes the entries in order with their current values and defaults.
    static void save(const TarvexPrivate &p, PropertyBag &bag);

    // The value as the entry's stored type; throws ControlError (Overflow for
    // a number outside the type, InvalidArgument for anything that is not a
    // number or a truth value) with the entry's number and name in its text.
    static QVariant convert(const QVariant &value, Type type, int number, const QString &name);
};

} // namespace robotlink
