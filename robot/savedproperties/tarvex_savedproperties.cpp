// The saved-property members of Tarvex, forwarded to the saved-properties table.

#include "tarvex.h"
#include "tarvex_p.h"

#include "savedproperties/savedproperties.h"

void Tarvex::initProperties()
{
    robotlink::SavedProperties::initialise(*d);
}

void Tarvex::loadProperties(robotlink::PropertyBag &bag)
{
    robotlink::SavedProperties::load(*d, bag);
}

void Tarvex::saveProperties(robotlink::PropertyBag &bag) const
{
    robotlink::SavedProperties::save(*d, bag);
}
