// The device slots of Tarvex (New_PortN, New_DevN, New_TypeN) and the
// settings string built from them, forwarded to PortTable.

#include "tarvex.h"
#include "tarvex_p.h"

#include "link/porttable.h"

using robotlink::PortTable;

namespace {

PortTable::Field tableField(Tarvex::SlotField field)
{
    switch (field) {
    case Tarvex::SlotField::Port:
        return PortTable::Field::Port;
    case Tarvex::SlotField::Dev:
        return PortTable::Field::Dev;
    case Tarvex::SlotField::Type:
        break;
    }
    return PortTable::Field::Type;
}

} // namespace

qint16 Tarvex::slotValue(SlotField field, int slot) const
{
    return d->ports.value(tableField(field), slot);
}

void Tarvex::setSlotValue(SlotField field, int slot, qint16 value)
{
    const PortTable::Field f = tableField(field);
    d->ports.setValue(f, slot, value);
    emit propertyChanged(PortTable::propertyName(f, slot));
}

QByteArray Tarvex::Generate_Settings_Update_Str(qint16 ports)
{
    return d->ports.settingsString(ports);
}
