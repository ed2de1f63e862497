// The saved-settings members of Tarvex, forwarded to the settings table.

#include "tarvex.h"
#include "tarvex_p.h"

void Tarvex::initProperties()
{
    robotlink::TarvexSettings::initialise(*d);
}

void Tarvex::loadProperties(robotlink::PropertyBag &bag)
{
    robotlink::TarvexSettings::load(*d, bag);
}

void Tarvex::saveProperties(robotlink::PropertyBag &bag) const
{
    robotlink::TarvexSettings::save(*d, bag);
}
