#include "savedproperties.h"

#include "propertybag.h"

namespace robotlink {

namespace {

using Values = SavedProperties::Values;

// The field that a path of member pointers reaches: (values.*a).*b ...
template <auto First, auto... Rest, typename T>
auto &reach(T &object)
{
    if constexpr (sizeof...(Rest) == 0)
        return object.*First;
    else
        return reach<Rest...>(object.*First);
}

// An entry backed by a field of the saved values; its default is the field
// in a fresh set of values.
template <auto... Path>
SavedProperties::Entry field(const char *name)
{
    using T = std::remove_cvref_t<decltype(reach<Path...>(std::declval<Values &>()))>;
    static const Values fresh;
    return {QString::fromLatin1(name), QVariant::fromValue<T>(reach<Path...>(fresh)),
            [](const Values &v) { return QVariant::fromValue<T>(reach<Path...>(v)); },
            [](Values &v, const QVariant &value) { reach<Path...>(v) = value.value<T>(); }};
}

SavedProperties::Entry slotEntry(PortTable::Field f, int slot)
{
    return {PortTable::propertyName(f, slot), QVariant::fromValue<qint16>(PortTable().value(f, slot)),
            [f, slot](const Values &v) { return QVariant::fromValue<qint16>(v.ports.value(f, slot)); },
            [f, slot](Values &v, const QVariant &value) { v.ports.setValue(f, slot, value.value<qint16>()); }};
}

SavedProperties::Entry folderEntry()
{
    SavedProperties::Entry e = field<&Values::transfer, &ImageTransfer::Options::folder>("ImageFilePath");
    e.defaultValue = QString::fromLatin1(SavedProperties::DefaultImageFilePath);
    return e;
}

std::vector<SavedProperties::Entry> buildEntries()
{
    using V = Values;
    using L = LinkOptions;
    using M = ManagerChannel::Options;
    using J = Joystick::Options;
    using T = ImageTransfer::Options;
    using I = ImageOperations::Options;
    using D = imaging::DetectionSettings;
    using R = imaging::DetectionResult;
    std::vector<SavedProperties::Entry> e{
        field<&V::link, &L::remoteIP>("RemoteIP"),
        field<&V::link, &L::remotePort>("RemotePort"),
        field<&V::link, &L::tcpSecure>("TCPSecure"),
        field<&V::link, &L::tcpAckClient>("TCPAckClient"),
        field<&V::link, &L::password>("Password"),
        field<&V::manager, &M::port>("TCP_Manager_Port"),
        field<&V::manager, &M::password>("TCP_Manager_Password"),
        field<&V::manager, &M::ip>("TCP_Manager_IP"),
        field<&V::manager, &M::limit>("TCP_Manager_Limit"),
        field<&V::link, &L::tcpDelay>("TCP_Delay"),
    };
    for (PortTable::Field f : {PortTable::Field::Port, PortTable::Field::Dev, PortTable::Field::Type})
        for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
            e.push_back(slotEntry(f, slot));
    for (SavedProperties::Entry &entry : std::vector<SavedProperties::Entry>{
             field<&V::manager, &M::secure>("TCP_Manager_Secure"),
             field<&V::joystick, &J::port>("JoystickPort"),
             field<&V::joystick, &J::status>("JoystickStatus"),
             field<&V::transfer, &T::archive>("ImageArchive"),
             field<&V::transfer, &T::jpeg2bmp>("Jpeg2BMP"),
             field<&V::images, &I::jpegFlip>("Jpeg_Flip_Image_180"),
             field<&V::images, &I::detectObject>("DetectObject"),
             field<&V::images, &I::detection, &D::filterAmbientLight>("FilterAmbientLight"),
             field<&V::images, &I::detection, &D::lower>("Detect_Threshhold_Lower"),
             field<&V::result, &R::xAxis>("DetectXaxis"),
             field<&V::result, &R::yAxis>("DetectYaxis"),
             field<&V::images, &I::bmpFlip>("BMP_Flip_Image_180"),
             folderEntry(),
             field<&V::images, &I::xSectors>("DetectXSectors"),
             field<&V::images, &I::ySectors>("DetectYSectors"),
             field<&V::result, &R::total>("DetectionTotal"),
             field<&V::result, &R::maxThreshold>("DetectMaxThreshold"),
             field<&V::images, &I::detection, &D::upper>("Detect_Threshhold_Upper"),
             field<&V::transfer, &T::resetCamera>("ResetCameraAfterJPG"),
             field<&V::transfer, &T::rotate>("RotateImageArray"),
         })
        e.push_back(std::move(entry));
    return e;
}

} // namespace

const std::vector<SavedProperties::Entry> &SavedProperties::entries()
{
    static const std::vector<Entry> table = buildEntries();
    return table;
}

void SavedProperties::initialise(Values &values)
{
    for (const Entry &e : entries())
        e.set(values, e.defaultValue);
}

void SavedProperties::load(Values &values, PropertyBag &bag)
{
    int number = 0;
    for (const Entry &e : entries())
        e.set(values, bag.readProperty(++number, e.name, e.defaultValue));
}

void SavedProperties::save(const Values &values, PropertyBag &bag)
{
    for (const Entry &e : entries())
        bag.write(e.name, e.get(values), e.defaultValue);
}

} // namespace robotlink
