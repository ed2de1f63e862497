// The saved-property members of Tarvex: the facade collects the parts' saved
// values, the table works on them, and the parts take them back as they are
// (no setter rule, no forwarding, no change signal).

#include "tarvex.h"
#include "tarvex_p.h"

#include "savedproperties/savedproperties.h"

#include <QScopeGuard>

using robotlink::SavedProperties;

SavedProperties::Values TarvexPrivate::savedValues() const
{
    return {link, managerChannel.options(), ports, joystick.options(), image.options(), images.options(), images.result()};
}

void TarvexPrivate::restoreSavedValues(const SavedProperties::Values &values)
{
    link = values.link;
    managerChannel.setOptions(values.manager);
    ports = values.ports;
    joystick.setOptions(values.joystick);
    image.setOptions(values.transfer);
    images.setOptions(values.images);
    images.setResult(values.result);
}

void Tarvex::initProperties()
{
    SavedProperties::Values values = d->savedValues();
    SavedProperties::initialise(values);
    d->restoreSavedValues(values);
}

void Tarvex::loadProperties(robotlink::PropertyBag &bag)
{
    // A failing entry ends the load; the entries read before it stay loaded.
    SavedProperties::Values values = d->savedValues();
    const auto restore = qScopeGuard([&] { d->restoreSavedValues(values); });
    SavedProperties::load(values, bag);
}

void Tarvex::saveProperties(robotlink::PropertyBag &bag) const
{
    SavedProperties::save(d->savedValues(), bag);
}
