// The INI property bag and the robot control's 102-entry load over arbitrary
// INI text; what loads is saved, read back and must load to the same values.

#include "fuzzsupport.h"

#include "controlerror.h"
#include "propertybag.h"
#include "savedproperties/savedproperties.h"

#include <QFile>

using robotlink::ControlError;
using robotlink::IniPropertyBag;
using robotlink::SavedProperties;

// Loads arbitrary INI text, saves what loaded into a fresh file and reloads it. Every entry must
// come back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    robotlink::fuzz::ensureApplication();
    const QString group = QStringLiteral("Tarvex");
    const QString path = robotlink::fuzz::scratchFile(
        QStringLiteral("control.ini"), QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));

    SavedProperties::Values values;
    {
        // The braces end each bag's life before the next file step begins.
        IniPropertyBag bag(path, group);
        try {
            SavedProperties::load(values, bag);
        } catch (const ControlError &) {
            // Refused input is allowed; only text that loads must round-trip.
            return 0;
        }
        // A load that succeeded must also leave the bag's status Ok.
        if (bag.status() != IniPropertyBag::Status::Ok)
            __builtin_trap();
    }

    const QString copy = robotlink::fuzz::scratchFolder() + QStringLiteral("/copy.ini");
    // Removes any copy left by an earlier run, so the reload sees only this run's values.
    QFile::remove(copy);
    {
        IniPropertyBag bag(copy, group);
        SavedProperties::save(values, bag);
        // Writes the saved values out before a second bag reads the same file.
        bag.sync();
    }
    SavedProperties::Values again;
    IniPropertyBag bag(copy, group);
    try {
        SavedProperties::load(again, bag);
    } catch (const ControlError &) {
        __builtin_trap();
    }
    // Compares each entry through its own getter; any difference traps.
    for (const SavedProperties::Entry &entry : SavedProperties::entries())
        if (entry.get(values) != entry.get(again))
            __builtin_trap();
    return 0;
}
