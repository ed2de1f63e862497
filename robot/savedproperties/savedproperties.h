#pragma once

#include "imageoperations/imageoperations.h"
#include "joystick/joystick.h"
#include "link/linkoptions.h"
#include "link/porttable.h"
#include "manager/managerchannel.h"
#include "reception/imagetransfer.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

namespace robotlink {

class PropertyBag;

// The robot control's saved properties: 102 entries, each a name and a field
// of one part's saved values, always read and written in the same order
// through a PropertyBag. A default is the field's initialiser in its part;
// one table drives initialising, loading and saving.
class SavedProperties
{
public:
    // The saved values of every part, as the facade collects and restores them.
    struct Values {
        LinkOptions link;
        ManagerChannel::Options manager;
        PortTable ports;
        Joystick::Options joystick;
        ImageTransfer::Options transfer;
        ImageOperations::Options images;
        imaging::DetectionResult result;
    };

    struct Entry {
        QString name;
        QVariant defaultValue; // of the field's type
        std::function<QVariant(const Values &)> get;
        std::function<void(Values &, const QVariant &)> set; // a value of the field's type, stored as it is
    };

    static constexpr int EntryCount = 102;
    // Where images go in a saved control; a new control's folder is its current directory.
    static constexpr char DefaultImageFilePath[] = "./";

    static const std::vector<Entry> &entries();

    // Every entry to its default; fields outside the table keep their values.
    static void initialise(Values &values);
    // Reads the entries in order, each with its default, converts each value
    // to its field's type (outsidevalue.h) and stores it as it is. A value
    // that cannot be converted ends the load with a ControlError naming the
    // entry; values then holds the entries read before it.
    static void load(Values &values, PropertyBag &bag);
    // Writes the entries in order with their current values and defaults.
    static void save(const Values &values, PropertyBag &bag);
};

} // namespace robotlink
