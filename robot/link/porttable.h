#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

namespace robotlink {

// The 24 device slots that describe a wanted port configuration. Each slot
// holds a port number, a device number and a device-type code; any 16-bit
// value may be stored, but only 0 to 255 can be encoded for the server.
class PortTable
{
public:
    enum class Field { Port, Dev, Type };

    static constexpr int SlotCount = 24;
    static constexpr qint16 InitialPort = 0;
    static constexpr qint16 InitialDev = 12;
    static constexpr qint16 InitialType = 0;

    PortTable();

    // Slots are numbered 1 to 24; another number is a subscript error.
    qint16 value(Field field, int slot) const;
    void setValue(Field field, int slot, qint16 value);

    // The property that exposes a field of a slot: "New_Port7", "New_Dev7", "New_Type7".
    static QString propertyName(Field field, int slot);

    // Records (device, port, type as one byte each) of slots 1 .. min(ports, 24);
    // empty for ports below 1. Throws ControlError(InvalidArgument) when an
    // encoded value lies outside 0..255, before anything is built.
    QByteArray settingsString(qint16 ports) const;

private:
    struct Slot {
        qint16 port = InitialPort;
        qint16 dev = InitialDev;
        qint16 type = InitialType;
    };

    static int checkedSlot(int slot);

    std::array<Slot, SlotCount> m_slots;
};

} // namespace robotlink
