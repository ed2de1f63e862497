/*
 * Keeps 24 device slots, each holding a port, a device number and a type, addressed by a Field
 * value and a 1-based slot number. checkedSlot turns that number into an array index or throws.
 * settingsString checks the first slots, then serialises them three bytes each in the order
 * device, port, type.
 */
#include "porttable.h"

#include "controlerror.h"

#include <string>

namespace robotlink {

PortTable::PortTable() = default;

// This returns the 0-based index: slot 1 gives 0, slot 24 gives 23, and slot 0 or 25 throws
// Subscript.
int PortTable::checkedSlot(int slot)
{
    if (slot < 1 || slot > SlotCount)
        throw ControlError(ControlError::Code::Subscript,
                           "device slot " + std::to_string(slot) + " outside 1..24");
    return slot - 1;
}

qint16 PortTable::value(Field field, int slot) const
{
    const Slot &s = m_slots[checkedSlot(slot)];
    switch (field) {
    case Field::Port:
        return s.port;
    case Field::Dev:
        return s.dev;
    case Field::Type:
        return s.type;
    }
    // This is reached only by a Field value outside the three enumerators.
    return 0;
}

void PortTable::setValue(Field field, int slot, qint16 value)
{
    Slot &s = m_slots[checkedSlot(slot)];
    switch (field) {
    case Field::Port:
        s.port = value;
        break;
    case Field::Dev:
        s.dev = value;
        break;
    case Field::Type:
        s.type = value;
        break;
    }
}

QString PortTable::propertyName(Field field, int slot)
{
    // checkedSlot is called only for its throw; for example, (Dev, 7) gives "New_Dev7".
    checkedSlot(slot);
    const char *prefix = field == Field::Port ? "New_Port" : field == Field::Dev ? "New_Dev" : "New_Type";
    return QLatin1String(prefix) + QString::number(slot);
}

QByteArray PortTable::settingsString(qint16 ports) const
{
    if (ports < 1)
        return {};
    // For example, ports 30 serialises 24 slots, which is 72 bytes.
    const int count = std::min<int>(ports, SlotCount);

    auto encodable = [](qint16 v) { return v >= 0 && v <= 255; };
    // Every slot is checked before any byte is written, so a bad slot throws without leaving a
    // partial string.
    for (int i = 0; i < count; ++i) {
        const Slot &s = m_slots[i];
        if (!encodable(s.dev) || !encodable(s.port) || !encodable(s.type))
            throw ControlError(ControlError::Code::InvalidArgument,
                               "device slot " + std::to_string(i + 1) + " holds a value outside 0..255");
    }

    QByteArray out;
    out.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        const Slot &s = m_slots[i];
        // The byte order is device, port, type, which differs from the order of Slot's members.
        out.append(char(quint8(s.dev)));
        out.append(char(quint8(s.port)));
        out.append(char(quint8(s.type)));
    }
    return out;
}

} // namespace robotlink
